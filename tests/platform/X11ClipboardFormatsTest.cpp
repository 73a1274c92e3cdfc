/*
 * Checks two halves of clipboard handling: which of an owner's offered targets are worth saving,
 * and under which targets a text of ours is offered. The first is a table of offered and saved
 * lists run through targetsWorthSaving; the second looks at both the names and the bytes
 * textTargets returns.
 */
#include <gtest/gtest.h>

#include "platform/linux/X11ClipboardFormats.h"

namespace pelm {
namespace {

// The lists are compared element by element, so `saved` also fixes the order; `name` becomes part
// of the test's name and must be unique and made of letters and digits.
struct SavingCase {
    const char* name;
    QStringList offered;
    QStringList saved;
};

class TargetsWorthSaving : public ::testing::TestWithParam<SavingCase> {};

TEST_P(TargetsWorthSaving, KeepTheOwnersFormatsOnly) {
    EXPECT_EQ(targetsWorthSaving(GetParam().offered), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetsWorthSaving,
    ::testing::Values(
        // A Qt application holding a picture offers it in every encoding it can write.
        SavingCase{"qtPicture",
                   {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "application/x-qt-image", "image/bmp",
                    "image/jpeg", "image/png", "image/ppm", "image/tiff", "image/webp", "image/x-xpixmap"},
                   {"image/png"}},
        SavingCase{"pictureWithoutPng", {"TARGETS", "image/jpeg", "image/bmp"}, {"image/jpeg"}},
        SavingCase{"serverResources", {"PIXMAP", "BITMAP", "DRAWABLE", "image/png"}, {"image/png"}},
        // Text comes under several names, each small: all are kept, in the owner's order.
        SavingCase{"richText",
                   {"TIMESTAMP", "TARGETS", "MULTIPLE", "text/html", "UTF8_STRING", "TEXT", "COMPOUND_TEXT",
                    "STRING", "text/plain;charset=utf-8", "text/plain"},
                   {"text/html", "UTF8_STRING", "TEXT", "COMPOUND_TEXT", "STRING", "text/plain;charset=utf-8",
                    "text/plain"}},
        SavingCase{"copiedFiles",
                   {"TARGETS", "x-special/gnome-copied-files", "text/uri-list", "UTF8_STRING",
                    "INSERT_SELECTION", "DELETE", "INSERT_PROPERTY"},
                   {"x-special/gnome-copied-files", "text/uri-list", "UTF8_STRING"}},
        SavingCase{"repeatedTarget", {"UTF8_STRING", "UTF8_STRING"}, {"UTF8_STRING"}},
        SavingCase{"onlyProtocol", {"TARGETS", "TIMESTAMP", "MULTIPLE"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextTargets, Utf8UnderEveryNameAndLatin1AsString) {
    // é exists in Latin-1 as the single byte E9, while ✓ does not exist there, so the two
    // characters show both outcomes of the STRING conversion.
    const QString text = QStringLiteral("héllo ✓");
    const std::vector<TextTarget> targets = textTargets(text);
    QStringList names;
    for (const TextTarget& target : targets) {
        names.append(target.target);
        if (target.target == QStringLiteral("STRING")) {
            // The unmappable ✓ becomes a question mark; the escape \xe9 ends before "l", which is
            // no hexadecimal digit.
            EXPECT_EQ(target.bytes, QByteArray("h\xe9llo ?"));
        } else {
            EXPECT_EQ(target.bytes, text.toUtf8()) << target.target.toStdString();
        }
    }
    // Checking the names as well catches a target that is missing, which the loop above would pass
    // over.
    EXPECT_EQ(names,
              (QStringList{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT", "STRING"}));
}

}  // namespace
}  // namespace pelm

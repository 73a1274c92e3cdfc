/*
 * Checks how an application is sorted by the paste it takes: typed text only, Ctrl+Shift+V, or no
 * terminal at all. The first table feeds window classes alone to terminalPasteFor; the second
 * feeds whole front applications to terminalPasteOf, where the pseudo-terminal flag counts along
 * with the class. Both suites are value-parameterized, so each row runs as a test of its own under
 * a generated name, and one failing row does not hide the rest.
 */
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "inject/TerminalPaste.h"

namespace pelm {
namespace {

struct ClassCase {
    const char* windowClass;
    TerminalPaste paste;
};

class TerminalByWindowClass : public ::testing::TestWithParam<ClassCase> {};

// Near misses matter here: "Xterminal-notes" starts with "xterm" once case is ignored, yet must
// give notATerminal, so a plain prefix match would not pass.
TEST_P(TerminalByWindowClass, TellsHowItTakesAPaste) {
    EXPECT_EQ(terminalPasteFor(QString::fromUtf8(GetParam().windowClass)), GetParam().paste);
}

// The classes as the terminals set them (the case varies), and applications that are no terminals.
INSTANTIATE_TEST_SUITE_P(Table, TerminalByWindowClass,
                         ::testing::Values(ClassCase{"XTerm", TerminalPaste::typedOnly},
                                           ClassCase{"UXTerm", TerminalPaste::typedOnly},
                                           ClassCase{"URxvt", TerminalPaste::typedOnly},
                                           ClassCase{"Gnome-terminal", TerminalPaste::ctrlShiftV},
                                           ClassCase{"Xfce4-terminal", TerminalPaste::ctrlShiftV},
                                           ClassCase{"konsole", TerminalPaste::ctrlShiftV},
                                           ClassCase{"Alacritty", TerminalPaste::ctrlShiftV},
                                           ClassCase{"kitty", TerminalPaste::ctrlShiftV},
                                           ClassCase{"St", TerminalPaste::ctrlShiftV},
                                           ClassCase{"Terminator", TerminalPaste::ctrlShiftV},
                                           ClassCase{"Tilix", TerminalPaste::ctrlShiftV},
                                           ClassCase{"org.wezfurlong.wezterm", TerminalPaste::ctrlShiftV},
                                           ClassCase{"Zenity", TerminalPaste::notATerminal},
                                           ClassCase{"inject_target", TerminalPaste::notATerminal},
                                           ClassCase{"Xterminal-notes", TerminalPaste::notATerminal},
                                           ClassCase{"", TerminalPaste::notATerminal}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and needs them unique: "org.wezfurlong.wezterm" becomes
                             // "org_wezfurlong_wezterm", and two classes differing only in
                             // punctuation would collide.
                             std::string name;
                             for (const char c : std::string(info.param.windowClass)) {
                                 // isalnum is undefined for negative values other than EOF, which
                                 // bytes above 127 become where char is signed; hence the cast.
                                 name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             // The row with the empty class would otherwise have an empty name,
                             // which GoogleTest refuses.
                             return name.empty() ? std::string("none") : name;
                         });

// A terminal is known by its pseudo-terminals whatever its class; the class only names a known terminal's
// paste key, and a terminal with a class of its own gets none.
struct FrontCase {
    // Becomes the test's name unaltered, so it must be unique and hold no blank or punctuation.
    const char* name;
    std::optional<QString> windowClass;
    bool hostsTerminal;
    TerminalPaste paste;
};

class TerminalInFront : public ::testing::TestWithParam<FrontCase> {};

TEST_P(TerminalInFront, IsKnownByItsPseudoTerminalsAndItsClassNamesItsKey) {
    const FrontCase& testCase = GetParam();
    // The class fills both text members, so these rows say nothing about a front application where
    // the two differ.
    EXPECT_EQ(terminalPasteOf(
                  FrontApplication{7, testCase.windowClass, testCase.windowClass, testCase.hostsTerminal}),
              testCase.paste);
}

// With the flag set, an unknown or missing class gives typedOnly, while "Xfce4-terminal" keeps
// ctrlShiftV. With it clear, "XTerm" is still recognised by its class, and an unknown or missing
// one gives notATerminal.
INSTANTIATE_TEST_SUITE_P(
    Table, TerminalInFront,
    ::testing::Values(FrontCase{"xtermUnderAClassOfItsOwn", QStringLiteral("MyTerm"), true,
                                TerminalPaste::typedOnly},
                      FrontCase{"terminalWithoutAClass", std::nullopt, true, TerminalPaste::typedOnly},
                      FrontCase{"knownTerminalKeepsItsKey", QStringLiteral("Xfce4-terminal"), true,
                                TerminalPaste::ctrlShiftV},
                      FrontCase{"knownClassWhosePtysCannotBeSeen", QStringLiteral("XTerm"), false,
                                TerminalPaste::typedOnly},
                      FrontCase{"editor", QStringLiteral("Mousepad"), false, TerminalPaste::notATerminal},
                      FrontCase{"noApplication", std::nullopt, false, TerminalPaste::notATerminal}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelm

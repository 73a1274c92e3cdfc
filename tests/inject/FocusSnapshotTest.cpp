/*
 * Checks what a FocusCapturer records about the front application and its focused element, with
 * fakes standing in for the desktop's windows and the accessibility interface. Each table row
 * fills both fakes, captures once and compares the snapshot with the row's expectations; the rows
 * cover when an element is kept or dropped and when text insertion or Ctrl+V is reported. Two
 * further tests cover terminals and the shared empty snapshot.
 */
#include <gtest/gtest.h>

#include "inject/FocusSnapshot.h"
#include "platform/fake/FakeAccessibleText.h"
#include "platform/fake/FakeDesktopWindows.h"

namespace pelm {
namespace {

// The table's rows reuse this one element and vary only the process id and the two flags around
// it, so a differing result comes from those or from the front application.
const AccessibleElement field{QStringLiteral(":1.9"), QStringLiteral("/org/a11y/atspi/accessible/7")};

struct FocusCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    FrontApplication front;
    std::optional<FocusedElement> focused;
    // False even for a reported element when its process is not the front one: 77 against the
    // editor's 31 is dropped, while 0, an unknown process, is kept as long as there is a front
    // application.
    bool expectElement;
    bool expectSupportsText;
    bool expectCtrlVPastes;
};

class FocusCapture : public ::testing::TestWithParam<FocusCase> {};

TEST_P(FocusCapture, RecordsApplicationAndElement) {
    const FocusCase& testCase = GetParam();
    FakeDesktopWindows windows;
    FakeAccessibleText accessibility;
    windows.front = testCase.front;
    accessibility.focused = testCase.focused;

    // Read before the capture, as a lower bound for the snapshot's own time.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const FocusSnapshot snapshot = FocusCapturer(windows, accessibility).capture();

    EXPECT_EQ(snapshot.pid(), testCase.front.pid);
    EXPECT_EQ(snapshot.bundleID(), testCase.front.identifier);
    EXPECT_EQ(snapshot.appName(), testCase.front.name);
    // Compares presence only: which element was recorded is not checked here.
    EXPECT_EQ(snapshot.axElement().has_value(), testCase.expectElement);
    EXPECT_EQ(snapshot.supportsAXText(), testCase.expectSupportsText);
    EXPECT_EQ(snapshot.ctrlVPastes(), testCase.expectCtrlVPastes);
    EXPECT_GE(snapshot.capturedAt(), before);
}

const FrontApplication editor{31, QStringLiteral("Gedit"), QStringLiteral("Gedit")};

FrontApplication webBrowser() {
    FrontApplication browser{41, QStringLiteral("Chromium"), QStringLiteral("Chromium")};
    browser.webBrowser = true;
    return browser;
}

// Editable text says that Ctrl+V pastes whether or not it takes inserted text (KWrite's and Chromium's
// pages do not); an editor drawing its own text (Emacs's panel, gvim's drawing area) does not, nor does
// no element at all, unless the application is a web browser, which pastes on Ctrl+V wherever its page is.
INSTANTIATE_TEST_SUITE_P(
    Table, FocusCapture,
    ::testing::Values(
        FocusCase{"editableField", editor, FocusedElement{field, 31, true, true}, true, true, true},
        FocusCase{"editableFieldNotSettable", editor, FocusedElement{field, 31, false, true}, true, false,
                  true},
        FocusCase{"elementDrawingItsOwnText", editor, FocusedElement{field, 31, false, false}, true, false,
                  false},
        FocusCase{"elementReadFails", editor, std::nullopt, false, false, false},
        FocusCase{"webBrowserWithoutItsPageOnTheBus", webBrowser(), std::nullopt, false, false, true},
        // The desktop focused: the element last reported is the one of the application the user left.
        FocusCase{"noFrontApplication", FrontApplication{}, FocusedElement{field, 31, true, true}, false,
                  false, false},
        FocusCase{"noFrontApplicationElementOfUnknownProcess", FrontApplication{},
                  FocusedElement{field, 0, true, true}, false, false, false},
        FocusCase{"elementOfAnotherProcessDropped", editor, FocusedElement{field, 77, true, true}, false,
                  false, false},
        FocusCase{"elementWithUnknownProcessKept", editor, FocusedElement{field, 0, true, true}, true, true,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FocusCaptureOfATerminal, RecordsHowItTakesAPaste) {
    FakeDesktopWindows windows;
    FakeAccessibleText accessibility;
    // The process id is the editor's too, so the two captures differ by how the application is
    // described, not by its id.
    windows.front = FrontApplication{31, QStringLiteral("MyTerm"), QStringLiteral("MyTerm"), true};
    EXPECT_EQ(FocusCapturer(windows, accessibility).capture().terminal(), TerminalPaste::typedOnly);
    windows.front = editor;
    EXPECT_FALSE(FocusCapturer(windows, accessibility).capture().isTerminal());
}

TEST(FocusSnapshotEmpty, HasNoTargetAndTheDistantPast) {
    const FocusSnapshot& empty = FocusSnapshot::empty();
    EXPECT_EQ(empty.pid(), 0);
    EXPECT_FALSE(empty.axElement());
    EXPECT_FALSE(empty.bundleID());
    EXPECT_FALSE(empty.appName());
    EXPECT_FALSE(empty.supportsAXText());
    EXPECT_FALSE(empty.isTerminal());
    // Even the Unix epoch is later, so an empty snapshot sorts before one captured now.
    EXPECT_LT(empty.capturedAt(), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    // Compares addresses: repeated calls must hand out the same object, not an equal copy.
    EXPECT_EQ(&empty, &FocusSnapshot::empty());
}

}  // namespace
}  // namespace pelm

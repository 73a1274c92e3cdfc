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
                             std::string name;
                             for (const char c : std::string(info.param.windowClass)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             return name.empty() ? std::string("none") : name;
                         });

}  // namespace
}  // namespace pelm

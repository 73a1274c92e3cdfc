/*
 * Decides how an application takes pasted text from two signs: the class of its window, looked up
 * in a fixed table, and whether it holds pseudo-terminals. The lookup by class goes first, and the
 * second sign counts only when no row matches. Nothing here changes after compilation, so the
 * functions may be called in any order.
 */
#include "inject/TerminalPaste.h"

#include <algorithm>
#include <array>

namespace pelm {

namespace {

// A QLatin1String only points at its characters, so the rows are built from literals, which last
// as long as the program.
struct KnownTerminal {
    QLatin1String windowClass;  // compared without case
    TerminalPaste paste;
};

// The classes terminals give their windows, with the paste shortcut each has out of the box. xterm and the
// rxvt family paste only the primary selection from the keyboard (Shift+Insert).
constexpr std::array knownTerminals{
    KnownTerminal{QLatin1String("xterm"), TerminalPaste::typedOnly},
    KnownTerminal{QLatin1String("uxterm"), TerminalPaste::typedOnly},
    KnownTerminal{QLatin1String("urxvt"), TerminalPaste::typedOnly},
    KnownTerminal{QLatin1String("rxvt"), TerminalPaste::typedOnly},
    KnownTerminal{QLatin1String("eterm"), TerminalPaste::typedOnly},
    KnownTerminal{QLatin1String("aterm"), TerminalPaste::typedOnly},
    KnownTerminal{QLatin1String("mlterm"), TerminalPaste::typedOnly},
    // The VTE terminals.
    KnownTerminal{QLatin1String("gnome-terminal"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("gnome-terminal-server"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("xfce4-terminal"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("mate-terminal"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("lxterminal"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("terminator"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("tilix"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("com.gexperts.tilix"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("sakura"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("guake"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("tilda"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("roxterm"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("kgx"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("org.gnome.console"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("io.elementary.terminal"), TerminalPaste::ctrlShiftV},
    // The others.
    KnownTerminal{QLatin1String("konsole"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("yakuake"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("qterminal"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("alacritty"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("kitty"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("st"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("st-256color"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("org.wezfurlong.wezterm"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("terminology"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("cool-retro-term"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("foot"), TerminalPaste::ctrlShiftV},
    KnownTerminal{QLatin1String("com.mitchellh.ghostty"), TerminalPaste::ctrlShiftV},
};

}  // namespace

// Takes the first row that matches: "XTerm" gives typedOnly and "Konsole" gives ctrlShiftV, while
// an empty class matches no row and gives notATerminal.
TerminalPaste terminalPasteFor(const QString& windowClass) {
    const auto known =
        std::find_if(knownTerminals.begin(), knownTerminals.end(), [&](const KnownTerminal& each) {
            // The whole class must be equal; a search for a part would let the short entry "st"
            // match many unrelated classes.
            return windowClass.compare(each.windowClass, Qt::CaseInsensitive) == 0;
        });
    // end() refers to no row, so it is tested before the paste is read.
    return known == knownTerminals.end() ? TerminalPaste::notATerminal : known->paste;
}

// An application without an identifier is looked up as an empty class, which leaves the decision
// to hostsTerminal. "kitty" gives ctrlShiftV even with hostsTerminal false.
TerminalPaste terminalPasteOf(const FrontApplication& front) {
    // A known class counts also where the pseudo-terminals cannot be seen (a remote or another user's
    // terminal): the table names terminals only.
    const TerminalPaste byClass = terminalPasteFor(front.identifier.value_or(QString()));
    // Here notATerminal means only that no row matched, so it is not yet the answer.
    if (byClass != TerminalPaste::notATerminal) {
        return byClass;
    }
    // An unlisted terminal gets the same answer as xterm, since no paste key is known for it.
    return front.hostsTerminal ? TerminalPaste::typedOnly : TerminalPaste::notATerminal;
}

}  // namespace pelm

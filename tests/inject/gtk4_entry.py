#!/usr/bin/env python3
# A GTK 4 text entry for the desktop tests: GTK 4's own clipboard code pastes into it (its paste request
# names the time the clipboard's owner took it, not the paste key's). Prints "changed <text>" at each change
# of the entry (GTK 4 reads a paste asynchronously: a key after it may come first), and "submitted <text>"
# on Return, then exits.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    Gtk.init()
    loop = GLib.MainLoop()
    window = Gtk.Window(title="GTK 4 entry")
    entry = Gtk.Entry()

    def submitted(field):
        print("submitted " + field.get_text(), flush=True)
        loop.quit()

    entry.connect("activate", submitted)
    entry.connect("changed", lambda field: print("changed " + field.get_text(), flush=True))
    window.connect("close-request", lambda _window: loop.quit() or False)
    window.set_child(entry)
    window.present()
    entry.grab_focus()
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

/*
 * Finds out whether another X client holds a combination by trying to grab it.
 * isTakenByAnotherProgram sends a job to the worker thread, where probe opens a connection, turns
 * the combination into its grabs and checks each against the registry, then the server. The first
 * one held elsewhere settles it as taken; a failed connection or an unreadable layout counts as
 * not taken.
 */
#include "platform/linux/X11ShortcutProbe.h"

#include <vector>

#include "core/Logging.h"
#include "platform/linux/X11KeyboardLayout.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {

PELM_LOGGING_CATEGORY(lcShortcutProbe, PELM_SUBSYSTEM_LIBRARY, "ShortcutProbe")

namespace {

constexpr std::uint8_t badAccess = 10;

bool probe(X11GrabRegistry& grabs, const std::string& displayName, const KeyGrab& combination) {
    std::string problem;
    const KeyboardConnection x = openKeyboardConnection(displayName, problem);
    if (!x.connection) {
        qCInfo(lcShortcutProbe).noquote()
            << "cannot look for shortcut conflicts:" << QString::fromStdString(problem);
        return false;
    }
    const auto layout = readKeyboardLayout(x.connection.get());
    if (!layout) {
        return false;
    }
    const std::vector<X11Grab> variants = layout->grabsFor(combination);
    return grabs.exclusively([&](const X11GrabRegistry::Holders& holders) {
        for (const auto& variant : variants) {
            if (const auto known = holders.find(variant); known != holders.end()) {
                if (known->second == X11GrabRegistry::Holder::anotherClient) {
                    return true;
                }
                // The server would refuse this second connection a grab our tap holds, also with
                // BadAccess, and our own shortcut would pass for another program's.
                continue;  // ours
            }
            XcbReply<xcb_generic_error_t> error(xcb_request_check(
                x.connection.get(),
                xcb_grab_key_checked(x.connection.get(), 0, x.root, variant.modifiers, variant.keycode,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
            if (error && error->error_code == badAccess) {
                return true;
            }
            // After an error other than BadAccess nothing was grabbed, so nothing is released and
            // the next variant is tried.
            if (!error) {
                xcb_ungrab_key(x.connection.get(), variant.keycode, x.root, variant.modifiers);
                // Released before our own tap may try the same grab.
                roundTrip(x.connection.get());
            }
        }
        return false;
    });
}

}  // namespace

X11ShortcutProbe::X11ShortcutProbe(std::shared_ptr<X11GrabRegistry> grabs, std::string displayName)
    : grabs_(std::move(grabs)), displayName_(std::move(displayName)) {}

QCoro::Task<bool> X11ShortcutProbe::isTakenByAnotherProgram(KeyGrab combination) {
    // A named job: g++ 12 destroys a temporary inside co_await twice.
    auto job = [grabs = grabs_, displayName = displayName_, combination] {
        // Works on copies, so the worker thread reads no member of this object, and the shared
        // pointer keeps the registry alive while the job runs.
        return probe(*grabs, displayName, combination);
    };
    const bool taken = co_await worker_.run(std::move(job));
    co_return taken;
}

}  // namespace pelm

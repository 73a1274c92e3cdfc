#pragma once
// The X11 shortcut probe: another program owns a combination when the X server refuses our grab of it
// with BadAccess. Grabs our own keyboard tap holds, or was refused, are answered from the grab registry;
// any other is tried on a connection of the probe's own and released at once. The X round trips run on
// the probe's worker thread.

#include <memory>
#include <string>

#include "core/WorkerThread.h"
#include "platform/ShortcutProbe.h"
#include "platform/linux/X11GrabRegistry.h"

namespace pelm {

class X11ShortcutProbe final : public ShortcutProbe {
public:
    // `displayName` empty means $DISPLAY.
    explicit X11ShortcutProbe(std::shared_ptr<X11GrabRegistry> grabs, std::string displayName = {});

    [[nodiscard]] QCoro::Task<bool> isTakenByAnotherProgram(KeyGrab combination) override;

private:
    std::shared_ptr<X11GrabRegistry> grabs_;
    std::string displayName_;
    WorkerThread worker_{"pelm-grabprobe"};
};

}  // namespace pelm

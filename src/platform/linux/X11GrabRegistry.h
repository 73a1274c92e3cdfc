#pragma once
// The passive key grabs this process wants, and who holds each: our keyboard tap, or another X client
// that had it first (the X server refuses a second grab of the same key and modifiers with BadAccess).
// The keyboard tap records its grabs here and the shortcut probe reads them, so that the probe never
// mistakes our own grab for another program's. The application shares one registry between its taps
// and its probe. Thread-safe.

#include <map>
#include <mutex>
#include <utility>

#include "platform/linux/X11KeyboardLayout.h"

namespace pelm {

class X11GrabRegistry {
public:
    enum class Holder { us, anotherClient };
    using Holders = std::map<X11Grab, Holder>;

    // Runs `work` on the holders with the registry to itself: grabs taken and probes made inside never
    // overlap, so a probe's brief grab never makes our tap's grab fail.
    template <typename Work>
    decltype(auto) exclusively(Work&& work) {
        std::lock_guard lock(mutex_);
        return std::forward<Work>(work)(holders_);
    }

private:
    std::mutex mutex_;
    Holders holders_;
};

}  // namespace pelm

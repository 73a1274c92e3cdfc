#pragma once
// The X11 keyboard tap. Its thread ("pelm-eventtap") has X connections of its own and sleeps in poll()
// on them and an eventfd, so an idle tap never wakes. It observes every keyboard, and the pointers'
// buttons, through raw XInput2 events on one connection (they reach it whoever holds a grab) and reports
// the observed keys; of every other press it keeps only the moment in LastPress, when the press may have
// changed what an application has selected (X11ApplicationPresses), and drops the rest on that thread. It
// swallows the bound keys with passive grabs on the root window, held on a second connection; keys
// pressed while the push-to-talk key is held still reach the application.
//
// The thread's loop only wires its parts together: X11TapEventDecoder (what the observing connection
// receives, without our own injector's keys), X11ApplicationPresses (the presses LastPress keeps),
// X11HeldKeys (which keys are down, and the releases that got lost), X11KeymapTracker (the keyboard map,
// re-read when it changes, and the grabs it gives a watch) and X11KeyGrabs (the grabs, and where the keys
// their active grabs bring us go).
//
// Threads: the public functions run on the owner's thread (see KeyboardTap); the parts above belong to
// the tap's thread alone, and the two threads share only a mutex-guarded request record, an eventfd and
// the start's outcome.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/ThreadHandle.h"
#include "platform/KeyboardTap.h"
#include "platform/LastPress.h"
#include "platform/SynthesizedTyping.h"
#include "platform/UsersPresses.h"
#include "platform/linux/X11GrabRegistry.h"

namespace pelm {

class X11KeyboardTap final : public KeyboardTap {
public:
    // `clock` stamps the events and bounds the start; `displayName` empty means $DISPLAY. The clock, the
    // typing flag, the last press, the registry and `usersPresses` (where given: the user's presses are
    // counted there) must outlive the tap.
    X11KeyboardTap(Clock& clock, SynthesizedTyping& ownTyping, LastPress& lastPress,
                   std::shared_ptr<X11GrabRegistry> grabs, std::string displayName = {},
                   UsersPresses* usersPresses = nullptr);
    ~X11KeyboardTap() override;
    X11KeyboardTap(const X11KeyboardTap&) = delete;
    X11KeyboardTap& operator=(const X11KeyboardTap&) = delete;

    [[nodiscard]] QCoro::Task<> start(KeyboardWatch watch, Sink sink) override;
    void setWatch(KeyboardWatch watch) override;
    [[nodiscard]] QCoro::Task<> watchInForce() override;
    void verifyHeldKeys() override;
    void stop() override;

private:
    class Loop;
    struct Delivery;
    struct StartState;
    // A watch with the number that tells when it is in force (start()'s is 1, each setWatch() counts on).
    struct NumberedWatch {
        KeyboardWatch watch;
        std::uint64_t number;
    };

    Clock& clock_;
    SynthesizedTyping& ownTyping_;
    LastPress& lastPress_;
    UsersPresses* usersPresses_;
    std::shared_ptr<X11GrabRegistry> grabs_;
    std::string displayName_;
    std::shared_ptr<Delivery> delivery_;
    std::shared_ptr<StartState> startState_;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
    std::uint64_t watchesSet_ = 0;
};

}  // namespace pelm

#pragma once
// The X11 keyboard tap. Its thread ("pelm-eventtap") has X connections of its own and sleeps in poll()
// on them and an eventfd, so an idle tap never wakes. It observes every keyboard through raw XInput2
// events on one connection (they reach it whoever holds a grab), keeps track of the modifier and observed
// keys held, and reports the observed ones; everything else is dropped on that thread. It swallows the
// bound keys with passive grabs on the root window, taken as checked requests on a second connection
// (the server withholds raw events from the client whose grab is active), and renews them when the
// keyboard map changes. Keys synthesized through XTEST count as the user's except while our own injector
// types (SynthesizedTyping).

#include <memory>
#include <string>
#include <thread>

#include "core/ThreadHandle.h"
#include "platform/KeyboardTap.h"
#include "platform/SynthesizedTyping.h"
#include "platform/linux/X11GrabRegistry.h"

namespace pelm {

class X11KeyboardTap final : public KeyboardTap {
public:
    // `clock` stamps the events and bounds the start; `displayName` empty means $DISPLAY. The clock, the
    // typing flag and the registry must outlive the tap.
    X11KeyboardTap(Clock& clock, SynthesizedTyping& ownTyping, std::shared_ptr<X11GrabRegistry> grabs,
                   std::string displayName = {});
    ~X11KeyboardTap() override;
    X11KeyboardTap(const X11KeyboardTap&) = delete;
    X11KeyboardTap& operator=(const X11KeyboardTap&) = delete;

    [[nodiscard]] QCoro::Task<> start(KeyboardWatch watch, Sink sink) override;
    void setWatch(KeyboardWatch watch) override;
    void verifyHeldKeys() override;
    void stop() override;

private:
    class Loop;
    struct Delivery;
    struct StartState;

    Clock& clock_;
    SynthesizedTyping& ownTyping_;
    std::shared_ptr<X11GrabRegistry> grabs_;
    std::string displayName_;
    std::shared_ptr<Delivery> delivery_;
    std::shared_ptr<StartState> startState_;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};

}  // namespace pelm

#pragma once
// EventTap: connects the desktop's keyboard to the hotkey engine.
//
// Every key event the keyboard tap reports reaches the engine on the main thread, in the order the tap
// saw them; the tap swallows the hotkeys' own keys (HotkeySuppression). While the push-to-talk key is held
// the engine gets a tick every 20 ms on the clock (first 20 ms after the key went down), and each tick
// asks the tap to check the key's real state, so a release the tap never saw still ends push-to-talk.
// Without a held push-to-talk key nothing ticks: an idle tap never wakes the process.
//
// The controller creates one EventTap per attempt with the engine and the bindings, awaits start(),
// passes every binding change to updateBindings() and stops the tap when the application quits. Main
// thread only; the engine and the clock must outlive the tap.

#include <exception>
#include <memory>

#include <QCoroTask>

#include "core/Clock.h"
#include "hotkey/HotkeyBindings.h"
#include "hotkey/HotkeyEngine.h"
#include "platform/KeyboardTap.h"

namespace pelm {

class EventTap {
public:
    class TapError : public std::exception {
    public:
        enum class Kind {
            permissionDenied,  // this session's keyboard cannot be watched (see InputAccess)
            createFailed,      // the desktop refused the tap
        };
        explicit TapError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        // The case's name: "permissionDenied" or "createFailed".
        const char* what() const noexcept override;
        friend bool operator==(const TapError& a, const TapError& b) { return a.kind_ == b.kind_; }

    private:
        Kind kind_;
    };

    static constexpr Clock::Duration tickPeriod = std::chrono::milliseconds(20);

    EventTap(HotkeyEngine& engine, std::unique_ptr<KeyboardTap> keyboard, Clock& clock, PTTBinding ptt,
             WandBinding wand, HandsFreeBinding combo);
    ~EventTap();  // stops the tap
    EventTap(const EventTap&) = delete;
    EventTap& operator=(const EventTap&) = delete;

    // Replaces the bindings whose keys the tap reports and swallows.
    void updateBindings(PTTBinding ptt, WandBinding wand, HandsFreeBinding combo);

    // While held the hotkeys rest: the keyboard tap swallows and observes no key (a shortcut recorder then
    // receives the bound keys too) and the engine hears no press; a key released during the hold whose
    // press the engine heard still reaches it, so a gesture that key started ends. Taking and letting go
    // both check the keys the tap believes held against the keyboard; letting go restores the bindings'
    // watch. Any time, also before start().
    void setHeld(bool held);

    // Resumes once the keyboard tap follows the bindings and the hold as they are now, on the desktop too
    // (KeyboardTap::watchInForce); at once when the tap is not watching. Touches nothing of this tap after
    // its wait, which may outlast the tap.
    [[nodiscard]] QCoro::Task<> watchInForce();

    // Installs the tap; resumes once it is live. Throws TapError. Called once per object.
    [[nodiscard]] QCoro::Task<> start();

    // Releases every grab, ends the tap's thread and its ticks. Safe when nothing is installed.
    void stop();

private:
    KeyboardWatch currentWatch() const;
    void deliver(const KeyEvent& event);
    void followPushToTalkHold();
    void tick();
    void armTick();

    HotkeyEngine& engine_;
    std::unique_ptr<KeyboardTap> keyboard_;
    Clock& clock_;
    PTTBinding ptt_;
    WandBinding wand_;
    HandsFreeBinding combo_;
    std::unique_ptr<Clock::Alarm> tickAlarm_;
    Clock::TimePoint nextTick_{};
    bool watching_ = false;  // the keyboard tap's start has begun and it has not been stopped
    bool held_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelm

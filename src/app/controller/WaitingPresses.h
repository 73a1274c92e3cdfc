#pragma once
// The presses made while the dictation before is still under way, each waiting for its turn. Each keeps
// the microphone it opened at its press, which stops at its key's release: what it recorded until then
// is that press's dictation, begun once its turn comes. Meanwhile the bubble shows the waiting presses
// rather than the dictation before: listening while a key is held, finishing once every one is let go.
//
// Main thread; the release is seen inside the hotkey engine's handling of the key.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "app/controller/SessionUIState.h"
#include "audio/AudioCapture.h"
#include "hotkey/HotkeyEvents.h"

namespace pelm {

class WaitingPresses {
public:
    // `changed` runs whenever what is shown changes: a press comes, is let go, or waits no more.
    explicit WaitingPresses(std::function<void()> changed);
    ~WaitingPresses();
    WaitingPresses(const WaitingPresses&) = delete;
    WaitingPresses& operator=(const WaitingPresses&) = delete;

    // `gesture` of `source` waits from now on, its key held until `letGo` is stopped.
    void add(GestureId gesture, SessionSource source, std::stop_token letGo);
    bool contains(GestureId gesture) const;
    // The microphone recording for `gesture` since its press; stopped at once when its key is up already.
    // Closed when `gesture` does not wait.
    void keepRecording(GestureId gesture, std::unique_ptr<AudioCapture> capture);
    // What `gesture` recorded, for its turn: its microphone, stopped at the release when that came; none
    // when it opened none.
    std::unique_ptr<AudioCapture> takeRecording(GestureId gesture);
    // `gesture` waits no more (its dictation has begun, or the wait was given up); a microphone it still
    // kept is closed.
    void remove(GestureId gesture);

    // What the bubble shows for `state` while presses wait; `state` itself when none does.
    SessionUIState shown(const SessionUIState& state) const;

private:
    struct Press {
        GestureId gesture = GestureId::none;
        SessionSource source = SessionSource::ptt;
        bool held = true;
        std::unique_ptr<AudioCapture> capture;
        std::optional<std::stop_callback<std::function<void()>>> onLetGo;  // last: ends before the rest
    };
    Press* find(GestureId gesture) const;
    void letGo(Press& press);

    std::vector<std::unique_ptr<Press>> presses_;  // in the order they came
    std::function<void()> changed_;
};

}  // namespace pelm

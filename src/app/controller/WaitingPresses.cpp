/*
 * Queues presses and works out from them what is displayed. An entry is made by add(), handed its
 * capture by keepRecording(), emptied by takeRecording() and dropped by remove(). Release and
 * capture may come in either order: whichever comes second stops the recording, in letGo() or in
 * keepRecording().
 */
#include "app/controller/WaitingPresses.h"

#include <algorithm>
#include <utility>

namespace pelm {

WaitingPresses::WaitingPresses(std::function<void()> changed) : changed_(std::move(changed)) {}

WaitingPresses::~WaitingPresses() = default;

void WaitingPresses::add(GestureId gesture, SessionSource source, std::stop_token letGo) {
    if (contains(gesture)) {
        return;
    }
    // Held by pointer because the release callback keeps a reference to the Press: it must not
    // move when the vector grows.
    Press& press = *presses_.emplace_back(std::make_unique<Press>());
    press.gesture = gesture;
    press.source = source;
    changed_();
    // Runs at once when the key is up already.
    press.onLetGo.emplace(std::move(letGo), [this, &press] { this->letGo(press); });
}

bool WaitingPresses::contains(GestureId gesture) const {
    return find(gesture) != nullptr;
}

void WaitingPresses::keepRecording(GestureId gesture, std::unique_ptr<AudioCapture> capture) {
    Press* press = find(gesture);
    if (press == nullptr || !capture) {
        return;
    }
    // Let go while the microphone opened: it recorded nothing the press did not hear, and stops now.
    if (!press->held) {
        capture->stop();
    }
    press->capture = std::move(capture);
}

std::unique_ptr<AudioCapture> WaitingPresses::takeRecording(GestureId gesture) {
    Press* press = find(gesture);
    // The entry stays until remove(), so contains() still holds; a later release finds no capture
    // here to stop.
    return press != nullptr ? std::move(press->capture) : nullptr;
}

void WaitingPresses::remove(GestureId gesture) {
    const auto removed =
        std::erase_if(presses_, [gesture](const auto& press) { return press->gesture == gesture; });
    if (removed > 0) {
        changed_();
    }
}

SessionUIState WaitingPresses::shown(const SessionUIState& state) const {
    // The newest held press wins: with the first released and the second and third held, the
    // third's source is shown.
    const auto held =
        std::find_if(presses_.rbegin(), presses_.rend(), [](const auto& press) { return press->held; });
    if (held != presses_.rend()) {
        return SessionUIState::recording((*held)->source);
    }
    return presses_.empty() ? state : SessionUIState::finalizing();
}

WaitingPresses::Press* WaitingPresses::find(GestureId gesture) const {
    const auto found = std::find_if(presses_.begin(), presses_.end(),
                                    [gesture](const auto& press) { return press->gesture == gesture; });
    return found != presses_.end() ? found->get() : nullptr;
}

void WaitingPresses::letGo(Press& press) {
    press.held = false;
    // Nothing heard after the release belongs to the press's dictation.
    if (press.capture) {
        press.capture->stop();
    }
    changed_();
}

}  // namespace pelm

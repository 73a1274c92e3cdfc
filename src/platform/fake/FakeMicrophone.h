#pragma once
// An in-memory microphone for unit tests. Nothing happens by itself: the test plays the sound server's
// part through the helpers below, which call the listener on the test's own thread, in the grammar that
// platform/Microphone.h promises. Of several recordings open at once, the one opened last hears the helpers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Microphone.h"

namespace pelm {

class FakeMicrophone final : public Microphone {
public:
    MicrophoneAuthorization authorization() const override { return authorization_; }
    void setAuthorization(MicrophoneAuthorization status) { authorization_ = status; }

    // What defaultSource() answers; a microphone by default.
    std::optional<MicrophoneSource> defaultInput = MicrophoneSource{"mic", "Microphone", 16000, 1, 3};
    std::optional<MicrophoneSource> defaultSource() const override { return defaultInput; }

    // Runs inside every record(), after the listener is attached: the test's script of what the server
    // answers at once (for example `open(source)` or `fail(...)`); nothing by default.
    std::function<void(FakeMicrophone&)> onRecord;
    // record() throws this text as std::runtime_error when set.
    std::string refuseToStartWith;

    std::unique_ptr<MicrophoneRecording> record(MicrophoneListener& listener) override {
        if (!refuseToStartWith.empty()) {
            throw std::runtime_error(refuseToStartWith);
        }
        ++recordings_;
        auto recording = std::make_unique<Recording>(*this, listener);
        listeners_.push_back(&listener);
        if (onRecord) {
            onRecord(*this);
        }
        return recording;
    }

    bool isRecording() const { return !listeners_.empty(); }
    int recordings() const { return recordings_; }

    // The server's side. Each is ignored when nothing is recording.
    void open(const MicrophoneSource& source) {
        if (MicrophoneListener* listener = newest()) {
            listener->sourceSelected(source);
        }
        if (MicrophoneListener* listener = newest()) {
            listener->recordingStarted(source);
        }
    }
    void select(const MicrophoneSource& source) {
        if (MicrophoneListener* listener = newest()) {
            listener->sourceSelected(source);
        }
    }
    void deliver(std::span<const std::uint8_t> pcm) {
        if (MicrophoneListener* listener = newest()) {
            listener->audio(pcm);
        }
    }
    void change(bool stillRecording) {
        if (MicrophoneListener* listener = newest()) {
            listener->sourceChanging(stillRecording);
        }
    }
    void fail(MicrophoneError error) {
        if (MicrophoneListener* listener = newest()) {
            listeners_.pop_back();  // a failed recording says nothing more
            listener->failed(error);
        }
    }

private:
    class Recording final : public MicrophoneRecording {
    public:
        Recording(FakeMicrophone& microphone, MicrophoneListener& listener)
            : microphone_(microphone), listener_(listener) {}
        ~Recording() override { std::erase(microphone_.listeners_, &listener_); }

    private:
        FakeMicrophone& microphone_;
        MicrophoneListener& listener_;
    };

    MicrophoneListener* newest() const { return listeners_.empty() ? nullptr : listeners_.back(); }

    MicrophoneAuthorization authorization_ = MicrophoneAuthorization::authorized;
    std::vector<MicrophoneListener*> listeners_;  // the open recordings', oldest first
    int recordings_ = 0;
};

}  // namespace pelm

#pragma once
// An in-memory microphone for unit tests. Nothing happens by itself: the test plays the sound server's
// part through the helpers below, which call the listener on the test's own thread, in the grammar that
// platform/Microphone.h promises.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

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
        auto recording = std::make_unique<Recording>(*this);
        listener_ = &listener;
        if (onRecord) {
            onRecord(*this);
        }
        return recording;
    }

    bool isRecording() const { return listener_ != nullptr; }
    int recordings() const { return recordings_; }

    // The server's side. Each is ignored when nothing is recording.
    void open(const MicrophoneSource& source) {
        if (listener_ != nullptr) {
            listener_->sourceSelected(source);
        }
        if (listener_ != nullptr) {
            listener_->recordingStarted(source);
        }
    }
    void select(const MicrophoneSource& source) {
        if (listener_ != nullptr) {
            listener_->sourceSelected(source);
        }
    }
    void deliver(std::span<const std::uint8_t> pcm) {
        if (listener_ != nullptr) {
            listener_->audio(pcm);
        }
    }
    void change(bool stillRecording) {
        if (listener_ != nullptr) {
            listener_->sourceChanging(stillRecording);
        }
    }
    void fail(MicrophoneError error) {
        if (auto* listener = listener_) {
            listener_ = nullptr;  // a failed recording says nothing more
            listener->failed(error);
        }
    }

private:
    class Recording final : public MicrophoneRecording {
    public:
        explicit Recording(FakeMicrophone& microphone) : microphone_(microphone) {}
        ~Recording() override { microphone_.listener_ = nullptr; }

    private:
        FakeMicrophone& microphone_;
    };

    MicrophoneAuthorization authorization_ = MicrophoneAuthorization::authorized;
    MicrophoneListener* listener_ = nullptr;
    int recordings_ = 0;
};

}  // namespace pelm

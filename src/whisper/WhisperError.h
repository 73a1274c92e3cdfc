#pragma once
// What can go wrong inside whisper.cpp, as the on-device session tells it apart. Carries no user text:
// the session reports every failure as its own "OFFLINE" error.

#include <exception>

namespace pelm {

class WhisperError : public std::exception {
public:
    enum class Kind {
        couldNotInitializeContext,  // the model file is damaged, or could not be loaded on the GPU or the CPU
        transcriptionFailed,        // whisper_full returned an error (its code is kept)
    };

    explicit WhisperError(Kind kind, int code = 0) noexcept : kind_(kind), code_(code) {}

    Kind kind() const noexcept { return kind_; }
    // whisper_full's result for transcriptionFailed; 0 otherwise.
    int code() const noexcept { return code_; }
    const char* what() const noexcept override;

    friend bool operator==(const WhisperError& a, const WhisperError& b) noexcept {
        return a.kind_ == b.kind_ && a.code_ == b.code_;
    }

private:
    Kind kind_;
    int code_;
};

}  // namespace pelm

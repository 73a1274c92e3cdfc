#pragma once
// Why a microphone capture could not be prepared, started or kept running: userMessage() says it to the
// user in one short sentence (CaptureMessages.h), detail() is the system's text, and what() gives the
// generic form for logs, e.g. `engineStartFailed("cannot connect to the sound server: Connection refused")`.

#include <exception>
#include <string>
#include <string_view>

namespace pelm {

class CaptureError final : public std::exception {
public:
    enum class Kind {
        engineStartFailed = 0,     // the recording could not start (or restart); the system's text
        formatUnsupported = 1,     // a format that cannot be used; its description
        converterUnavailable = 2,  // no conversion to the dictation format
    };

    // `userMessage`: one of captureMessages.
    static CaptureError engineStartFailed(std::string description, std::string_view userMessage);
    static CaptureError formatUnsupported(std::string description);
    static CaptureError converterUnavailable();

    Kind kind() const noexcept { return kind_; }
    // The case's text (empty for converterUnavailable).
    const std::string& detail() const noexcept { return detail_; }
    std::string_view userMessage() const noexcept { return userMessage_; }
    const char* what() const noexcept override { return generic_.c_str(); }

private:
    CaptureError(Kind kind, std::string detail, std::string_view userMessage);

    Kind kind_;
    std::string detail_;
    std::string_view userMessage_;  // one of the static captureMessages
    std::string generic_;
};

}  // namespace pelm

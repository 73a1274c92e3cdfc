#pragma once
// One loaded speech model, as the on-device session uses it: a full transcription of a dictation's
// samples, then the text of the result. WhisperContext is the real one; tests put a fake in its place.
// Used from one thread at a time: the whisper worker.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include <QString>

namespace pelm {

class TranscriptionContext {
public:
    virtual ~TranscriptionContext() = default;

    // Transcribes `samples` (16 kHz mono, -1.0 to just under 1.0) in `language` ("en"), or detecting the
    // language when there is none. Gives up early once `stop` is requested. Throws WhisperError
    // (transcriptionFailed) when the transcription fails.
    virtual void fullTranscribe(std::span<const float> samples, const std::optional<std::string>& language,
                                std::stop_token stop) = 0;

    // The text of the last transcription: its segments joined as they are, white space and line breaks
    // removed at both ends.
    virtual QString transcription() const = 0;
};

// Loads the model file at a path into a new context; throws WhisperError (couldNotInitializeContext)
// when it cannot be loaded. Blocking: called on the whisper worker.
using ContextLoader = std::function<std::unique_ptr<TranscriptionContext>(const std::filesystem::path&)>;

}  // namespace pelm

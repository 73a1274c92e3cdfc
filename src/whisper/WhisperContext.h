#pragma once
// One whisper.cpp context loaded from a model file, owned for its lifetime (freed with whisper_free).
// Blocking throughout: create and use it on the whisper worker, never on the GUI thread.

#include <filesystem>
#include <memory>

#include <whisper.h>

#include "whisper/TranscriptionContext.h"

namespace pelm {

class WhisperContext final : public TranscriptionContext {
public:
    // Checks the model file is a whole whisper model, then loads it on the GPU with flash attention, and
    // when that fails once more on the CPU only. Throws WhisperError (couldNotInitializeContext) when the
    // file is damaged or neither load works.
    static std::unique_ptr<TranscriptionContext> create(const std::filesystem::path& modelPath);

    void fullTranscribe(std::span<const float> samples, const std::optional<std::string>& language,
                        std::stop_token stop) override;
    QString transcription() const override;

private:
    struct Free {
        void operator()(whisper_context* context) const { whisper_free(context); }
    };

    explicit WhisperContext(whisper_context* context) : context_(context) {}

    std::unique_ptr<whisper_context, Free> context_;
};

}  // namespace pelm

#pragma once
// Where on-device models are downloaded from: the base addresses (each up to "/resolve/main") that a
// model's file name is appended to. They are settings, with the public repositories as defaults, so that
// tests and mirrors can point them elsewhere.

#include <QSettings>
#include <QUrl>

namespace pelm {

// The repository that holds a catalogue model's file.
enum class WhisperModelRepository {
    standard,     // the public whisper.cpp model repository: every model but one
    tinydiarize,  // the repository of the speaker-turn (tinydiarize) model
};

struct WhisperDownloadBases {
    QUrl standardBase{QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main")};
    QUrl tdrzBase{QStringLiteral("https://huggingface.co/akashmjn/tinydiarize-whisper.cpp/resolve/main")};

    const QUrl& base(WhisperModelRepository repository) const {
        return repository == WhisperModelRepository::tinydiarize ? tdrzBase : standardBase;
    }

    // The defaults, with the overrides found under "models/" in `settings` ("standardBaseURL",
    // "tdrzBaseURL"). An override that is not an https address (or http to this computer) is ignored,
    // with a warning, so that a model never arrives over a connection anyone on the way could rewrite.
    static WhisperDownloadBases fromSettings(const QSettings& settings);
};

}  // namespace pelm

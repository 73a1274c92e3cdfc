#pragma once
// Where on-device models are downloaded from: the base addresses (each up to "/resolve/main") that a
// model's file name is appended to, with the public repositories as defaults; the application reads
// overrides from its endpoints file (only https, or http to this computer, so that a model never arrives
// over a connection anyone on the way could rewrite), and tests and mirrors point them elsewhere.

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
};

}  // namespace pelm

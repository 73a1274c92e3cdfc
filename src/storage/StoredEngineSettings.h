#pragma once
// The engine settings as "engine.json" keeps them: which engine runs a dictation and everything that
// configures it. Changed by copying the record, editing a field and saving the whole record.

#include <optional>

#include <QByteArray>
#include <QString>

#include "storage/EngineMode.h"
#include "storage/OutputMode.h"
#include "storage/OwnKeyProviders.h"

namespace pelm {

struct StoredEngineSettings {
    EngineMode mode = EngineMode::server;
    QString offlineModelId = QStringLiteral("base");
    bool saveAudioRecordings = true;
    DictationOutputMode outputMode = DictationOutputMode::type;
    QString translationLanguageCode = QStringLiteral("de");
    BYOKSTTProvider byokSTTProvider = BYOKSTTProvider::elevenlabs;
    QString byokSTTModel = defaultModel(BYOKSTTProvider::elevenlabs);
    BYOKLLMProvider byokLLMProvider = BYOKLLMProvider::openai;
    QString byokLLMModel = defaultModel(BYOKLLMProvider::openai);
    bool byokLLMEnabled = true;
    BYOKDictationMode byokDictationMode = BYOKDictationMode::myStyle;

    static StoredEngineSettings defaults() { return {}; }
    friend bool operator==(const StoredEngineSettings&, const StoredEngineSettings&) = default;
};

// The record in a file's bytes. Every key may be missing or null (it then takes its default); a value of
// the wrong type or an unknown enumeration text makes the whole file unreadable (nullopt).
std::optional<StoredEngineSettings> decodeStoredEngineSettings(const QByteArray& bytes);

// All eleven keys, compact.
QByteArray encodeStoredEngineSettings(const StoredEngineSettings& settings);

}  // namespace pelm

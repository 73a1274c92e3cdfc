/*
 * Converts the engine settings between their record and the JSON bytes of a file, with the same
 * eleven keys in both directions. Decoding lays the values it finds over a default record and
 * judges success once, at the end; encoding turns enumerations into their raw texts. A setting
 * added to one direction must be added to the other under the same key, or it is lost between
 * saving and loading.
 */
#include "storage/StoredEngineSettings.h"

#include "storage/JsonFields.h"

namespace pelm {
namespace {

std::string text(const QString& value) {
    return value.toStdString();
}

// Serves the enumerations; a QString matches the overload above exactly, and a non-template is
// preferred over a template.
template <typename Enum>
std::string text(Enum value) {
    return std::string(rawValue(value));
}

}  // namespace

std::optional<StoredEngineSettings> decodeStoredEngineSettings(const QByteArray& bytes) {
    // Starts from the defaults, so a field whose key is absent already holds its value.
    StoredEngineSettings settings;
    const auto json = parseJson(bytes);
    JsonFields fields(json);
    fields.optional("mode", settings.mode);
    fields.optional("offlineModelId", settings.offlineModelId);
    fields.optional("saveAudioRecordings", settings.saveAudioRecordings);
    fields.optional("outputMode", settings.outputMode);
    fields.optional("translationLanguageCode", settings.translationLanguageCode);
    fields.optional("byokSTTProvider", settings.byokSTTProvider);
    fields.optional("byokSTTModel", settings.byokSTTModel);
    fields.optional("byokLLMProvider", settings.byokLLMProvider);
    fields.optional("byokLLMModel", settings.byokLLMModel);
    fields.optional("byokLLMEnabled", settings.byokLLMEnabled);
    fields.optional("byokDictationMode", settings.byokDictationMode);
    // One check covers all the reads above; on failure the partly filled record is discarded.
    if (!fields.ok()) {
        return std::nullopt;
    }
    return settings;
}

QByteArray encodeStoredEngineSettings(const StoredEngineSettings& settings) {
    const nlohmann::json object = {
        {"mode", text(settings.mode)},
        {"offlineModelId", text(settings.offlineModelId)},
        {"saveAudioRecordings", settings.saveAudioRecordings},
        {"outputMode", text(settings.outputMode)},
        {"translationLanguageCode", text(settings.translationLanguageCode)},
        {"byokSTTProvider", text(settings.byokSTTProvider)},
        {"byokSTTModel", text(settings.byokSTTModel)},
        {"byokLLMProvider", text(settings.byokLLMProvider)},
        {"byokLLMModel", text(settings.byokLLMModel)},
        {"byokLLMEnabled", settings.byokLLMEnabled},
        {"byokDictationMode", text(settings.byokDictationMode)},
    };
    return dumpJson(object, /*pretty=*/false);
}

}  // namespace pelm

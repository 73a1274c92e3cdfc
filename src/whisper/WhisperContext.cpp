/*
 * Runs whisper.cpp behind the TranscriptionContext interface. create() checks the model file,
 * sends the library's log to ours and loads the model; fullTranscribe() then leaves its segments
 * inside the whisper context, where transcription() collects them. Failures of the library come
 * back as null pointers or non-zero codes and leave here as WhisperError.
 */
#include "whisper/WhisperContext.h"

#include <climits>
#include <mutex>
#include <string_view>

#include "whisper/ModelFileCheck.h"
#include "whisper/WhisperError.h"
#include "whisper/WhisperLogging.h"
#include "whisper/WhisperParameters.h"

namespace pelm {
namespace {

// whisper.cpp and ggml write to stderr unless told otherwise: their messages go to our log instead.
void forwardLibraryLog(ggml_log_level level, const char* text, void* /*userData*/) {
    std::string_view message(text);
    // The log adds its own line ends, so trailing ones are cut: "loading\r\n" becomes "loading",
    // and a lone "\n" becomes empty and is skipped.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.remove_suffix(1);
    }
    if (message.empty()) {
        return;
    }
    const QString line = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    if (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN) {
        qCWarning(lcOfflineDictation).noquote() << "whisper.cpp:" << line;
    } else {
        qCDebug(lcOfflineDictation).noquote() << "whisper.cpp:" << line;
    }
}

void routeLibraryLogOnce() {
    // The log callback is global to the library, so one registration serves every context;
    // call_once keeps this true even if two threads load at once.
    static std::once_flag routed;
    std::call_once(routed, [] { whisper_log_set(&forwardLibraryLog, nullptr); });
}

bool stopRequested(void* stop) {
    return static_cast<const std::stop_token*>(stop)->stop_requested();
}

}  // namespace

std::unique_ptr<TranscriptionContext> WhisperContext::create(const std::filesystem::path& modelPath) {
    // whisper.cpp believes the file: a damaged one can crash the process or load as if whole.
    if (const auto problem = modelFileProblem(modelPath)) {
        qCWarning(lcOfflineDictation).noquote()
            << "not loading" << QString::fromStdString(modelPath.string()) << ":" << *problem;
        throw WhisperError(WhisperError::Kind::couldNotInitializeContext);
    }
    routeLibraryLogOnce();
    whisper_context* context =
        whisper_init_from_file_with_params(modelPath.c_str(), whisperContextParams(true));
    // A first failure is not final: the load is tried again with the opposite setting, and only a
    // second null is reported as an error.
    if (context == nullptr) {
        context = whisper_init_from_file_with_params(modelPath.c_str(), whisperContextParams(false));
    }
    if (context == nullptr) {
        throw WhisperError(WhisperError::Kind::couldNotInitializeContext);
    }
    return std::unique_ptr<TranscriptionContext>(new WhisperContext(context));
}

void WhisperContext::fullTranscribe(std::span<const float> samples,
                                    const std::optional<std::string>& language, std::stop_token stop) {
    // whisper_full counts samples in an int; the session keeps far fewer, but never pass a wrapped count.
    if (samples.size() > static_cast<std::size_t>(INT_MAX)) {
        throw WhisperError(WhisperError::Kind::transcriptionFailed);
    }
    whisper_full_params params =
        whisperFullParams(whisperThreadCount(activeProcessorCount()), language ? language->c_str() : nullptr);
    params.abort_callback = &stopRequested;
    // The callback receives the address of this function's own copy of the token. That is enough
    // because whisper_full returns before the copy goes away; the language pointer in params
    // likewise relies on the caller's string lasting through the call.
    params.abort_callback_user_data = &stop;

    whisper_reset_timings(context_.get());
    const int result = whisper_full(context_.get(), params, samples.data(), static_cast<int>(samples.size()));
    if (result != 0) {
        throw WhisperError(WhisperError::Kind::transcriptionFailed, result);
    }
}

QString WhisperContext::transcription() const {
    QByteArray joined;
    const int segments = whisper_full_n_segments(context_.get());
    for (int i = 0; i < segments; ++i) {
        // The raw bytes are joined before decoding, because a segment can end inside a multi-byte
        // UTF-8 character. If "é" were split into C3 and A9, decoding each segment alone would
        // give two replacement characters.
        joined += whisper_full_get_segment_text(context_.get(), i);
    }
    return QString::fromUtf8(joined).trimmed();
}

}  // namespace pelm

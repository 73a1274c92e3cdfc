#include "app/controller/AnalyticsSink.h"

#include "analytics/Analytics.h"

namespace pelm {

void ProductAnalyticsSink::voiceSessionStarted(const QString& mode, const QString& source, bool isTranslation,
                                               const QString& targetLanguage) {
    Analytics::voiceSessionStarted(mode, source, isTranslation, targetLanguage);
}

void ProductAnalyticsSink::voiceSessionEnded(const QString& mode, std::int64_t wordCount,
                                             std::int64_t durationMs, bool hadError) {
    Analytics::voiceSessionEnded(mode, wordCount, durationMs, hadError);
}

void ProductAnalyticsSink::voiceSessionError(const QString& errorType) {
    Analytics::voiceSessionError(errorType);
}

}  // namespace pelm

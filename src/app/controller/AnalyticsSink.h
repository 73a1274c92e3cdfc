#pragma once
// The product-analytics events the dictation controller sends, behind an interface so that tests count
// them; the application's sink forwards to the Analytics facade.

#include <cstdint>

#include <QString>

namespace pelm {

class AnalyticsSink {
public:
    virtual ~AnalyticsSink() = default;
    virtual void voiceSessionStarted(const QString& mode, const QString& source, bool isTranslation,
                                     const QString& targetLanguage) = 0;
    virtual void voiceSessionEnded(const QString& mode, std::int64_t wordCount, std::int64_t durationMs,
                                   bool hadError) = 0;
    virtual void voiceSessionError(const QString& errorType) = 0;
};

// Forwards every event to Analytics, which drops them until it has started.
class ProductAnalyticsSink final : public AnalyticsSink {
public:
    void voiceSessionStarted(const QString& mode, const QString& source, bool isTranslation,
                             const QString& targetLanguage) override;
    void voiceSessionEnded(const QString& mode, std::int64_t wordCount, std::int64_t durationMs,
                           bool hadError) override;
    void voiceSessionError(const QString& errorType) override;
};

}  // namespace pelm

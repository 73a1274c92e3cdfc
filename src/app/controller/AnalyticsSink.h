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
    virtual void modeSwitched(const QString& from, const QString& to) = 0;
    virtual void languageSelected(const QString& languageCode) = 0;
    // Identifies the user by the id inside `idToken`, when it holds one.
    virtual void identifyFromIDToken(const QString& idToken) = 0;
    virtual void signInCompleted(const QString& method) = 0;
    virtual void signInFailed(const QString& method, const QString& error) = 0;
    // Forgets the user.
    virtual void reset() = 0;
    virtual void permissionGranted() = 0;
    virtual void permissionDenied() = 0;
    virtual void accessibilityEnabled() = 0;
};

// Forwards every event to Analytics, which drops them until it has started.
class ProductAnalyticsSink final : public AnalyticsSink {
public:
    void voiceSessionStarted(const QString& mode, const QString& source, bool isTranslation,
                             const QString& targetLanguage) override;
    void voiceSessionEnded(const QString& mode, std::int64_t wordCount, std::int64_t durationMs,
                           bool hadError) override;
    void voiceSessionError(const QString& errorType) override;
    void modeSwitched(const QString& from, const QString& to) override;
    void languageSelected(const QString& languageCode) override;
    void identifyFromIDToken(const QString& idToken) override;
    void signInCompleted(const QString& method) override;
    void signInFailed(const QString& method, const QString& error) override;
    void reset() override;
    void permissionGranted() override;
    void permissionDenied() override;
    void accessibilityEnabled() override;
};

}  // namespace pelm

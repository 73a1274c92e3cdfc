#pragma once
// UserDefaults: the few user settings that screens write themselves (the onboarding's progress and
// whether the welcome has been seen), over QSettings, with the change notification QSettings lacks:
// the window root reacts to "hasSeenWelcome" turning false when the settings replay the onboarding.
// Main thread only. Every writer must go through one shared instance for the signal to reach everyone.

#include <memory>

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace pelm {

namespace DefaultsKey {
inline const QString hasSeenWelcome = QStringLiteral("hasSeenWelcome");  // Bool, false when missing
inline const QString onboardingProgressStep = QStringLiteral("onboardingProgressStep");  // Int, 0
inline const QString onboardingSkippedMicrophone = QStringLiteral("onboardingSkippedMicrophone");
inline const QString onboardingSkippedAccessibility = QStringLiteral("onboardingSkippedAccessibility");
}  // namespace DefaultsKey

class UserDefaults : public QObject {
    Q_OBJECT

public:
    // Over the application's own settings (organisation and application name of the process).
    explicit UserDefaults(QObject* parent = nullptr);
    // Over a settings file of the caller's choosing (tests).
    explicit UserDefaults(std::unique_ptr<QSettings> settings, QObject* parent = nullptr);
    ~UserDefaults() override;

    bool boolValue(const QString& key, bool fallback) const;
    int intValue(const QString& key, int fallback) const;

    // Writes at once and then emits changed(key), also when the value stays the same.
    void setValue(const QString& key, const QVariant& value);

signals:
    void changed(const QString& key);

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace pelm

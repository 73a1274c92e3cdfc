#pragma once
// The few values the screens keep themselves ("hasSeenWelcome", the onboarding's step and skipped
// flags), stored in a QSettings file that outlasts the process. QSettings tells nobody about a change,
// and the window root must react when the onboarding ends or the settings screen replays it, so every
// write goes through this object, which announces each real change with `changed(key)`.
//
// One instance for the application, on the main thread; screens get it by reference.

#include <memory>

#include <QObject>
#include <QSettings>
#include <QString>

namespace pelm {

class UserDefaults : public QObject {
    Q_OBJECT

public:
    // The keys in use, with their defaults: false, 0, false, false, "".
    static inline const QString hasSeenWelcome = QStringLiteral("hasSeenWelcome");
    static inline const QString onboardingProgressStep = QStringLiteral("onboardingProgressStep");
    static inline const QString onboardingSkippedMicrophone = QStringLiteral("onboardingSkippedMicrophone");
    static inline const QString onboardingSkippedAccessibility =
        QStringLiteral("onboardingSkippedAccessibility");
    // The newest update version already put before the user (default: none, "").
    static inline const QString lastOfferedUpdateVersion = QStringLiteral("lastOfferedUpdateVersion");

    // The application's own settings file (QSettings with the organisation and application names).
    explicit UserDefaults(QObject* parent = nullptr);
    // Values kept in the INI file at `path` (tests, and a profile of its own).
    explicit UserDefaults(const QString& path, QObject* parent = nullptr);
    ~UserDefaults() override;

    // The stored value, or `fallback` when the key is missing or holds something else.
    bool boolean(const QString& key, bool fallback = false) const;
    int integer(const QString& key, int fallback = 0) const;
    QString text(const QString& key, const QString& fallback = {}) const;

    // Stores the value; `changed(key)` follows when it differs from what was stored.
    void setBoolean(const QString& key, bool value);
    void setInteger(const QString& key, int value);
    void setText(const QString& key, const QString& value);

signals:
    void changed(const QString& key);

private:
    void store(const QString& key, const QVariant& value);

    std::unique_ptr<QSettings> settings_;
};

}  // namespace pelm

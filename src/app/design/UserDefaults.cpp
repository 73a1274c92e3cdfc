/*
 * Keeps typed values in a QSettings store and announces changes. Each getter checks that the
 * stored value fits its type before trusting it, and the setters all pass through `store`, which
 * compares, writes, syncs and then signals.
 */
#include "app/design/UserDefaults.h"

namespace pelm {

UserDefaults::UserDefaults(QObject* parent) : QObject(parent), settings_(std::make_unique<QSettings>()) {}

UserDefaults::UserDefaults(const QString& path, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

bool UserDefaults::boolean(const QString& key, bool fallback) const {
    const QVariant value = settings_->value(key);
    // An INI file gives every value back as text: accept only what a Boolean was written as.
    const QString text = value.toString();
    // A stored "1" or "yes" therefore gives the fallback, although toBool alone would make it
    // true.
    if (value.typeId() == QMetaType::Bool || text == QLatin1String("true") ||
        text == QLatin1String("false")) {
        return value.toBool();
    }
    return fallback;
}

int UserDefaults::integer(const QString& key, int fallback) const {
    bool ok = false;
    // A missing key or text such as "abc" leaves `ok` false, while "3" read back from an INI file
    // converts to 3.
    const int value = settings_->value(key).toInt(&ok);
    return ok ? value : fallback;
}

QString UserDefaults::text(const QString& key, const QString& fallback) const {
    const QVariant value = settings_->value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

void UserDefaults::setBoolean(const QString& key, bool value) {
    store(key, value);
}

void UserDefaults::setInteger(const QString& key, int value) {
    store(key, value);
}

void UserDefaults::setText(const QString& key, const QString& value) {
    store(key, value);
}

void UserDefaults::store(const QString& key, const QVariant& value) {
    const QVariant before = settings_->value(key);
    // Compared as text because a Boolean may come back as "true". A key's first write counts as a
    // change, even when it equals the default.
    const bool same = before.isValid() && before.toString() == value.toString();
    settings_->setValue(key, value);
    settings_->sync();
    // Signalled last, so a listener that reads the key gets the new value.
    if (!same) {
        emit changed(key);
    }
}

}  // namespace pelm

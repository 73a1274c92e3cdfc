#include "app/design/UserDefaults.h"

namespace pelm {

UserDefaults::UserDefaults(QObject* parent) : UserDefaults(std::make_unique<QSettings>(), parent) {}

UserDefaults::UserDefaults(std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

UserDefaults::~UserDefaults() = default;

bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    const QVariant value = settings_->value(key);
    return value.isValid() ? value.toBool() : fallback;
}

int UserDefaults::intValue(const QString& key, int fallback) const {
    bool ok = false;
    const int value = settings_->value(key).toInt(&ok);
    return ok ? value : fallback;
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    settings_->setValue(key, value);
    settings_->sync();
    emit changed(key);
}

}  // namespace pelm

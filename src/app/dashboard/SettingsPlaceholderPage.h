#pragma once
// Stands in the Settings section until the settings screen is part of the dashboard.

#include <QWidget>

namespace pelm {

class SettingsPlaceholderPage : public QWidget {
    Q_OBJECT

public:
    explicit SettingsPlaceholderPage(QWidget* parent = nullptr);
};

}  // namespace pelm

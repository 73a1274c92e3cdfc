#pragma once
// "Privacy & History": whether dictations keep their audio, how much saved audio there is (as the page
// last measured it), and deleting it after a confirmation.

#include <cstdint>

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pelm {

class SettingsActions;
class UiController;

class PrivacySection : public QWidget {
    Q_OBJECT

public:
    PrivacySection(UiController& controller, SettingsActions& actions, QWidget* parent = nullptr);

    void setAudioStorageBytes(std::int64_t bytes);
    void refresh();

private:
    UiController& controller_;
    QCheckBox* saveAudio_;
    QLabel* size_;
    QPushButton* delete_;
};

}  // namespace pelm

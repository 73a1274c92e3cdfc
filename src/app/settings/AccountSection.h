#pragma once
// "Account": the signed-in e-mail with "Sign Out", or the prompt to sign in.

#include <QWidget>

class QLabel;

namespace pelm {

class SettingsActions;
class UiController;

class AccountSection : public QWidget {
    Q_OBJECT

public:
    AccountSection(UiController& controller, SettingsActions& actions, QWidget* parent = nullptr);

    void refresh();

private:
    UiController& controller_;
    QWidget* signedIn_;
    QWidget* signedOut_;
    QLabel* email_;
    QWidget* notKept_;
};

}  // namespace pelm

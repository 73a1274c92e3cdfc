#pragma once
// "Help & Advanced": replaying the onboarding and resetting every shortcut after a confirmation.

#include <QWidget>

namespace pelm {

class SettingsActions;
class UserDefaults;

class HelpSection : public QWidget {
    Q_OBJECT

public:
    HelpSection(UserDefaults& defaults, SettingsActions& actions, QWidget* parent = nullptr);
};

// Starts the onboarding again from its first step: the step first, then the flag that the window root
// watches (it replaces the dashboard, and this page with it, as soon as the flag turns false).
void replayOnboarding(UserDefaults& defaults);

}  // namespace pelm

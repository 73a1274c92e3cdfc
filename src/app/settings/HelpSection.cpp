/*
 * Offers two ways to start over: replaying the onboarding, done here by writing two user defaults,
 * and resetting the shortcuts, which is handed to the settings actions to confirm. The section
 * keeps no state; its buttons capture the defaults and the actions by reference, so both must
 * outlive it.
 */
#include "app/settings/HelpSection.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "app/design/UserDefaults.h"
#include "app/settings/SettingsActions.h"
#include "app/settings/SettingsWidgets.h"

namespace pelm {

void replayOnboarding(UserDefaults& defaults) {
    // The new onboarding can be built inside the second call, so the step must already be 0 by
    // then; in the other order it could still find the old step.
    defaults.setInteger(UserDefaults::onboardingProgressStep, 0);
    defaults.setBoolean(UserDefaults::hasSeenWelcome, false);
}

HelpSection::HelpSection(UserDefaults& defaults, SettingsActions& actions, QWidget* parent)
    : QWidget(parent) {
    SettingsGroup* group = SettingsGroup::fill(this, QStringLiteral("Help & Advanced"));

    auto* replay = new QPushButton(QStringLiteral("Replay onboarding"), this);
    replay->setObjectName(QStringLiteral("replayOnboarding"));
    replay->setIcon(symbolIcon(QStringLiteral("arrow.counterclockwise.circle"), PelmTheme::textPrimary()));
    tagSymbol(replay, QStringLiteral("arrow.counterclockwise.circle"));
    // The window root only hides the replaced page at first and deletes it from the event loop, so
    // this button is still alive when its handler returns.
    connect(replay, &QPushButton::clicked, this, [&defaults] { replayOnboarding(defaults); });
    auto* replayRow = new QHBoxLayout;
    replayRow->addWidget(replay);
    replayRow->addStretch(1);
    group->addRow(replayRow);
    group->addRow(makeCaption(
        QStringLiteral("Review permissions, transcription modes, and shortcut practice again."), this));

    auto* reset = makeDestructiveButton(QStringLiteral("Reset shortcuts to defaults"), this);
    reset->setObjectName(QStringLiteral("resetShortcuts"));
    connect(reset, &QPushButton::clicked, this, [&actions] { actions.confirmResetShortcuts(); });
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(reset);
    resetRow->addStretch(1);
    group->addRow(resetRow);
}

}  // namespace pelm

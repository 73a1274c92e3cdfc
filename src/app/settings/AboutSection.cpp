/*
 * Builds the group with the version, the automatic-check toggle and the button for a check now.
 * User actions go straight to the updater, and refresh brings the widgets back in line with it, at
 * construction and whenever the updater reports a change in whether it can check. The section
 * keeps only a reference, so the updater must outlive it.
 */
#include "app/settings/AboutSection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

#include "app/controller/UpdaterApi.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "app/settings/SettingsWidgets.h"

namespace pelm {

AboutSection::AboutSection(UpdaterApi& updater, const QString& versionText, QWidget* parent)
    : QWidget(parent), updater_(updater) {
    SettingsGroup* group = SettingsGroup::fill(this, QStringLiteral("About & Updates"));

    auto* version = makeText(versionText, TextStyle::body, PelmTheme::textSecondary(), this);
    version->setObjectName(QStringLiteral("appVersion"));
    version->setWordWrap(false);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    group->addRow(makeLabelledRow(QStringLiteral("Version"), version));

    automatic_ = makeToggle(QStringLiteral("Automatically check for updates"), this);
    automatic_->setObjectName(QStringLiteral("autoCheckToggle"));
    connect(automatic_, &QCheckBox::toggled, this,
            [this](bool on) { updater_.setAutomaticallyChecksForUpdates(on); });
    group->addRow(makeLabelledRow(QStringLiteral("Automatically check for updates"), automatic_));

    check_ = new QPushButton(QStringLiteral("Check for Updates…"), this);
    check_->setObjectName(QStringLiteral("checkForUpdates"));
    check_->setIcon(symbolIcon(QStringLiteral("arrow.down.circle"), PelmTheme::textPrimary()));
    tagSymbol(check_, QStringLiteral("arrow.down.circle"));
    connect(check_, &QPushButton::clicked, this, [this] { updater_.checkForUpdates(); });
    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(check_);
    checkRow->addStretch(1);
    group->addRow(checkRow);

    connect(&updater_, &UpdaterApi::canCheckForUpdatesChanged, this, &AboutSection::refresh);
    // Comes last, because refresh dereferences automatic_ and check_; it also gives both their
    // first state.
    refresh();
}

void AboutSection::refresh() {
    // setChecked emits toggled when the state changes, and the constructor's connection would then
    // write the value back to the updater as if the user had chosen it.
    const QSignalBlocker quiet(automatic_);
    automatic_->setChecked(updater_.automaticallyChecksForUpdates());
    check_->setEnabled(updater_.canCheckForUpdates());
}

}  // namespace pelm

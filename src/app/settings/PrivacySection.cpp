/*
 * Shows whether recordings are kept, how much space they take, and a button to delete them. The
 * switch follows the controller: a toggle launches a save, and the settings signal brings the
 * stored value back through refresh(). The size is separate, since it is not read here but handed
 * in through setAudioStorageBytes().
 */
#include "app/settings/PrivacySection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QSignalBlocker>

#include "app/controller/UiController.h"
#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/settings/SettingsActions.h"
#include "app/settings/SettingsWidgets.h"

namespace pelm {

PrivacySection::PrivacySection(UiController& controller, SettingsActions& actions, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    SettingsGroup* group = SettingsGroup::fill(this, QStringLiteral("Privacy & History"));

    saveAudio_ = makeToggle(QStringLiteral("Save audio recordings"), this);
    saveAudio_->setObjectName(QStringLiteral("saveAudioToggle"));
    connect(saveAudio_, &QCheckBox::toggled, this, [this](bool on) {
        launch(this, [&controller = controller_, on]() -> QCoro::Task<> {
            co_await controller.setSaveAudioRecordings(on);
        });
    });
    group->addRow(makeLabelledRow(QStringLiteral("Save audio recordings"), saveAudio_));
    group->addRow(makeCaption(
        QStringLiteral("Recordings stay in Pelm’s local app data and are never synced by this setting."),
        this));

    size_ = makeText({}, TextStyle::body, PelmTheme::textSecondary(), this);
    size_->setObjectName(QStringLiteral("savedAudioSize"));
    size_->setWordWrap(false);
    group->addRow(makeLabelledRow(QStringLiteral("Saved audio"), size_));

    delete_ = makeDestructiveButton(QStringLiteral("Delete saved audio"), this);
    delete_->setObjectName(QStringLiteral("deleteSavedAudio"));
    // Only asks for the confirmation; the deletion itself is up to the receiver of `actions`,
    // which must outlive this section.
    connect(delete_, &QPushButton::clicked, this, [&actions] { actions.confirmDeleteSavedAudio(); });
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addWidget(delete_);
    deleteRow->addStretch(1);
    group->addRow(deleteRow);

    connect(&controller_, &UiController::engineSettingsChanged, this, &PrivacySection::refresh);
    // Until a measured size is handed in, the row shows zero and the delete button stays disabled.
    setAudioStorageBytes(0);
    refresh();
}

void PrivacySection::setAudioStorageBytes(std::int64_t bytes) {
    // Decimal units, as file sizes are shown on the desktop ("4.1 kB"), in the user's number format.
    size_->setText(QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat));
    // With nothing saved there is nothing to delete: 0 disables the button, 1 byte enables it.
    delete_->setEnabled(bytes > 0);
}

void PrivacySection::refresh() {
    // setChecked() would otherwise emit `toggled` and save the value that was just read.
    const QSignalBlocker quiet(saveAudio_);
    saveAudio_->setChecked(controller_.engineSettings().saveAudioRecordings);
}

}  // namespace pelm

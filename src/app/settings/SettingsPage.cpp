/*
 * Puts the settings sections into one scrolling column and does for them what needs the whole
 * page. The sections get the page as their SettingsActions, so a click in one of them comes back
 * here and opens a sheet or a confirmation, whose accept handler then launches the work on the
 * controller. The page also measures the saved audio each time it is shown and passes the size to
 * the privacy section. Work that outlives a call holds the page through a guarded pointer, and a
 * counter tells a current measurement from an outdated one.
 */
#include "app/settings/SettingsPage.h"

#include <QDialog>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/controller/UiController.h"
#include "app/design/AccessibleNames.h"
#include "app/design/ConfirmDialog.h"
#include "app/design/Launch.h"
#include "app/design/Sheet.h"
#include "app/settings/AboutSection.h"
#include "app/settings/AccountSection.h"
#include "app/settings/HelpSection.h"
#include "app/settings/OutputSection.h"
#include "app/settings/OwnKeySection.h"
#include "app/settings/PrivacySection.h"
#include "app/settings/ReadinessSection.h"
#include "app/settings/SettingsRules.h"
#include "app/settings/ShortcutsSection.h"
#include "app/settings/TranscriptionSection.h"

namespace pelm {

SettingsPage::SettingsPage(UiController& controller, UpdaterApi& updater, UserDefaults& defaults,
                           SettingsHooks hooks, QWidget* parent)
    : PelmPageBackground(parent), controller_(controller), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("settingsPage"));
    setWindowTitle(QStringLiteral("Pelm — Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    nameScrollArea(*scroll_, QStringLiteral("Settings"));
    // The page gradient shows through the form. No style sheet here: one would hand every control below
    // the application's palette, and a dark desktop theme would leak into the light page.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    // Has no parent yet; setWidget() below makes the scroll area its owner.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    content->setAutoFillBackground(false);
    sections_ = new QVBoxLayout(content);
    sections_->setSpacing(24);
    sections_->addWidget(new ReadinessSection(controller_, *this, content));
    sections_->addWidget(new AccountSection(controller_, *this, content));
    // The own-key section is not added to this column. It is created without a parent and handed
    // to the transcription section.
    sections_->addWidget(
        new TranscriptionSection(controller_, *this, new OwnKeySection(controller_, *this), content));
    sections_->addWidget(new OutputSection(controller_, content));
    sections_->addWidget(new ShortcutsSection(controller_, hooks_, content));
    privacy_ = new PrivacySection(controller_, *this, content);
    sections_->addWidget(privacy_);
    sections_->addWidget(new AboutSection(
        updater, hooks_.versionText.isEmpty() ? builtAppVersionString() : hooks_.versionText, content));
    sections_->addWidget(new HelpSection(defaults, *this, content));
    sections_->addStretch(1);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on
    layout->addWidget(scroll_);
    // Sets a first margin from the current width; resizeEvent() corrects it whenever the width
    // changes.
    applyMargin();
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::openSignIn() {
    openSheet(signInSheet_, hooks_.signInSheet, this);
}

void SettingsPage::confirmResetShortcuts() {
    openConfirmDialog(
        this,
        {QStringLiteral("Reset every shortcut?"), QStringLiteral("Reset Shortcuts"),
         QStringLiteral("This restores the safe Right Alt push-to-talk shortcut and default timing.")},
        [&controller = controller_, page = QPointer<SettingsPage>(this)] {
            launch(page, [&controller]() -> QCoro::Task<> { co_await controller.resetBindings(); });
        });
}

// After the deletion the size is measured again instead of being set to zero, so the page shows
// what is really left. The page may be gone by then, which is why it is checked after the waits,
// while the deletion itself does not depend on it.
void SettingsPage::confirmDeleteSavedAudio() {
    openConfirmDialog(this,
                      {QStringLiteral("Delete all saved audio?"), QStringLiteral("Delete Saved Audio"),
                       QStringLiteral("Transcripts remain in History. This cannot be undone.")},
                      [&controller = controller_, page = QPointer<SettingsPage>(this)] {
                          launch(page, [&controller, page]() -> QCoro::Task<> {
                              co_await controller.clearSavedAudio();
                              const std::int64_t bytes = co_await controller.audioStorageBytes();
                              if (page) {
                                  page->setAudioStorageBytes(bytes);
                              }
                          });
                      });
}

// The model is kept in modelPendingDeletion_ while the dialog is open. Accepting takes a copy and
// clears it; the second handler only clears it, so no model stays marked after the dialog.
void SettingsPage::confirmRemoveModel(const WhisperModel& model) {
    modelPendingDeletion_ = model;
    const QString name =
        modelPendingDeletion_ ? modelPendingDeletion_->displayName : QStringLiteral("this model");
    openConfirmDialog(
        this,
        {QStringLiteral("Remove ") + name + QLatin1Char('?'), QStringLiteral("Remove Model"),
         QStringLiteral("You can download it again later.")},
        [&controller = controller_, page = QPointer<SettingsPage>(this)] {
            if (!page || !page->modelPendingDeletion_) {
                return;
            }
            // The coroutine gets its own copy of the model, because the member is reset right
            // after the launch, possibly while the deletion is still running.
            launch(page, [&controller, model = *page->modelPendingDeletion_]() -> QCoro::Task<> {
                co_await controller.deleteModel(model);
            });
            page->modelPendingDeletion_.reset();
        },
        [page = QPointer<SettingsPage>(this)] {
            if (page) {
                page->modelPendingDeletion_.reset();
            }
        });
}

void SettingsPage::showEvent(QShowEvent* event) {
    PelmPageBackground::showEvent(event);
    measureSavedAudio();
}

void SettingsPage::hideEvent(QHideEvent* event) {
    PelmPageBackground::hideEvent(event);
    // Makes a measurement that is still running outdated, so its result is dropped.
    ++appearance_;
}

void SettingsPage::resizeEvent(QResizeEvent* event) {
    PelmPageBackground::resizeEvent(event);
    applyMargin();
}

// Each measurement remembers the counter value it started with. If it starts as number 5 and the
// page is hidden, the counter becomes 6; showing the page again starts number 7. The late result
// of number 5 no longer matches and is ignored, so it cannot overwrite the newer one.
void SettingsPage::measureSavedAudio() {
    const int appearance = ++appearance_;
    launch(this,
           [&controller = controller_, page = QPointer<SettingsPage>(this), appearance]() -> QCoro::Task<> {
               const std::int64_t bytes = co_await controller.audioStorageBytes();
               // The page is tested first, since its counter can only be read while it exists.
               if (page && page->appearance_ == appearance) {
                   page->setAudioStorageBytes(bytes);
               }
           });
}

void SettingsPage::setAudioStorageBytes(std::int64_t bytes) {
    audioStorageBytes_ = bytes;
    privacy_->setAudioStorageBytes(bytes);
}

// The side margins depend on the page's width, so they are worked out anew on every resize; 24
// above and 32 below are fixed.
void SettingsPage::applyMargin() {
    margin_ = settingsHorizontalMargin(width());
    sections_->setContentsMargins(margin_, 24, margin_, 32);
}

}  // namespace pelm

#pragma once
// A settings page over the fake controller and updater, with its user defaults in a throw-away file, a
// sign-in sheet that is a plain dialog and recorders the test drives, shown offscreen at a desktop size.

#include <memory>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/controller/fake/FakeUiController.h"
#include "app/controller/fake/FakeUpdater.h"
#include "app/design/ConfirmDialog.h"
#include "app/design/UserDefaults.h"
#include "app/settings/SettingsPage.h"

namespace pelm::testing {

// A recorder stand-in: a button named "recorder-<n>" whose capture() the test calls.
class FakeRecorder : public QPushButton {
public:
    FakeRecorder(ShortcutCaptureMode mode, ShortcutCaptured captured, QWidget* parent)
        : QPushButton(QStringLiteral("Change shortcut"), parent)
        , mode(mode)
        , captured_(std::move(captured)) {}
    void capture(std::uint16_t keycode, std::uint64_t flags) { captured_(keycode, flags); }
    ShortcutCaptureMode mode;

private:
    ShortcutCaptured captured_;
};

class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        settingsFile_ = dir_.filePath(QStringLiteral("defaults.ini"));
        defaults_ = std::make_unique<UserDefaults>(settingsFile_);
        fake.setIsSignedIn(true);
        fake.setSignedInEmail(QStringLiteral("ada@example.com"));
        fake.setMicPermissionGranted(true);
        fake.setAccessibilityGranted(true);
    }
    void TearDown() override {
        fake.releaseCalls();
        page.reset();
        settle();
    }

    SettingsHooks hooks() {
        SettingsHooks made;
        made.signInSheet = [](QWidget* parent) {
            auto* sheet = new QDialog(parent);
            sheet->setObjectName(QStringLiteral("signInSheet"));
            return sheet;
        };
        if (fakeRecorders) {
            made.recorder = [](ShortcutCaptureMode mode, ShortcutCaptured captured,
                               QWidget* parent) -> QWidget* {
                return new FakeRecorder(mode, std::move(captured), parent);
            };
        }
        made.versionText = QStringLiteral("1.4 (57)");
        return made;
    }

    SettingsPage& show(int width = 1100) {
        page = std::make_unique<SettingsPage>(fake, updater, *defaults_, hooks());
        page->resize(width, 900);
        page->show();
        settle();
        fake.clearCalls();  // the size measurement of the first appearance
        return *page;
    }

    // Runs posted events, deferred deletions included (rows and dialogs go through deleteLater).
    static void settle() {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        return page->findChild<T*>(name);
    }
    template <typename T = QWidget>
    QList<T*> visible(const QString& name) const {
        QList<T*> shown;
        for (T* widget : page->findChildren<T*>(name)) {
            if (widget->isVisibleTo(page.get())) {
                shown.append(widget);
            }
        }
        return shown;
    }
    template <typename T = QWidget>
    T* one(const QString& name) const {
        const QList<T*> shown = visible<T>(name);
        EXPECT_EQ(shown.size(), 1) << name.toStdString();
        return shown.value(0);
    }
    void click(const QString& name) const {
        QAbstractButton* button = one<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
        settle();
    }

    QMessageBox* openDialog() const {
        return page->findChild<QMessageBox*>(QString::fromLatin1(kConfirmDialogName));
    }
    // Presses the dialog's destructive button (true) or Cancel (false).
    void answerDialog(bool confirm) const {
        QMessageBox* box = openDialog();
        ASSERT_NE(box, nullptr);
        box->findChild<QPushButton*>(QString::fromLatin1(confirm ? kConfirmButtonName : kCancelButtonName))
            ->click();
        settle();
        EXPECT_EQ(openDialog(), nullptr);
    }

    const QString& settingsFile() const { return settingsFile_; }
    UserDefaults& defaults() { return *defaults_; }

    FakeUiController fake;
    FakeUpdater updater;
    // False: the page records with its own `KeyRecorder`s.
    bool fakeRecorders = true;
    std::unique_ptr<SettingsPage> page;

private:
    QTemporaryDir dir_;
    QString settingsFile_;
    std::unique_ptr<UserDefaults> defaults_;
};

}  // namespace pelm::testing

#pragma once
// What the dashboard's page tests share: the fake controller in a ready state, a fake audio player,
// history entries, and finding widgets by object name.

#include <chrono>
#include <optional>

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/controller/fake/FakeUiController.h"
#include "app/controller/fake/FakeUpdater.h"
#include "app/design/UserDefaults.h"
#include "platform/fake/FakeAudioPlayer.h"
#include "storage/HistoryEntry.h"
#include "support/ScopedEnvironment.h"

namespace pelm::testing {

// Signed in, both permissions granted, cloud mode: every readiness check passes.
inline void makeReady(FakeUiController& controller) {
    controller.setIsSignedIn(true);
    controller.setMicPermissionGranted(true);
    controller.setAccessibilityGranted(true);
}

inline HistoryEntry historyEntry(
    const QString& text, const QString& source = QStringLiteral("ptt"),
    std::optional<QString> app = std::nullopt, bool audio = false,
    std::chrono::system_clock::time_point at = std::chrono::system_clock::now()) {
    HistoryEntry entry;
    entry.id = QUuid::createUuid();
    entry.text = text;
    entry.source = source;
    entry.appName = std::move(app);
    if (audio) {
        entry.audioFilename = recordingFilename(entry.id);
    }
    entry.createdAt = historyTime(at);
    return entry;
}

// What the window's Settings page needs besides the controller: an updater and user defaults in a
// throw-away file.
struct SettingsPageNeeds {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    FakeUpdater updater;
};

// Runs the deletions that deleteLater() asked for.
inline void runDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <typename T = QWidget>
T* child(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no child named " << name;
    return found;
}

}  // namespace pelm::testing

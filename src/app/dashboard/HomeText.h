#pragma once
// What the Home screen shows, as pure functions of the controller's state and the clock.

#include <chrono>
#include <cstdint>

#include <QColor>
#include <QList>
#include <QString>

#include "app/controller/PelmSetupIssue.h"
#include "app/controller/SessionUIState.h"
#include "storage/EngineMode.h"
#include "storage/HistoryEntry.h"

namespace pelm::home {

// "Good morning" below hour 12, "Good afternoon" to 17, "Good evening" from 18.
QString greeting(int hour);

// What readiness depends on.
struct ReadinessView {
    bool micPermissionGranted = false;
    bool engineReady = false;
    bool accessibilityGranted = false;
    SessionUIState state;
    QString interimText;
};

// The hero's text, symbol and detail: the first of microphone, engine, Accessibility, then the state.
struct StatusLine {
    QString text;
    QString symbol;
    QString detail;
};
StatusLine status(const ReadinessView& view);

// One step fewer than status(): a missing Accessibility shows in the colour of the state.
QColor statusColor(const ReadinessView& view);

// "Ready in every app on your computer." when all three are granted, else the finish-setup line.
QString subtitle(const ReadinessView& view);

// The words of one text: pieces between white-space characters, empty ones dropped.
std::int64_t countWords(const QString& text);
std::int64_t totalWords(const QList<HistoryEntry>& history);

// Below 1000 the number; from 1000 "%.1fk" of thousands, with a point whatever the locale.
QString formattedWordCount(std::int64_t words);

// One minute per 40 words: "Nm" under an hour, then "Hh Mm".
QString estimatedTimeSaved(std::int64_t words);

// "1 setup item remaining", "2 setup items remaining".
QString setupHeadline(qsizetype issues);

// "•" + blank + title + ": " + detail.
QString setupLine(const PelmSetupIssue& issue);

// The banner's "Open Settings" button: some issue needs the settings (engine, account, credentials).
bool needsSettings(const QList<PelmSetupIssue>& issues);

// The hands-free button: stop while a dictation is under way, else start.
enum class HandsFreeAction { start, stop };
HandsFreeAction handsFreeAction(const SessionUIState& state);
QString handsFreeTitle(HandsFreeAction action);

// The engine badge: "On-device" with "lock.laptopcomputer" in mode local, else "Pelm Cloud" with "cloud".
struct Badge {
    QString text;
    QString symbol;
};
Badge engineBadge(EngineMode mode);

// How long ago `then` was, as the recent-dictation card shows it: "just now", "5 min ago", "3 hr ago",
// "1 day ago", "4 days ago". A moment in the future reads "just now".
QString relativeTime(HistoryTime then, HistoryTime now);

}  // namespace pelm::home

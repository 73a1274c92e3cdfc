/*
 * Turns readiness, session state, history and word counts into the strings, symbol names and
 * colours of the Home screen. Nothing is stored between calls, so they can come in any order. One
 * readiness view feeds the hero's text, its colour and the page subtitle, but each tests the flags
 * for itself, so a new precondition has to be added in all three. The history is reduced to one
 * word total, from which both the shortened count and the time saved are derived.
 */
#include "app/dashboard/HomeText.h"

#include "app/design/PelmTheme.h"

namespace pelm::home {

// The hour isn't range-checked: the tests run upward, so -1 would read as morning and 24 as
// evening.
QString greeting(int hour) {
    if (hour < 12) {
        return QStringLiteral("Good morning");
    }
    if (hour < 18) {
        return QStringLiteral("Good afternoon");
    }
    return QStringLiteral("Good evening");
}

// A missing permission or engine hides the session state. With the microphone granted and the
// engine not ready, even a state of error gives "Transcription setup needed", and its message
// isn't shown.
StatusLine status(const ReadinessView& view) {
    if (!view.micPermissionGranted) {
        return {QStringLiteral("Microphone access needed"), QStringLiteral("mic.slash"),
                QStringLiteral("Enable microphone access below before starting your first dictation.")};
    }
    if (!view.engineReady) {
        return {QStringLiteral("Transcription setup needed"), QStringLiteral("gear.badge.xmark"),
                QStringLiteral("Open Settings to finish configuring the selected transcription mode.")};
    }
    if (!view.accessibilityGranted) {
        return {QStringLiteral("Ready inside Pelm only"), QStringLiteral("exclamationmark.shield"),
                QStringLiteral("Enable Accessibility to use the shortcut and paste into every app.")};
    }
    // There is no default label, so a compiler with switch warnings on can point out a kind added
    // later. Idle leaves the switch for the ready text below.
    switch (view.state.kind()) {
        case SessionUIState::Kind::preparing:
            return {QStringLiteral("Starting\u2026"), QStringLiteral("hourglass"),
                    QStringLiteral("Opening the microphone\u2026")};
        case SessionUIState::Kind::recording:
            return {QStringLiteral("Listening"), QStringLiteral("waveform"),
                    view.interimText.isEmpty() ? QStringLiteral("Speak naturally\u2014Pelm is listening.")
                                               : view.interimText};
        case SessionUIState::Kind::finalizing:
            return {QStringLiteral("Finishing your transcript"), QStringLiteral("sparkles"),
                    QStringLiteral("Pelm is polishing and placing your words.")};
        case SessionUIState::Kind::error:
            return {view.state.message(), QStringLiteral("exclamationmark"),
                    QStringLiteral("Review the setup action below, then try again.")};
        case SessionUIState::Kind::idle:
            break;
    }
    return {QStringLiteral("Ready to dictate"), QStringLiteral("checkmark"),
            QStringLiteral("Use push-to-talk anywhere, or start a hands-free session here.")};
}

QColor statusColor(const ReadinessView& view) {
    // With only Accessibility missing, an idle view gets the success colour here while status()
    // says "Ready inside Pelm only".
    if (!view.micPermissionGranted || !view.engineReady) {
        return PelmTheme::warning();
    }
    switch (view.state.kind()) {
        case SessionUIState::Kind::preparing:
        case SessionUIState::Kind::finalizing:
            return PelmTheme::warning();
        case SessionUIState::Kind::recording:
        case SessionUIState::Kind::error:
            return PelmTheme::error();
        case SessionUIState::Kind::idle:
            break;
    }
    return PelmTheme::success();
}

// Looks at the flags alone, so the line stays the same through a recording or an error.
QString subtitle(const ReadinessView& view) {
    if (view.micPermissionGranted && view.engineReady && view.accessibilityGranted) {
        return QStringLiteral("Ready in every app on your computer.");
    }
    return QStringLiteral("Finish setup to start dictating reliably.");
}

// A word is counted at its first character, when a non-space follows a space or the start of the
// text. "  hello,  world " gives 2, and "a - b" gives 3 because a lone dash counts too. Empty or
// blank text gives 0.
std::int64_t countWords(const QString& text) {
    std::int64_t words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord) {
            ++words;
        }
        inWord = !space;
    }
    return words;
}

// Rescans every text in full, so the cost grows with the whole history and the sum is worth
// keeping until the history changes.
std::int64_t totalWords(const QList<HistoryEntry>& history) {
    std::int64_t total = 0;
    for (const auto& entry : history) {
        total += countWords(entry.text);
    }
    return total;
}

QString formattedWordCount(std::int64_t words) {
    // 999 stays "999", 1000 becomes "1.0k" and 12345 becomes "12.3k". There is no larger unit:
    // 1500000 gives "1500.0k".
    if (words < 1000) {
        return QString::number(words);
    }
    // asprintf formats in the C locale: a point, never a comma.
    return QString::asprintf("%.1fk", static_cast<double>(words) / 1000.0);
}

QString estimatedTimeSaved(std::int64_t words) {
    // Integer division drops the part minute: 39 words give "0m", 2400 give 60 minutes and so "1h
    // 0m", 5000 give 125 and so "2h 5m".
    const std::int64_t minutes = words / 40;
    if (minutes < 60) {
        return QStringLiteral("%1m").arg(minutes);
    }
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
}

QString setupHeadline(qsizetype issues) {
    return QStringLiteral("%1 setup %2 remaining")
        .arg(issues)
        .arg(issues == 1 ? QStringLiteral("item") : QStringLiteral("items"));
}

QString setupLine(const PelmSetupIssue& issue) {
    // Both values go into one arg() call, which fills the places in a single pass. With two
    // chained calls, a title that contains "%2" would have the detail put inside it.
    return QStringLiteral("\u2022 %1: %2").arg(issue.title, issue.detail);
}

// An empty list and the kinds not named here give false, so a new kind that is resolved in
// Settings has to be added to this test.
bool needsSettings(const QList<PelmSetupIssue>& issues) {
    for (const auto& issue : issues) {
        if (issue.kind == PelmSetupIssue::Kind::engine || issue.kind == PelmSetupIssue::Kind::account ||
            issue.kind == PelmSetupIssue::Kind::credentials) {
            return true;
        }
    }
    return false;
}

HandsFreeAction handsFreeAction(const SessionUIState& state) {
    switch (state.kind()) {
        case SessionUIState::Kind::preparing:
        case SessionUIState::Kind::recording:
        case SessionUIState::Kind::finalizing:
            return HandsFreeAction::stop;
        // An error counts as not running, so the button offers a new start after a failure.
        case SessionUIState::Kind::idle:
        case SessionUIState::Kind::error:
            break;
    }
    return HandsFreeAction::start;
}

QString handsFreeTitle(HandsFreeAction action) {
    return action == HandsFreeAction::stop ? QStringLiteral("Stop dictation")
                                           : QStringLiteral("Start hands-free");
}

Badge engineBadge(EngineMode mode) {
    if (mode == EngineMode::local) {
        return {QStringLiteral("On-device"), QStringLiteral("lock.laptopcomputer")};
    }
    return {QStringLiteral("Pelm Cloud"), QStringLiteral("cloud")};
}

QString relativeTime(HistoryTime then, HistoryTime now) {
    using namespace std::chrono;
    // The cast cuts toward zero: 59 seconds give 0 and 119 seconds give 1. A `then` later than
    // `now` gives zero or a negative count, which the first test catches.
    const auto elapsed = duration_cast<minutes>(now - then).count();
    if (elapsed < 1) {
        return QStringLiteral("just now");
    }
    if (elapsed < 60) {
        return QStringLiteral("%1 min ago").arg(elapsed);
    }
    const auto hours = elapsed / 60;
    if (hours < 24) {
        return QStringLiteral("%1 hr ago").arg(hours);
    }
    // Days are full spans of 24 hours, not calendar days: 47 hours read "1 day ago", and a
    // dictation from yesterday evening can still read "10 hr ago".
    const auto days = hours / 24;
    return days == 1 ? QStringLiteral("1 day ago") : QStringLiteral("%1 days ago").arg(days);
}

}  // namespace pelm::home

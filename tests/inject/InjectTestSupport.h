#pragma once
// A fake desktop for the injection tests, and running a coroutine while a manual clock moves on.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoroTask>
#include <unistd.h>

#include "core/Clock.h"
#include "inject/FakeOwnWindowText.h"
#include "inject/FocusSnapshot.h"
#include "inject/InjectionDesktop.h"
#include "platform/fake/FakeAccessibleText.h"
#include "platform/fake/FakeClipboard.h"
#include "platform/fake/FakeDesktopWindows.h"
#include "platform/fake/FakeSyntheticKeys.h"

namespace pelm::testing {

using namespace std::chrono_literals;

inline constexpr std::int32_t targetPid = 4242;

struct FakeDesktop {
    ManualClock clock;
    FakeDesktopWindows windows;
    FakeAccessibleText accessibility;
    FakeSyntheticKeys keys;
    FakeClipboard clipboard;
    FakeOwnWindowText ownWindow;

    FakeDesktop() { windows.withWindows.insert(targetPid); }

    UserActions userActions;

    InjectionDesktop desktop() {
        return InjectionDesktop{clock, windows, accessibility, keys, clipboard, userActions};
    }

    // A snapshot of the target application, with a text element when `supportsText`.
    static FocusSnapshot targetSnapshot(bool supportsText = true) {
        return applicationSnapshot(QStringLiteral("editor"), supportsText);
    }

    // A snapshot of the target application whose window class is `windowClass`, its focus in a toolkit's
    // text widget (Ctrl+V pastes there).
    static FocusSnapshot applicationSnapshot(const QString& windowClass, bool supportsText) {
        return FocusSnapshot(AccessibleElement{QStringLiteral(":1.7"), QStringLiteral("/field")}, targetPid,
                             windowClass, windowClass, supportsText, QDateTime::currentDateTimeUtc(),
                             TerminalPaste::notATerminal, true);
    }

    // A snapshot of an editor that draws its own text (Emacs, gvim): its focused element is no editable
    // text, and its Ctrl+V may be a command.
    static FocusSnapshot ownTextEditorSnapshot() {
        return FocusSnapshot(AccessibleElement{QStringLiteral(":1.8"), QStringLiteral("/drawing")}, targetPid,
                             QStringLiteral("Emacs"), QStringLiteral("Emacs"), false,
                             QDateTime::currentDateTimeUtc());
    }

    // A snapshot of our own window, in front with a window of its own, its focused element taking text.
    FocusSnapshot ownWindowSnapshot() {
        const auto ownPid = static_cast<std::int32_t>(::getpid());
        windows.withWindows.insert(ownPid);
        windows.front = FrontApplication{ownPid, QStringLiteral("pelm"), QStringLiteral("pelm")};
        return FocusSnapshot(AccessibleElement{QStringLiteral(":1.2"), QStringLiteral("/own")}, ownPid,
                             QStringLiteral("pelm"), QStringLiteral("pelm"), true,
                             QDateTime::currentDateTimeUtc());
    }
};

// Runs `task` to its end, moving `clock` on by `step` whenever it waits. Rethrows the task's exception.
template <typename T>
T driveTask(ManualClock& clock, QCoro::Task<T> task, Clock::Duration step = 1ms,
            Clock::Duration limit = std::chrono::minutes(1)) {
    struct State {
        bool finished = false;
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> task, std::shared_ptr<State> state) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                state->result.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finished = true;
    }(std::move(task), state);
    const Clock::TimePoint end = clock.now() + limit;
    while (!state->finished && clock.now() < end) {
        clock.advance(step);
    }
    if (!state->finished) {
        throw std::runtime_error("the task did not finish within the test's time");
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state->result);
    }
}

// The text of what `task` threw, or "no error".
template <typename T>
QString failureOf(ManualClock& clock, QCoro::Task<T> task) {
    try {
        driveTask(clock, std::move(task));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("no error");
}

}  // namespace pelm::testing

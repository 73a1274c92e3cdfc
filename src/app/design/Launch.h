#pragma once
// launch(guard, work): starts `work()`, a callable that returns QCoro::Task<>, as a fire-and-forget task
// of a screen. It is how a screen calls an awaited controller operation from a click.
//
// - The callable is moved into the task's own frame, so its captures live as long as the task (a
//   capturing lambda coroutine run directly would lose its captures when the lambda is destroyed).
// - Nothing starts when `guard` (the widget that asks) is already gone. The work must still re-check a
//   QPointer to any widget after each of its own co_awaits: the page may be deleted meanwhile.
// - An exception never escapes: it is logged on "com.pelm.app.Screens" and the task ends.
// - Like every QCoro task, the work runs synchronously up to its first suspension.

#include <exception>
#include <utility>

#include <QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include "core/Logging.h"

Q_DECLARE_LOGGING_CATEGORY(lcScreens)

namespace pelm {

namespace detail {

template <typename Work>
QCoro::Task<> runLaunched(QPointer<QObject> guard, Work work) {
    if (guard.isNull()) {
        co_return;
    }
    try {
        co_await work();
    } catch (...) {
        qCWarning(lcScreens) << "a screen task failed:" << describeException(std::current_exception());
    }
}

}  // namespace detail

template <typename Work>
void launch(QObject* guard, Work work) {
    detail::runLaunched(QPointer<QObject>(guard), std::move(work));
}

}  // namespace pelm

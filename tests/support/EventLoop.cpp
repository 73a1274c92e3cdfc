/*
 * Runs Qt's event loop from a test, either by polling a condition or for a fixed time.
 */
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace pelm::testing {

void runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is checked before the limit, so one that already holds returns at once,
    // without processing events.
    while (!condition()) {
        if (std::chrono::milliseconds(elapsed.elapsed()) > limit) {
            throw WaitTimedOut("the awaited condition did not hold within the test's limit");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
}

void runFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace pelm::testing

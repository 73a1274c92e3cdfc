#pragma once
// SIGTERM, SIGINT and SIGHUP as a Qt signal on the main thread, so that a session ending or a kill runs the
// same bounded shutdown as the menu's "Quit Pelm" instead of tearing the process down under running work.
// The handler only writes a byte to a pipe; the notifier reads it on the event loop. It also arms an
// ExitWatchdog, which needs no event loop: once a signal came, the process ends by it when the main thread
// stands still for `stallLimit` (the shutdown is bounded only while the main thread turns). One per
// process: the handlers are process-wide, and the destructor puts the default ones back.

#include <chrono>
#include <memory>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "app/shell/ExitWatchdog.h"

namespace pelm {

class QuitSignals final : public QObject {
    Q_OBJECT

public:
    // Longer than the main thread stands still in any shutdown that works (the keyboard tap's stop waits
    // two seconds for an X server before it cuts the connection), well below what a session manager waits.
    static constexpr std::chrono::seconds kStallLimit{8};

    explicit QuitSignals(std::chrono::milliseconds stallLimit = kStallLimit, QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

signals:
    // The number of the signal that arrived.
    void quitRequested(int signalNumber);

private:
    void drain();

    int readEnd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<ExitWatchdog> watchdog_;
    QTimer beats_;  // the main thread's beat for the watchdog, once a signal came
};

}  // namespace pelm

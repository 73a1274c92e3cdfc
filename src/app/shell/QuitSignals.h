#pragma once
// SIGTERM, SIGINT and SIGHUP as a Qt signal on the main thread, so that a session ending or a kill runs the
// same bounded shutdown as the menu's "Quit Pelm" instead of tearing the process down under running work.
// The handler only writes a byte to a pipe; the notifier reads it on the event loop. One per process: the
// handlers are process-wide, and the destructor puts the default ones back.

#include <memory>

#include <QObject>
#include <QSocketNotifier>

namespace pelm {

class QuitSignals final : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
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
};

}  // namespace pelm

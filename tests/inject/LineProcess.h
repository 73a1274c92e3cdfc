#pragma once
// The desktop tests' other applications run in processes of their own and are spoken to in lines: the test
// writes commands to a program's standard input and hears each line it writes back. Closing the input asks
// the program to quit.

#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <unistd.h>

namespace pelm::testing {

// The test's side: starts `program`, hands each line it writes (without the line end) to `onLine` from the
// event loop, and on destruction closes its input and waits for it to quit (killing it after 3 s).
class LineProcess {
public:
    LineProcess(const QString& program, const QStringList& arguments,
                std::function<void(const QString&)> onLine) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this, onLine = std::move(onLine)] {
            while (process_.canReadLine()) {
                onLine(QString::fromUtf8(process_.readLine()).chopped(1));
            }
        });
        process_.start(program, arguments);
    }

    ~LineProcess() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    // The program's process, 0 while it does not run.
    qint64 pid() const { return process_.processId(); }

    // Written at once, so that the program gets it also while the test holds its event loop back.
    void writeLine(const QString& line) {
        process_.write((line + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten();
    }

private:
    QProcess process_;
};

// The program's side: calls `command` with each line read from standard input, from the event loop, and
// quits the application when the input ends. Keep the returned notifier for as long as commands may come.
inline std::unique_ptr<QSocketNotifier> readCommandLines(std::function<void(const QString&)> command) {
    auto input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(input.get(), &QSocketNotifier::activated,
                     [command = std::move(command), pending = QByteArray()]() mutable {
                         char buffer[4096];
                         const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
                         if (count <= 0) {
                             QCoreApplication::quit();
                             return;
                         }
                         pending.append(buffer, count);
                         for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                             command(QString::fromUtf8(pending.left(end)));
                             pending.remove(0, end + 1);
                         }
                     });
    return input;
}

}  // namespace pelm::testing

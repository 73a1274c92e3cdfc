#pragma once
// Records what the code under test logs through Qt's logging, for tests that check that a failure
// was logged (or that a secret never was).

#include <mutex>
#include <vector>

#include <QString>
#include <QtGlobal>

namespace pelm::testing {

struct LoggedMessage {
    QtMsgType type;
    QString category;
    QString text;
};

// While alive, every message of every category (debug included) is recorded instead of printed.
// One at a time per process.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LoggedMessage> messages() const;
    // Whether any message of `category` contains `fragment`.
    bool contains(const QString& category, const QString& fragment) const;
    // Whether any message at all contains `fragment`.
    bool anyContains(const QString& fragment) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);
    QtMessageHandler previous_;
};

}  // namespace pelm::testing

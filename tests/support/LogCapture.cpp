/*
 * Swaps Qt's message handler for one that appends to a process-wide list, and puts the previous
 * handler back at the end. One mutex guards the list, since messages can come from any thread; the
 * searches run on a copy taken under it, so logging can go on meanwhile.
 */
#include "support/LogCapture.h"

#include <QLoggingCategory>

namespace pelm::testing {
namespace {

// The message handler is a plain function, so the capture it feeds is necessarily process-wide.
std::mutex captureMutex;
std::vector<LoggedMessage>* activeCapture = nullptr;

}  // namespace

LogCapture::LogCapture() {
    std::lock_guard lock(captureMutex);
    static std::vector<LoggedMessage> storage;
    // The storage outlives each capture, so an earlier one's messages have to be cleared first.
    storage.clear();
    activeCapture = &storage;
    previous_ = qInstallMessageHandler(&LogCapture::handle);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules(QString());
    std::lock_guard lock(captureMutex);
    activeCapture = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard lock(captureMutex);
    // A message still on its way when the capture ends finds no list and is dropped.
    if (activeCapture != nullptr) {
        activeCapture->push_back({type, QString::fromUtf8(context.category), text});
    }
}

std::vector<LoggedMessage> LogCapture::messages() const {
    std::lock_guard lock(captureMutex);
    return activeCapture != nullptr ? *activeCapture : std::vector<LoggedMessage>{};
}

bool LogCapture::contains(const QString& category, const QString& fragment) const {
    for (const auto& message : messages()) {
        if (message.category == category && message.text.contains(fragment)) {
            return true;
        }
    }
    return false;
}

bool LogCapture::anyContains(const QString& fragment) const {
    for (const auto& message : messages()) {
        if (message.text.contains(fragment)) {
            return true;
        }
    }
    return false;
}

}  // namespace pelm::testing

/*
 * Answers whether keys can be watched and synthesized by trying to open a keyboard connection on a
 * worker thread, and switches desktop accessibility on with one session bus call. Both are
 * coroutines that report failure as false and log the cause.
 */
#include "platform/linux/LinuxInputAccess.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include "core/Logging.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {

PELM_LOGGING_CATEGORY(lcInputAccess, PELM_SUBSYSTEM_LIBRARY, "InputAccess")

namespace {

// A bus call that hangs must not keep the permission screen waiting.
constexpr int accessibilityCallTimeoutMs = 3000;

}  // namespace

LinuxInputAccess::LinuxInputAccess(std::string displayName) : displayName_(std::move(displayName)) {}

QCoro::Task<bool> LinuxInputAccess::canWatchAndSynthesizeKeys() {
    // A named job: g++ 12 destroys a temporary inside co_await twice.
    auto check = [displayName = displayName_] {
        std::string why;
        const KeyboardConnection connection = openKeyboardConnection(displayName, why);
        // An empty string stands for success; the reason counts only when no connection was made.
        return connection.connection ? std::string() : why;
    };
    const std::string problem = co_await worker_.run(std::move(check));
    if (!problem.empty()) {
        qCInfo(lcInputAccess).noquote() << "keys cannot be watched:" << QString::fromStdString(problem);
    }
    co_return problem.empty();
}

QCoro::Task<bool> LinuxInputAccess::switchOnAccessibility() {
    auto message = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // Properties.Set takes its value as a D-Bus variant. A bare bool would give the signature
    // "ssb" instead of the expected "ssv".
    message << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
            << QVariant::fromValue(QDBusVariant(true));
    const QDBusPendingCall call =
        QDBusConnection::sessionBus().asyncCall(message, accessibilityCallTimeoutMs);
    const QDBusMessage reply = co_await call;
    // A call that times out also arrives here as an error message, so it gives false too.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCWarning(lcInputAccess).noquote() << "cannot switch accessibility on:" << reply.errorMessage();
        co_return false;
    }
    qCInfo(lcInputAccess) << "accessibility switched on; only applications started from now on honour it";
    co_return true;
}

}  // namespace pelm

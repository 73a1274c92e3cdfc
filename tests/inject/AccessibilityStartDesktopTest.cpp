// The accessibility connection made at launch, on a session whose accessibility bus answers late, as a
// busy session's does while it starts that bus on demand.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/linux/AtspiAccessibleText.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runTask;

// A session bus of the test's own, ended with it.
class PrivateSessionBus {
public:
    // The daemon stays in the foreground, so `daemon_` is the bus process itself and killing it
    // ends the bus. The first line it prints is its address. If it fails to start or prints
    // nothing within 10 s, `address_` stays empty, which is what `isRunning()` reports.
    PrivateSessionBus() {
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address")});
        if (daemon_.waitForStarted() && daemon_.waitForReadyRead(10'000)) {
            address_ = QString::fromUtf8(daemon_.readLine().trimmed());
        }
    }
    ~PrivateSessionBus() {
        // Qt keeps connections by name for the whole process, so these names must match the ones
        // the test passes to `connect()`.
        QDBusConnection::disconnectFromBus(QStringLiteral("pelm-test-launcher"));
        QDBusConnection::disconnectFromBus(QStringLiteral("pelm-test-session"));
        daemon_.kill();
        daemon_.waitForFinished();
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address_, name);
    }
    bool isRunning() const { return !address_.isEmpty(); }

private:
    QProcess daemon_;
    QString address_;
};

// org.a11y.Bus answering GetAddress with the session's real accessibility bus, `delay` late.
class LateAccessibilityBusLauncher : public QDBusVirtualObject {
public:
    explicit LateAccessibilityBusLauncher(std::chrono::milliseconds delay) : delay_(delay) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false makes QtDBus answer the caller with an error.
        if (message.member() != QLatin1String("GetAddress")) {
            return false;
        }
        const QDBusMessage reply = message.createReply(qEnvironmentVariable("PELM_A11Y_BUS_ADDRESS"));
        // Returning true without a reply leaves the caller waiting until the timer sends one,
        // which needs a running event loop. With `this` as context, a destroyed launcher sends
        // nothing.
        QTimer::singleShot(delay_, this, [reply, connection] { QDBusConnection(connection).send(reply); });
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    std::chrono::milliseconds delay_;
};

TEST(AccessibilityStart, WaitsForAnAccessibilityBusThatAnswersLate) {
    ASSERT_FALSE(qEnvironmentVariable("PELM_A11Y_BUS_ADDRESS").isEmpty()) << "not inside a desktop session";
    // Declared first, so destroyed last: the bus outlives the objects using it.
    const PrivateSessionBus session;
    ASSERT_TRUE(session.isRunning()) << "dbus-daemon did not start";
    QDBusConnection launcherConnection = session.connect(QStringLiteral("pelm-test-launcher"));
    LateAccessibilityBusLauncher launcher(1500ms);
    // The object is registered before the name is claimed, so whoever finds the name also finds
    // the object.
    ASSERT_TRUE(launcherConnection.registerVirtualObject(QStringLiteral("/org/a11y/bus"), &launcher));
    ASSERT_TRUE(launcherConnection.registerService(QStringLiteral("org.a11y.Bus")));

    AtspiAccessibleText accessibility(session.connect(QStringLiteral("pelm-test-session")));

    // The address comes after 1.5 s, well inside the 20 s limit; `runTask` must let the launcher's
    // timer fire meanwhile.
    EXPECT_TRUE(runTask(accessibility.start(), 20s));
    // `launcher` is destroyed before `launcherConnection`, so its path is released while it still
    // exists.
    launcherConnection.unregisterObject(QStringLiteral("/org/a11y/bus"));
}

}  // namespace
}  // namespace pelm

// The session's accessibility bus, which focus tracking and text insertion talk to: the session bus names
// it, QtDBus reaches it, and the AT-SPI registry on it answers.
#include <cstdlib>
#include <string>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QString>
#include <gtest/gtest.h>

namespace {

// The test walks a chain in which each link needs the one before: the session bus yields an
// address, the address yields a private connection, and over that connection the registry is
// pinged and asked for a property. ASSERT stops at the first broken link so that its message names
// the cause, while EXPECT marks findings after which the rest can still run. The three remote
// calls block the test thread, each for at most ten seconds.
constexpr int kCallTimeoutMs = 10'000;
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kDesktopPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// Standard streams cannot print a QString, so failure messages go through this UTF-8 conversion.
std::string text(const QString& string) {
    return string.toStdString();
}

// A private connection to the accessibility bus, closed again at the end of the test.
class AccessibilityBusConnection {
public:
    // QtDBus registers the connection under this fixed name and returns the existing one if the
    // name is taken, so only one object of this class should live at a time.
    explicit AccessibilityBusConnection(const QString& address)
        : connection_(QDBusConnection::connectToBus(address, QStringLiteral("pelm-smoke-a11y"))) {}
    // A QDBusConnection is only a handle to the named connection, so destroying the member alone
    // would leave it open.
    ~AccessibilityBusConnection() { QDBusConnection::disconnectFromBus(connection_.name()); }
    AccessibilityBusConnection(const AccessibilityBusConnection&) = delete;
    AccessibilityBusConnection& operator=(const AccessibilityBusConnection&) = delete;

    QDBusConnection& get() { return connection_; }

private:
    QDBusConnection connection_;
};

TEST(AccessibilityBus, RegistryAnswersOnTheBusTheSessionBusNames) {
    QDBusConnection session = QDBusConnection::sessionBus();
    // sessionBus() returns an object even when connecting failed; only isConnected() tells the two
    // apart.
    ASSERT_TRUE(session.isConnected()) << "D-Bus: no session bus: " << text(session.lastError().message());

    // The typed reply is invalid for an error message and also for an answer that is not a string,
    // so one isValid() check covers both.
    const QDBusReply<QString> address = session.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, kCallTimeoutMs);
    ASSERT_TRUE(address.isValid()) << "AT-SPI: org.a11y.Bus on the session bus gives no address: "
                                   << text(address.error().message());
    ASSERT_FALSE(address.value().isEmpty()) << "AT-SPI: org.a11y.Bus gives an empty address";
    const char* exported = std::getenv("PELM_A11Y_BUS_ADDRESS");
    // The placeholder stands in for a null pointer, which must not be compared as a string, and
    // shows up readably in the failure.
    EXPECT_EQ(exported != nullptr ? exported : "(PELM_A11Y_BUS_ADDRESS is not set)", text(address.value()))
        << "AT-SPI: PELM_A11Y_BUS_ADDRESS is not the bus org.a11y.Bus names";

    // This uses the address from the session bus, not the environment variable, so a mismatch
    // above does not affect the checks below.
    AccessibilityBusConnection bus(address.value());
    ASSERT_TRUE(bus.get().isConnected())
        << "AT-SPI: cannot connect to the accessibility bus " << text(address.value()) << ": "
        << text(bus.get().lastError().message());

    const QDBusMessage ping = bus.get().call(
        QDBusMessage::createMethodCall(kRegistry, kDesktopPath, QStringLiteral("org.freedesktop.DBus.Peer"),
                                       QStringLiteral("Ping")),
        QDBus::Block, kCallTimeoutMs);
    // Ping returns no value, so the message type is the whole result.
    ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage)
        << "AT-SPI: the registry does not answer a ping on " << text(kDesktopPath) << ": "
        << text(ping.errorMessage());

    QDBusMessage childCount = QDBusMessage::createMethodCall(
        kRegistry, kDesktopPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes the interface name first, then the property name.
    childCount << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("ChildCount");
    const QDBusReply<QDBusVariant> count = bus.get().call(childCount, QDBus::Block, kCallTimeoutMs);
    ASSERT_TRUE(count.isValid()) << "AT-SPI: the registry's desktop has no Accessible.ChildCount: "
                                 << text(count.error().message());
    bool isNumber = false;
    // toInt() returns 0 for a value it cannot convert, which would pass this check; the flag it
    // sets is therefore checked next.
    EXPECT_GE(count.value().variant().toInt(&isNumber), 0) << "AT-SPI: the desktop's child count is negative";
    EXPECT_TRUE(isNumber) << "AT-SPI: the desktop's child count is not a number: "
                          << count.value().variant().typeName();
}

}  // namespace

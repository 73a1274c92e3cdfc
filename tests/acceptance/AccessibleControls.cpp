/*
 * Walks another process's accessibility tree with blocking D-Bus calls. A search asks the registry
 * for the applications' roots, takes the one whose bus connection belongs to the wanted process
 * id, and goes down from there through the objects that are showing. A found object is only a
 * service and a path, so each later read or write asks the program again and sees its state at
 * that moment. Failed calls end as empty values or false, not as exceptions.
 */
#include "acceptance/AccessibleControls.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace pelm::testing {
namespace {

// Limits one call, not a search: findBelow makes up to four calls for each child it visits, so a
// slow program can hold find much longer than this.
constexpr int kReplyLimitMs = 10'000;
constexpr unsigned int kStateFocused = 12;  // AT-SPI's ATSPI_STATE_FOCUSED
constexpr unsigned int kStateShowing = 25;  // AT-SPI's ATSPI_STATE_SHOWING
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

QString busAddress() {
    return qEnvironmentVariable("PELM_A11Y_BUS_ADDRESS");
}

}  // namespace

// Qt keeps connections by name for the whole process and gives back the existing one for a name in
// use, so only one of these objects should live at a time.
AccessibleControls::AccessibleControls(qint64 pid)
    : pid_(pid), bus_(QDBusConnection::connectToBus(busAddress(), QStringLiteral("pelm-test-controls"))) {}

AccessibleControls::~AccessibleControls() {
    QDBusConnection::disconnectFromBus(bus_.name());
}

std::optional<AccessibleObject> AccessibleControls::find(const QString& role, const QString& name) {
    const std::optional<AccessibleObject> root = applicationRoot();
    // The root itself is never compared with the role and name; the search starts at its children.
    return root ? findBelow(*root, role, name) : std::nullopt;
}

QRect AccessibleControls::screenRect(const AccessibleObject& object) {
    // The argument must be unsigned: D-Bus signatures are strict, and a plain 0 would go out as a
    // signed integer.
    const QDBusMessage reply =
        call(object, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(0u)});  // screen
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    // The four numbers come as one structure, which Qt leaves undecoded; they must be read in this
    // order between its begin and its end.
    const auto extents = reply.arguments().constFirst().value<QDBusArgument>();
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    extents.beginStructure();
    extents >> x >> y >> width >> height;
    extents.endStructure();
    return {x, y, width, height};
}

QString AccessibleControls::description(const AccessibleObject& object) {
    return property(object, "Description");
}

QString AccessibleControls::property(const AccessibleObject& object, const char* name) {
    const QDBusMessage reply = call(object, "org.freedesktop.DBus.Properties", "Get",
                                    {QStringLiteral("org.a11y.atspi.Accessible"), QString::fromLatin1(name)});
    // A failed call ends as an empty string: value(0) accepts an empty list, and anything but a
    // D-Bus variant converts to an empty one.
    return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
}

bool AccessibleControls::isFocused(const AccessibleObject& object) {
    const QList<uint> states = this->states(object);
    // The first word holds states 0 to 31, so the mask is 1 << 12 = 4096. An empty list, the
    // result of a failed call, counts as not focused.
    return !states.isEmpty() && (states.constFirst() & (1u << kStateFocused)) != 0;
}

QList<uint> AccessibleControls::states(const AccessibleObject& object) {
    const QDBusMessage state = call(object, "org.a11y.atspi.Accessible", "GetState");
    return state.type() == QDBusMessage::ReplyMessage ? qdbus_cast<QList<uint>>(state.arguments().value(0))
                                                      : QList<uint>();
}

QString AccessibleControls::text(const AccessibleObject& object) {
    // The end offset -1 stands for the end of the text.
    const QDBusMessage reply = call(object, "org.a11y.atspi.Text", "GetText", {0, -1});
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
}

bool AccessibleControls::setText(const AccessibleObject& object, const QString& text) {
    const QDBusMessage reply = call(object, "org.a11y.atspi.EditableText", "SetTextContents", {text});
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

std::optional<AccessibleObject> AccessibleControls::applicationRoot() {
    // The registry lists every application's root; the program's is the one its process serves.
    const AccessibleObject registry{QStringLiteral("org.a11y.atspi.Registry"), kRootPath};
    for (const AccessibleObject& application :
         referenceList(call(registry, "org.a11y.atspi.Accessible", "GetChildren"))) {
        // The bus itself is asked which process owns the application's connection. An application
        // that has left since the registry answered gives an error and is passed over.
        const QDBusMessage owner = bus_.call(
            QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"))
                << application.service,
            QDBus::Block, kReplyLimitMs);
        if (owner.type() == QDBusMessage::ReplyMessage && owner.arguments().value(0).toLongLong() == pid_) {
            return application;
        }
    }
    return std::nullopt;
}

std::optional<AccessibleObject> AccessibleControls::findBelow(const AccessibleObject& parent,
                                                              const QString& role, const QString& name) {
    for (const AccessibleObject& child :
         referenceList(call(parent, "org.a11y.atspi.Accessible", "GetChildren"))) {
        const QList<uint> states = this->states(child);
        // A child that is not showing is skipped with everything below it, as is one whose state
        // can't be read.
        if (states.isEmpty() || (states.constFirst() & (1u << kStateShowing)) == 0) {
            continue;
        }
        const QString childRole =
            call(child, "org.a11y.atspi.Accessible", "GetRoleName").arguments().value(0).toString();
        // The name costs another call, so it is asked only when the role fits. A child that fits
        // the role but not the name is still searched below.
        if (childRole == role) {
            if (name.isEmpty() || property(child, "Name") == name) {
                return child;
            }
        }
        if (std::optional<AccessibleObject> found = findBelow(child, role, name)) {
            return found;
        }
    }
    return std::nullopt;
}

QDBusMessage AccessibleControls::call(const AccessibleObject& object, const char* interface,
                                      const char* method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        object.service, object.path, QString::fromLatin1(interface), QString::fromLatin1(method));
    message.setArguments(arguments);
    // Blocks without running the event loop, so nothing else on this thread proceeds meanwhile. A
    // timeout comes back as an error message, which callers tell by its type.
    return bus_.call(message, QDBus::Block, kReplyLimitMs);
}

}  // namespace pelm::testing

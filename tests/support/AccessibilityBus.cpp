/*
 * Reads and drives accessible objects over D-Bus from inside the process that exports them, so
 * waiting for an answer means running the event loop that produces it. AccessibilityBus turns
 * replies into node records and flattens a tree of them into a list, which is all
 * indistinctControls needs. The event classes share the bus's connection: each connects its slot,
 * registers with the registry, provokes events until one is heard, and then clears its record so
 * that a test starts empty. They hold a reference to the bus, which must outlive them.
 */
#include "support/AccessibilityBus.h"

#include <chrono>
#include <cstdlib>

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QHash>
#include <QMap>
#include <QWidget>

#include "support/EventLoop.h"

namespace pelm::testing {
namespace {

using namespace std::chrono_literals;

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");
const QString kFocusEvent = QStringLiteral("org.a11y.atspi.Event.Focus");
const QString kObjectEvent = QStringLiteral("org.a11y.atspi.Event.Object");
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");

// AT-SPI's state bits (AtspiStateType).
constexpr int kChecked = 4;
constexpr int kEditable = 7;
constexpr int kFocusable = 11;
constexpr int kFocused = 12;
constexpr int kShowing = 25;

// Read when an AccessibilityBus is constructed, so the variable has to be set before that.
QString busAddress() {
    const char* address = std::getenv("PELM_A11Y_BUS_ADDRESS");
    return QString::fromUtf8(address != nullptr ? address : "");
}

// The state set comes as 32-bit words, lowest states first: state 25 is bit 25 of word 0, state 40
// would be bit 8 of word 1. A word the reply lacks reads as not set.
bool hasState(const QList<uint>& words, int state) {
    const auto word = static_cast<qsizetype>(state / 32);
    return word < words.size() && (words[word] & (1U << (state % 32))) != 0;
}

// Whether a screen reader says the name of an object of `role` when the focus moves into it.
bool announcesItsName(const QString& role) {
    static const QStringList roles{QStringLiteral("panel"), QStringLiteral("list item"),
                                   QStringLiteral("dialog"), QStringLiteral("frame"),
                                   QStringLiteral("window")};
    return roles.contains(role);
}

}  // namespace

// Works in two passes: the first indexes the nodes by path, the second counts the controls by
// surroundings, name and role. The index points into `nodes`, which must not change meanwhile.
// Unnamed controls come first, in walk order, then the repeated ones in the map's key order.
QStringList indistinctControls(const QList<AccessibleNode>& nodes) {
    QHash<QString, const AccessibleNode*> byPath;
    for (const AccessibleNode& node : nodes) {
        byPath.insert(node.path, &node);
    }
    QStringList indistinct;
    // The surroundings, name and role of each named control, and how many controls have them.
    QMap<QStringList, int> counts;
    for (const AccessibleNode& node : nodes) {
        // Objects skipped here are still in the index, so a panel that is no control can serve as
        // surroundings.
        if (!node.showing || !node.isControl()) {
            continue;
        }
        if (node.name.trimmed().isEmpty()) {
            indistinct << QStringLiteral("unnamed ") + node.role + QStringLiteral(" [") + node.description +
                              QStringLiteral("] ") + node.actions.join(QLatin1Char(','));
            continue;
        }
        QString surroundings;
        // Starts at the parent, so a control is never its own surroundings, and ends at a parent
        // that is not in the list, as above the root.
        for (const AccessibleNode* above = byPath.value(node.parent); above != nullptr;
             above = byPath.value(above->parent)) {
            if (announcesItsName(above->role) && !above->name.isEmpty()) {
                // The path, not the name, goes into the key: "Delete" buttons in two list items
                // that are both named "Note" stay distinct. Controls with no named group above
                // them share the empty value and are compared with each other.
                surroundings = above->path;
                break;
            }
        }
        ++counts[{surroundings, node.name, node.role}];
    }
    for (auto found = counts.cbegin(); found != counts.cend(); ++found) {
        // Two "Delete" push buttons in one panel give "2 × Delete, push button"; a check box named
        // "Delete" there has a key of its own.
        if (found.value() > 1) {
            indistinct << QString::number(found.value()) + QStringLiteral(" × ") + found.key()[1] +
                              QStringLiteral(", ") + found.key()[2];
        }
    }
    return indistinct;
}

QList<AccessibleObject> referenceList(const QDBusMessage& reply) {
    QList<AccessibleObject> objects;
    // An error yields the same empty list as a reply without entries, so callers cannot tell the
    // two apart.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return objects;
    }
    // Qt hands over an array of structures still marshalled, so it is unpacked here in the order
    // of its signature: service, then path.
    const auto list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        objects.append(AccessibleObject{service, path.path()});
    }
    list.endArray();
    return objects;
}

// A named connection apart from the bridge's own, so that requests really cross the bus. The name
// is fixed: a second instance made while this one lives would share the connection.
AccessibilityBus::AccessibilityBus()
    : connection_(QDBusConnection::connectToBus(busAddress(), QStringLiteral("pelm-test-a11y-client"))) {}

AccessibilityBus::~AccessibilityBus() {
    // Frees the name, so that the next instance opens a new connection and does not pick up this
    // one.
    QDBusConnection::disconnectFromBus(connection_.name());
}

QString AccessibilityBus::pathOf(QWidget* widget) {
    return pathOf(QAccessible::queryAccessibleInterface(widget));
}

QString AccessibilityBus::pathOf(QAccessibleInterface* object) {
    return QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(object));
}

QDBusMessage AccessibilityBus::call(const QString& path, const QString& interface, const QString& method,
                                    const QVariantList& arguments) {
    // Qt's bridge answers on this process's accessibility connection.
    const QString service = QDBusConnection(QStringLiteral("a11y")).baseService();
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Must not block: the object answering lives in this process, and a blocked event loop could
    // never send the reply.
    QDBusPendingCall pending = connection_.asyncCall(message, 10'000);
    // Longer than the call's own 10 seconds, so that a timeout can still arrive as an error reply.
    // Callers tell it by the message type.
    runUntil([&] { return pending.isFinished(); }, 15s);
    return pending.reply();
}

// The value comes wrapped in a D-Bus variant, which is taken off here. A failed read gives an
// invalid QVariant, which turns into an empty string or 0; node() relies on that for objects
// without actions.
QVariant AccessibilityBus::property(const QString& path, const QString& interface, const QString& name) {
    const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// Makes a separate call for each piece, with the event loop running in between, so the record is
// no snapshot of one instant. The parent stays empty, since only the walk in tree() knows it.
AccessibleNode AccessibilityBus::node(const QString& path) {
    AccessibleNode node;
    node.path = path;
    node.name = property(path, kAccessible, QStringLiteral("Name")).toString();
    node.description = property(path, kAccessible, QStringLiteral("Description")).toString();
    const QDBusMessage role = call(path, kAccessible, QStringLiteral("GetRoleName"));
    node.role = role.arguments().value(0).toString();
    const QDBusMessage state = call(path, kAccessible, QStringLiteral("GetState"));
    // When the state cannot be read, the flags keep their default, false.
    if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
        const auto words = qdbus_cast<QList<uint>>(state.arguments().constFirst());
        node.focusable = hasState(words, kFocusable);
        node.focused = hasState(words, kFocused);
        node.showing = hasState(words, kShowing);
        node.checked = hasState(words, kChecked);
        node.editable = hasState(words, kEditable);
    }
    // Objects without actions do not implement the interface: their count is simply not there.
    const int count = property(path, kAction, QStringLiteral("NActions")).toInt();
    // Kept in the interface's index order, because doAction() sends a name's position in this list
    // as the action's number.
    for (int index = 0; index < count; ++index) {
        node.actions
            << call(path, kAction, QStringLiteral("GetName"), {index}).arguments().value(0).toString();
    }
    return node;
}

QStringList AccessibilityBus::children(const QString& path) {
    QStringList paths;
    for (const AccessibleObject& child :
         referenceList(call(path, kAccessible, QStringLiteral("GetChildren")))) {
        paths << child.path;
    }
    return paths;
}

// Each object comes before its descendants: a root with children A and B, where A holds A1, gives
// root, A, A1, B.
QList<AccessibleNode> AccessibilityBus::tree(const QString& root, const QString& parent) {
    QList<AccessibleNode> nodes{node(root)};
    nodes.first().parent = parent;
    for (const QString& child : children(root)) {
        nodes << tree(child, root);
    }
    return nodes;
}

QString AccessibilityBus::doAction(const QString& path, const QString& action) {
    // Read afresh for every call, so the index fits the actions the object offers now.
    const AccessibleNode found = node(path);
    const auto index = found.actions.indexOf(action);
    if (index < 0) {
        return QStringLiteral("no action ") + action + QStringLiteral(" on ") + path +
               QStringLiteral(" among ") + found.actions.join(QStringLiteral(", "));
    }
    // The interface takes a 32-bit number; the list's index type is wider on 64-bit systems and
    // would be sent with another signature.
    const QDBusMessage done = call(path, kAction, QStringLiteral("DoAction"), {static_cast<int>(index)});
    // A reply of false counts as a failure too, and then no error text follows the colon.
    return done.type() == QDBusMessage::ReplyMessage && done.arguments().value(0).toBool()
               ? QString()
               : QStringLiteral("DoAction failed: ") + done.errorMessage();
}

QString AccessibilityBus::setText(const QString& path, const QString& text) {
    const QDBusMessage done = call(path, kEditableText, QStringLiteral("SetTextContents"), {text});
    return done.type() == QDBusMessage::ReplyMessage && done.arguments().value(0).toBool()
               ? QString()
               : QStringLiteral("SetTextContents failed: ") + done.errorMessage();
}

// The caller's slot must be connected before this runs, since `heard` looks at what that slot has
// recorded. `provoke` may run many times, so it has to be repeatable and cause an event each time.
void AccessibilityBus::listenFor(const QString& event, const std::function<void()>& provoke,
                                 const std::function<bool()>& heard) {
    QDBusMessage registration =
        QDBusMessage::createMethodCall(kRegistry, kRegistryPath, kRegistry, QStringLiteral("RegisterEvent"));
    registration.setArguments({event});
    QDBusPendingCall pending = connection_.asyncCall(registration, 10'000);
    runUntil([&] { return pending.isFinished(); }, 15s);
    // The bridge learns of the listener from the registry's signal, in its own time.
    runUntil(
        [&] {
            provoke();
            // Lets the event travel over the bus and back into the slot before `heard` is asked.
            runFor(50ms);
            return heard();
        },
        15s);
}

FocusEvents::FocusEvents(AccessibilityBus& bus, const std::function<void()>& provoke) : bus_(bus) {
    // Empty service and path match any sender and any object. The D-Bus signal is named here by
    // interface and member, whereas the registry knows the same event as "focus:".
    bus_.connection_.connect(QString(), QString(), kFocusEvent, QStringLiteral("Focus"), this,
                             SLOT(heard(QDBusMessage)));
    bus_.listenFor(QStringLiteral("focus:"), provoke, [this] { return !paths_.isEmpty(); });
    // Drops the events that `provoke` caused, so that paths() starts with what the test does.
    paths_.clear();
}

FocusEvents::~FocusEvents() {
    // Repeats the arguments of the connect call, which is how Qt finds the match to remove; the
    // connection itself lives on in the bus.
    bus_.connection_.disconnect(QString(), QString(), kFocusEvent, QStringLiteral("Focus"), this,
                                SLOT(heard(QDBusMessage)));
}

void FocusEvents::heard(const QDBusMessage& message) {
    // The object that took the focus is the one that sent the signal, so its path is all that is
    // needed.
    paths_ << message.path();
}

// Takes both names of one kind of event: `member` selects the D-Bus signal, `event` is what the
// registry is asked for. The member is kept because the destructor needs it to disconnect.
ObjectEvents::ObjectEvents(AccessibilityBus& bus, const QString& member, const QString& event,
                           const std::function<void()>& provoke)
    : bus_(bus), member_(member) {
    bus_.connection_.connect(QString(), QString(), kObjectEvent, member_, this, SLOT(heard(QDBusMessage)));
    bus_.listenFor(event, provoke, [this] { return !heard_.isEmpty(); });
    heard_.clear();
}

ObjectEvents::~ObjectEvents() {
    bus_.connection_.disconnect(QString(), QString(), kObjectEvent, member_, this, SLOT(heard(QDBusMessage)));
}

// Returns copies in the order heard, so a later clear() leaves the result alone.
QList<ObjectEvents::Event> ObjectEvents::of(const QString& detail) const {
    QList<Event> events;
    for (const Event& event : heard_) {
        if (event.detail == detail) {
            events << event;
        }
    }
    return events;
}

void ObjectEvents::heard(const QDBusMessage& message) {
    // The detail (the state's or the property's name), then its first number.
    const QVariantList arguments = message.arguments();
    // An argument that is absent reads as an empty detail or as 0, so a short message is still
    // recorded.
    heard_.append(Event{message.path(), arguments.value(0).toString(), arguments.value(1).toInt()});
}

QList<StateChange> StateChanges::of(const QString& state) const {
    QList<StateChange> changes;
    // The qualified name is needed: this of() hides the inherited one, and a bare call would call
    // itself.
    for (const Event& event : ObjectEvents::of(state)) {
        changes << StateChange{event.path, event.value != 0};
    }
    return changes;
}

// An object that changed twice is listed twice, and the new text is not part of the result: a test
// has to read it from the object.
QStringList PropertyChanges::of(const QString& property) const {
    QStringList paths;
    for (const Event& event : ObjectEvents::of(property)) {
        paths << event.path;
    }
    return paths;
}

}  // namespace pelm::testing

#pragma once
// This process's accessible objects as another client of the session's accessibility bus reaches them,
// the way a screen reader does: the objects Qt's bridge exports, their names, roles, states and actions,
// read and driven over D-Bus. The answers come from this process's own event loop, which runs meanwhile.

#include <functional>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QAccessibleInterface;
class QWidget;

namespace pelm::testing {

// One object of a program on the accessibility bus: its bus name and object path.
struct AccessibleObject {
    QString service;
    QString path;
};

// The objects of an AT-SPI reference list, a(so), answered by `reply`; none when it is an error.
QList<AccessibleObject> referenceList(const QDBusMessage& reply);

// The role name Qt's bridge gives an object of AT-SPI's notification role.
inline constexpr const char* kNotificationRoleName = "notification";

// What a screen reader reads of one accessible object.
struct AccessibleNode {
    QString path;
    QString parent;  // the path of the object above it in the walked tree; empty at its root
    QString name;
    QString description;
    QString role;  // AT-SPI's role name: "push button", "combo box", "list item", ...
    QStringList actions;
    bool focusable = false;
    bool focused = false;
    bool showing = false;
    bool checked = false;   // Qt's bridge leaves out "checkable": the role says it
    bool editable = false;  // text a user can change

    // What a user can reach or operate: it takes the focus or offers an action.
    bool isControl() const { return focusable || !actions.isEmpty(); }
};

// What a screen reader could not tell apart among `nodes` (a walked tree), one line each: the controls
// shown without a name ("unnamed <role> [<description>] <actions>"), and the controls it announces alike
// ("<count> × <name>, <role>"): shown with the name and role of another one in the same surroundings,
// the nearest named group, list item or window above them, which it says on the way in.
QStringList indistinctControls(const QList<AccessibleNode>& nodes);

class AccessibilityBus {
public:
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool isConnected() const { return connection_.isConnected(); }

    // The object path Qt's bridge gives `widget`, or the accessible object `object`.
    static QString pathOf(QWidget* widget);
    static QString pathOf(QAccessibleInterface* object);

    AccessibleNode node(const QString& path);
    // The paths of the object's children, in order.
    QStringList children(const QString& path);
    // `root` and everything below it, depth first.
    QList<AccessibleNode> tree(const QString& root) { return tree(root, {}); }

    // Runs the action named `action` ("Toggle", "Press") of the object at `path`; empty on success,
    // otherwise what went wrong.
    QString doAction(const QString& path, const QString& action);
    QString doAction(QWidget* widget, const QString& action) { return doAction(pathOf(widget), action); }

    // Replaces the text of the editable object at `path` (a line edit) with `text`, as a screen reader or
    // an input helper does, without a key; empty on success, otherwise what went wrong.
    QString setText(const QString& path, const QString& text);

private:
    QList<AccessibleNode> tree(const QString& root, const QString& parent);
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {});
    QVariant property(const QString& path, const QString& interface, const QString& name);

    QDBusConnection connection_;

    // Asks the session's registry to have `event` ("focus:", "object:state-changed") sent; `provoke` makes
    // one happen, repeated until `heard` holds, since the bridge learns of the listener in its own time.
    void listenFor(const QString& event, const std::function<void()>& provoke,
                   const std::function<bool()>& heard);

    friend class FocusEvents;
    friend class ObjectEvents;
};

// The focus changes this process announces on the accessibility bus, as a screen reader hears them: the
// object of each "focus" event, in order. Listening registers with the session's registry, which is what
// makes Qt's bridge send these events at all.
class FocusEvents : public QObject {
    Q_OBJECT

public:
    // Listens on `bus`'s connection. `provoke` moves the focus between two controls; it is repeated until
    // the first event is heard, so that the bridge is known to send them before the test begins.
    FocusEvents(AccessibilityBus& bus, const std::function<void()>& provoke);
    ~FocusEvents() override;

    // The paths of the objects that took the focus, since the last clear().
    const QStringList& paths() const { return paths_; }
    void clear() { paths_.clear(); }

private slots:
    void heard(const QDBusMessage& message);

private:
    AccessibilityBus& bus_;
    QStringList paths_;
};

// The events of one kind that this process's objects send on the accessibility bus, as a screen reader
// hears them: the object and the event's detail (the state or property that changed) of each, in order.
class ObjectEvents : public QObject {
    Q_OBJECT

public:
    struct Event {
        QString path;
        QString detail;  // "focused", "showing", "accessible-name", ...
        int value = 0;   // for a state: 1 when it is now set
    };

    ~ObjectEvents() override;

    // The events whose detail is `detail`, since the last clear(), in order.
    QList<Event> of(const QString& detail) const;
    void clear() { heard_.clear(); }

protected:
    // Listens to `member` ("StateChanged", "PropertyChange") on `bus`'s connection, registered as `event`
    // ("object:state-changed"); `provoke` makes one happen and is repeated until the first one is heard.
    ObjectEvents(AccessibilityBus& bus, const QString& member, const QString& event,
                 const std::function<void()>& provoke);

private slots:
    void heard(const QDBusMessage& message);

private:
    AccessibilityBus& bus_;
    QString member_;
    QList<Event> heard_;
};

// A change of one state of one object, as a screen reader hears it.
struct StateChange {
    QString path;
    bool set = false;  // the state is on after the change
};

// The state changes this process announces on the accessibility bus ("checked", "focused", "showing", ...),
// in the order they are sent, transient ones included.
class StateChanges : public ObjectEvents {
    Q_OBJECT

public:
    // `provoke` changes some state (moving the focus between two controls does).
    StateChanges(AccessibilityBus& bus, const std::function<void()>& provoke)
        : ObjectEvents(bus, QStringLiteral("StateChanged"), QStringLiteral("object:state-changed"), provoke) {
    }

    // The changes of `state` since the last clear(), in order.
    QList<StateChange> of(const QString& state) const;
};

// The changes of objects' names and descriptions this process announces on the accessibility bus
// ("accessible-name", "accessible-description"), in order: what a screen reader speaks of the object it is
// on, and of an alert or a status.
class PropertyChanges : public ObjectEvents {
    Q_OBJECT

public:
    // `provoke` changes some object's name or description.
    PropertyChanges(AccessibilityBus& bus, const std::function<void()>& provoke)
        : ObjectEvents(bus, QStringLiteral("PropertyChange"), QStringLiteral("object:property-change"),
                       provoke) {}

    // The paths of the objects whose `property` changed since the last clear(), in order.
    QStringList of(const QString& property) const;
};

}  // namespace pelm::testing

#pragma once
// Another program's controls as a screen reader reaches them over the accessibility bus
// ($PELM_A11Y_BUS_ADDRESS): found among the objects it shows by their role and name, with their place on
// the screen and their text. Every call waits for the program's answer.

#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QRect>
#include <QString>
#include <QVariantList>

#include "support/AccessibilityBus.h"

namespace pelm::testing {

class AccessibleControls {
public:
    // The objects of the program with process id `pid`.
    explicit AccessibleControls(qint64 pid);
    ~AccessibleControls();
    AccessibleControls(const AccessibleControls&) = delete;
    AccessibleControls& operator=(const AccessibleControls&) = delete;

    // Whether the program has joined the bus (its toolkit's bridge registers a moment after it starts).
    bool isOnTheBus() { return applicationRoot().has_value(); }
    // The first object shown on the screen with the role `role` (AT-SPI's role name: "push button",
    // "list item", "text"...) and the name `name` (any name when empty), depth first; none when the
    // program shows none or is not on the bus.
    std::optional<AccessibleObject> find(const QString& role, const QString& name = {});
    // Where `object` is on the screen.
    QRect screenRect(const AccessibleObject& object);
    // All of `object`'s text.
    QString text(const AccessibleObject& object);
    // Replaces the text of the editable `object` with `text`, as a screen reader or voice control does,
    // without a key; whether the program took it.
    bool setText(const AccessibleObject& object, const QString& text);
    // What a screen reader calls `object`.
    QString name(const AccessibleObject& object) { return property(object, "Name"); }
    // What `object` says of itself beside its name (a recorder: its label).
    QString description(const AccessibleObject& object);
    // Whether `object` has the keyboard focus.
    bool isFocused(const AccessibleObject& object);

private:
    std::optional<AccessibleObject> applicationRoot();
    // The string property `name` of the object's Accessible interface ("Name", "Description").
    QString property(const AccessibleObject& object, const char* name);
    // The object's AT-SPI state set: two words of bits.
    QList<uint> states(const AccessibleObject& object);
    std::optional<AccessibleObject> findBelow(const AccessibleObject& parent, const QString& role,
                                              const QString& name);
    QDBusMessage call(const AccessibleObject& object, const char* interface, const char* method,
                      const QVariantList& arguments = {});

    qint64 pid_;
    QDBusConnection bus_;
};

}  // namespace pelm::testing

#include "app/design/AccessibleRoles.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QVariant>

namespace pelm {
namespace {

// The role a widget asked for, as a dynamic property: the factory below builds its accessible object.
constexpr const char* kRoleProperty = "pelmAccessibleRole";

class RadioButtonAccessible : public QAccessibleWidget {
public:
    explicit RadioButtonAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text kind) const override {
        const QString text = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Name || !text.isEmpty()) {
            return text;
        }
        return button()->text();  // no choice carries a mnemonic
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != toggleAction()) {
            QAccessibleWidget::doAction(action);
        } else if (widget()->isEnabled()) {
            // A click, not a toggle: the owner hears of it as of any other choice.
            button()->click();
        }
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A notification whose parent, to assistive technology, is the application: a screen reader that speaks
// one as it appears says first every named object above it (Orca 43: a dialog with all of its text), and
// from the application down there is none.
class NotificationAccessible : public QAccessibleWidget {
public:
    explicit NotificationAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Notification) {}

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
};

QAccessibleInterface* choiceAccessible(const QString& key, QObject* object) {
    // Asked first with the object's own class: only that question is answered, once per object.
    if (object == nullptr || !object->isWidgetType() ||
        key != QLatin1String(object->metaObject()->className())) {
        return nullptr;
    }
    const QVariant role = object->property(kRoleProperty);
    if (!role.isValid()) {
        return nullptr;
    }
    if (role.toInt() == QAccessible::RadioButton) {
        if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            return new RadioButtonAccessible(button);
        }
        return nullptr;
    }
    if (role.toInt() == QAccessible::Notification) {
        return new NotificationAccessible(static_cast<QWidget*>(object));
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
}

void expose(QWidget& widget, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(&choiceAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    widget.setProperty(kRoleProperty, static_cast<int>(role));
    // An accessible object made before (setting a text already makes one) has the old role: drop it, the
    // next question makes the new one.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&widget)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

}  // namespace

void exposeAsRadioButton(QAbstractButton& button) {
    expose(button, QAccessible::RadioButton);
}

void exposeAsGroup(QWidget& container) {
    expose(container, QAccessible::Grouping);
}

void exposeAsNotification(QWidget& widget) {
    expose(widget, QAccessible::Notification);
}

void exposeAsStatus(QWidget& widget) {
    expose(widget, QAccessible::StatusBar);
}

}  // namespace pelm

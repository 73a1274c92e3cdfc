/*
 * Supplies the accessible object for one combo box class. The constructor installs a factory once
 * per process; when Qt asks it about a LabelledComboBox, it returns an object that reads name,
 * value, popup state and actions from the live widget. That object keeps no copy of them, so a new
 * choice needs no update here.
 */
#include "app/design/LabelledComboBox.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>

namespace pelm {
namespace {

// The list's accessible object: Qt's combo box one (a popup list as its one child, "ShowMenu" and "Press"
// open or close it), with the name and value kept apart.
class LabelledComboBoxAccessible : public QAccessibleWidget {
public:
    explicit LabelledComboBoxAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() == combo()->view() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // The chosen item is the value, and stands in for the name only when the base class finds
    // none. Named "Language" with "English" chosen, the list gives "Language" as name and
    // "English" as value; unnamed, it gives "English" for both.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return combo()->currentText();
        }
        const QString text = QAccessibleWidget::text(kind);
        return kind == QAccessible::Name && text.isEmpty() ? combo()->currentText() : text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = combo()->view()->isVisible();
        return state;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    QString localizedActionDescription(const QString& action) const override {
        return action == showMenuAction() || action == pressAction() ? QStringLiteral("Opens the list")
                                                                     : QString();
    }
    // Both actions do the same: they close the list when it is open and open it otherwise.
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            return;
        }
        if (combo()->view()->isVisible()) {
            combo()->hidePopup();
        } else {
            combo()->showPopup();
        }
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

// Qt asks with the object's own class name, then with each base class's. Answering to this class's
// name alone still covers a subclass, and null leaves every other widget to the remaining
// factories.
QAccessibleInterface* labelledComboBoxAccessible(const QString& key, QObject* object) {
    auto* combo = qobject_cast<LabelledComboBox*>(object);
    return combo != nullptr && key == QLatin1String(LabelledComboBox::staticMetaObject.className())
               ? new LabelledComboBoxAccessible(combo)
               : nullptr;
}

}  // namespace

LabelledComboBox::LabelledComboBox(QWidget* parent) : QComboBox(parent) {
    // Qt asks the factories installed last first, so this one comes before its own for this class.
    static const bool installed = [] {
        QAccessible::installFactory(&labelledComboBoxAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace pelm

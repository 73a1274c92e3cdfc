/*
 * Turns Qt's accessibility queries about the painted list into lookups on the live view and model.
 * The list object comes from the installed factory, and hands out row and button objects taken
 * from the view's HistoryAccessibleItems, which registers them with Qt and finds them again by
 * key. Each part stores only that key (a title, an entry id, or an id with an action) and works
 * out its row, text, state and place when asked. Presses go back to the view through a zero timer,
 * while focus moves happen at once. After the model's rows are replaced, forgetUnlisted has to run
 * to drop parts without a row.
 */
#include "app/dashboard/HistoryListAccessibility.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <QAccessibleWidget>
#include <QSet>
#include <QTimeZone>

#include "app/dashboard/HistoryListView.h"

namespace pelm {
namespace {

// An empty rectangle stays empty instead of becoming a point at a real screen position. Only the
// corner is mapped: with the viewport at (200, 100) on the screen, a 300 by 60 area at (10, 40)
// comes out at (210, 140), still 300 by 60.
QRect onScreen(const HistoryListView& view, const QRect& inViewport) {
    return inViewport.isEmpty()
               ? QRect()
               : QRect(view.viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

// Looked up anew for each question, so no part holds a pointer into the model's rows while they
// are replaced.
const HistoryEntry* listedEntry(const HistoryListView& view, const QUuid& id) {
    const HistoryListModel& model = view.historyModel();
    const int row = model.rowOf(id);
    return row < 0 ? nullptr : model.entryAt(model.index(row));
}

// The meta line as it is read out: time, application, input, and the recording and blank marks.
QString spokenMetaLine(const HistoryEntry& entry) {
    QStringList parts{history::timeOfDay(entry.createdAt, QTimeZone::systemTimeZone(), QLocale())};
    if (entry.appName) {
        parts << *entry.appName;
    }
    parts << history::sourceLabel(entry.source);
    // Goes by the stored file name alone; the playback button depends on the delegate's actions
    // instead.
    if (entry.audioFilename) {
        parts << QStringLiteral("Audio");
    }
    if (history::isBlankAudio(entry.text)) {
        parts << QStringLiteral("No speech detected");
    }
    return parts.join(QStringLiteral(", "));
}

// What the painted parts of the list share: they belong to the view's window, and have no object or
// text of their own to set.
class PaintedPart : public QAccessibleInterface {
public:
    explicit PaintedPart(HistoryListView& view) : view_(view) {}

    // The part's row in the model; -1 once it is no longer listed.
    virtual int modelRow() const = 0;

    // A part turns invalid as soon as its key has no row, even before forgetUnlisted deletes it.
    bool isValid() const override { return modelRow() >= 0; }
    // With no QObject behind a part, Qt cannot find its interface through an object; that is why
    // the parts are registered and looked up by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_.window()->windowHandle(); }
    void setText(QAccessible::Text, const QString&) override {}
    // Where its row lies on the screen.
    QRect rect() const override {
        const int row = modelRow();
        return row < 0 ? QRect() : onScreen(view_, view_.visualRect(view_.historyModel().index(row)));
    }

protected:
    // The parts refer to the view without owning it, so they must be gone before it is; the
    // destructor of HistoryAccessibleItems sees to that.
    HistoryListView& view_;
};

// A heading has no id, so its title is its identity: headings with equal titles would share one
// object, which resolves to the first such row.
class HeadingPart : public PaintedPart {
public:
    HeadingPart(HistoryListView& view, QString title) : PaintedPart(view), title_(std::move(title)) {}

    int modelRow() const override {
        const HistoryListModel& model = view_.historyModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            // Entry rows are ruled out first, so an entry whose display text equals the title is
            // not taken for the heading.
            if (model.entryAt(index) == nullptr && index.data().toString() == title_) {
                return row;
            }
        }
        return -1;
    }

    // Qt returns the same cached list object for the view each time, which the pointer comparison
    // in the list's indexOfChild relies on.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(&view_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name ? title_ : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Heading; }
    QAccessible::State state() const override { return {}; }

private:
    QString title_;
};

// A painted part a screen reader can press, and move the keyboard to.
class PressablePart : public PaintedPart, public QAccessibleActionInterface {
public:
    using PaintedPart::PaintedPart;

    // The cast matters: the action interface is the second base, so its address differs from that
    // of the part, and the caller turns the untyped pointer straight back into an action
    // interface.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    QString localizedActionDescription(const QString& action) const override {
        if (action == pressAction()) {
            return pressDescription();
        }
        return action == setFocusAction() ? QStringLiteral("Moves the keyboard here") : QString();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    // Names other than the two offered in actionNames are ignored.
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            press();
        } else if (action == setFocusAction()) {
            takeKeyboard();
        }
    }

protected:
    virtual QString pressDescription() const = 0;
    virtual void press() = 0;
    virtual void takeKeyboard() = 0;

    // The keyboard is on the row of entry `id`: on its button for `action`, or on the row itself for none.
    bool keyboardOn(const QUuid& id, std::optional<HistoryRowAction> action) const {
        const HistoryEntry* current = view_.currentEntry();
        // The optionals are compared whole, so a row and its buttons are not focused together:
        // with the keyboard on the copy button, the row's check for none fails and only the copy
        // button's check succeeds.
        return view_.hasFocus() && current != nullptr && current->id == id && view_.focusedAction() == action;
    }
    // A part the keyboard reaches, which shows while `area` of the viewport does.
    QAccessible::State reachableState(bool focused, const QRect& area) const {
        QAccessible::State state;
        state.focusable = true;
        state.focused = focused;
        // Both rectangles are in viewport coordinates, not screen ones. In a viewport 400 high, a
        // row from 380 to 440 still counts as shown and one starting at 400 does not; the empty
        // area of an unlisted part is offscreen too.
        state.offscreen = !view_.viewport()->rect().intersects(area);
        return state;
    }
};

// Keeps the entry's id instead of a row number, so it follows its entry when rows are added or
// removed above it.
class RowPart : public PressablePart {
public:
    RowPart(HistoryListView& view, const QUuid& id) : PressablePart(view), id_(id) {}

    int modelRow() const override { return view_.historyModel().rowOf(id_); }

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(&view_); }
    QAccessibleInterface* child(int index) const override {
        const std::vector<HistoryRowAction> offered = actions();
        // The index counts the offered buttons and is not the action's enum value: without a
        // recording the row offers copy and remove, so child 1 is the remove button, whose value
        // is 2, and child 2 is null.
        return index >= 0 && index < std::ssize(offered)
                   ? view_.accessibleItems().button(id_, offered[static_cast<std::size_t>(index)])
                   : nullptr;
    }
    int childCount() const override { return static_cast<int>(actions().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int index = 0; index < childCount(); ++index) {
            // Comparing pointers works because the same key gives the same kept object; a button
            // not asked for before is made here.
            if (this->child(index) == child) {
                return index;
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (const HistoryRowAction action : actions()) {
            // The point arrives in screen coordinates, so each button's viewport rectangle is
            // mapped before the test.
            if (onScreen(view_, view_.actionRect(id_, action)).contains(x, y)) {
                return view_.accessibleItems().button(id_, action);
            }
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const std::optional<HistoryRowAction> action = view_.focusedAction();
        // Null while the row itself has the keyboard; the list's focusChild then falls back to the
        // row.
        return action && keyboardOn(id_, action) ? view_.accessibleItems().button(id_, *action) : nullptr;
    }

    QString text(QAccessible::Text kind) const override {
        const HistoryEntry* entry = listedEntry(view_, id_);
        if (entry == nullptr) {
            return {};
        }
        switch (kind) {
            case QAccessible::Name:
                return history::shownText(*entry);
            case QAccessible::Description:
                return spokenMetaLine(*entry);
            default:
                return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state = reachableState(keyboardOn(id_, std::nullopt),
                                                  view_.visualRect(view_.historyModel().index(modelRow())));
        state.expandable = true;
        // A row in mid-animation counts as expanded: 0.3 is already open when opening and still
        // open when closing, until it reaches 0.
        state.expanded = view_.delegate().state().expansion(id_) > 0;
        return state;
    }

protected:
    QString pressDescription() const override { return QStringLiteral("Opens or closes the transcript"); }
    // Deferred because the handler may rebuild the model, and forgetUnlisted could then delete
    // this object while doAction is still running on it.
    void press() override { view_.activateLater(id_); }
    void takeKeyboard() override { view_.focusRow(id_, std::nullopt); }

private:
    std::vector<HistoryRowAction> actions() const {
        const HistoryEntry* entry = listedEntry(view_, id_);
        // An unlisted entry offers nothing, so the child methods of a stale row find no buttons.
        return entry != nullptr ? view_.delegate().actions(*entry) : std::vector<HistoryRowAction>();
    }

    QUuid id_;
};

class ButtonPart : public PressablePart {
public:
    ButtonPart(HistoryListView& view, const QUuid& id, HistoryRowAction action)
        : PressablePart(view), id_(id), action_(action) {}

    int modelRow() const override {
        const HistoryEntry* entry = listedEntry(view_, id_);
        if (entry == nullptr) {
            return -1;
        }
        const auto offered = view_.delegate().actions(*entry);
        // Needs both the entry and the action: once the recording is gone, the playback button
        // becomes invalid while its row and the other buttons stay valid.
        return std::ranges::find(offered, action_) != offered.end() ? view_.historyModel().rowOf(id_) : -1;
    }

    QAccessibleInterface* parent() const override {
        const int row = view_.historyModel().rowOf(id_);
        // Goes through the kept objects, so the parent is the same object the list gives as its
        // child.
        return row < 0 ? nullptr : view_.accessibleItems().row(row);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        // Read at each call, so the name follows playback starting and stopping without a new
        // object.
        const bool playing = view_.delegate().state().isPlaying(id_);
        return kind == QAccessible::Name ? HistoryRowDelegate::tooltip(action_, playing) : QString();
    }
    // Replaces the base's answer, which would be the whole row. An unlisted entry has an empty
    // action rectangle and so an empty place on the screen.
    QRect rect() const override { return onScreen(view_, view_.actionRect(id_, action_)); }
    QAccessible::Role role() const override { return QAccessible::Button; }
    // Drawn only while the row is hovered, open or focused, but always there to be reached.
    QAccessible::State state() const override {
        return reachableState(keyboardOn(id_, action_), view_.actionRect(id_, action_));
    }

protected:
    // The tooltip already says what a press does, so it serves as name and description.
    QString pressDescription() const override { return text(QAccessible::Name); }
    void press() override { view_.triggerLater(id_, action_); }
    void takeKeyboard() override { view_.focusRow(id_, action_); }

private:
    QUuid id_;
    HistoryRowAction action_;
};

// The list itself: its children are the model's rows, not its viewport and scroll bars.
class HistoryListAccessible : public QAccessibleWidget {
public:
    explicit HistoryListAccessible(HistoryListView* view) : QAccessibleWidget(view, QAccessible::List) {}

    // Child indexes equal model rows, headings included: a heading, two entries and another
    // heading make four children, the second heading being child 3.
    int childCount() const override { return view().historyModel().rowCount(); }
    QAccessibleInterface* child(int index) const override { return view().accessibleItems().row(index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* part = dynamic_cast<const PaintedPart*>(child);
        // The parent check keeps buttons out: a button also has a model row, but its parent is the
        // row part, so it is not a child of the list.
        return part != nullptr && child->parent() == this ? part->modelRow() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QModelIndex index = view().indexAt(view().viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view().currentIndex();
        if (!view().hasFocus() || !current.isValid()) {
            return nullptr;
        }
        QAccessibleInterface* row = child(current.row());
        QAccessibleInterface* button = row != nullptr ? row->focusChild() : nullptr;
        // Gives the innermost part with the keyboard, the button before its row.
        return button != nullptr ? button : row;
    }

private:
    // The cast holds because the constructor accepts nothing but a HistoryListView.
    HistoryListView& view() const { return *static_cast<HistoryListView*>(widget()); }
};

// Qt tries the class names of an object from the most derived upwards. Answering only to the
// view's own name, and with null otherwise, leaves other widgets to the remaining factories.
QAccessibleInterface* historyListAccessible(const QString& key, QObject* object) {
    auto* view = qobject_cast<HistoryListView*>(object);
    return view != nullptr && key == QLatin1String(HistoryListView::staticMetaObject.className())
               ? new HistoryListAccessible(view)
               : nullptr;
}

// Makes the object `make` gives unless `ids` keeps a live one for `key`.
template <typename Key, typename Make>
QAccessibleInterface* kept(QHash<Key, QAccessible::Id>& ids, const Key& key, Make make) {
    if (const auto found = ids.constFind(key); found != ids.constEnd()) {
        // A stored id can outlast its object if Qt has dropped it; the lookup then fails, and a
        // new object takes over the key below.
        if (QAccessibleInterface* existing = QAccessible::accessibleInterface(*found)) {
            return existing;
        }
    }
    QAccessibleInterface* made = make();
    // Registering hands the object to Qt's cache, which owns it from then on. Only the id is kept
    // here, and deletion has to go through QAccessible, not through delete.
    ids.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
}

// Deletes the objects of `ids` whose key `listed` refuses.
template <typename Key, typename Listed>
void forget(QHash<Key, QAccessible::Id>& ids, Listed listed) {
    for (auto it = ids.begin(); it != ids.end();) {
        if (listed(it.key())) {
            ++it;
            continue;
        }
        if (QAccessible::accessibleInterface(it.value()) != nullptr) {
            QAccessible::deleteAccessibleInterface(it.value());
        }
        // Erasing yields the next element, so the iterator is advanced by hand only for keys that
        // stay.
        it = ids.erase(it);
    }
}

}  // namespace

void installHistoryListAccessibility() {
    // Qt asks the factories installed last first, so this one comes before its own list view's.
    static const bool installed = [] {
        QAccessible::installFactory(&historyListAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

HistoryAccessibleItems::HistoryAccessibleItems(HistoryListView& view) : view_(view) {}

HistoryAccessibleItems::~HistoryAccessibleItems() {
    // Refuses each key without consulting the model, since this runs while the view is being torn
    // down.
    const auto none = [](const auto&) {
        return false;
    };
    forget(buttons_, none);
    forget(rows_, none);
    forget(headings_, none);
}

QAccessibleInterface* HistoryAccessibleItems::row(int row) {
    const HistoryListModel& model = view_.historyModel();
    const QModelIndex index = model.index(row);
    // Covers -1 as well as rows past the end.
    if (!index.isValid()) {
        return nullptr;
    }
    if (const HistoryEntry* entry = model.entryAt(index)) {
        // Copied out of the model, so the key does not depend on the row staying where it is.
        const QUuid id = entry->id;
        return kept(rows_, id, [&] { return new RowPart(view_, id); });
    }
    const QString title = index.data().toString();
    return kept(headings_, title, [&] { return new HeadingPart(view_, title); });
}

QAccessibleInterface* HistoryAccessibleItems::button(const QUuid& entry, HistoryRowAction action) {
    // Neither the entry nor the action is checked: for an unlisted pair this makes a part that
    // reports itself invalid and stays until the next forgetUnlisted.
    return kept(buttons_, std::pair(entry, static_cast<int>(action)),
                [&] { return new ButtonPart(view_, entry, action); });
}

void HistoryAccessibleItems::forgetUnlisted() {
    // Nothing kept while no assistive technology has asked: the scan below asks the recordings folder.
    if (buttons_.isEmpty() && rows_.isEmpty() && headings_.isEmpty()) {
        return;
    }
    const HistoryListModel& model = view_.historyModel();
    QSet<QString> headings;
    QSet<QUuid> entries;
    QSet<std::pair<QUuid, int>> buttons;
    // The rows must already be the new ones, so this belongs after a reset, not before it. One
    // pass collects the keys, and the three sweeps below then need only set lookups.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        if (const HistoryEntry* entry = model.entryAt(index)) {
            entries.insert(entry->id);
            // Buttons are collected by what is offered now. If an entry loses its recording, the
            // set holds its actions 0 and 2, so the kept playback button, action 1, is deleted
            // although the row stays.
            for (const HistoryRowAction action : view_.delegate().actions(*entry)) {
                buttons.insert(std::pair(entry->id, static_cast<int>(action)));
            }
        } else {
            headings.insert(index.data().toString());
        }
    }
    // Pointers obtained earlier for keys that are no longer listed dangle after these sweeps; ask
    // row or button again.
    forget(buttons_, [&](const std::pair<QUuid, int>& key) { return buttons.contains(key); });
    forget(rows_, [&](const QUuid& id) { return entries.contains(id); });
    forget(headings_, [&](const QString& title) { return headings.contains(title); });
}

}  // namespace pelm

/*
 * Shows the dictation history as one filtered, day-grouped list and runs the actions on its rows.
 * The header's controls write into one filter and call refresh(), which filters the controller's
 * history, hands the grouped result to the model and picks between the empty page, the "no
 * results" view and the list. The list view draws rows by asking this page, through callbacks, how
 * far each is open, whether it is playing and whether it has audio. Its signals come back as act()
 * and toggleExpanded(). Opening and closing run on one shared animation that sets every moving
 * row. A history change stops playback of a vanished entry before menu and list are rebuilt.
 */
#include "app/dashboard/HistoryPage.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

#include "app/controller/UiController.h"
#include "app/dashboard/PageParts.h"
#include "app/dashboard/SearchResults.h"
#include "app/design/Card.h"
#include "app/design/ConfirmDialog.h"
#include "app/design/LabelledComboBox.h"
#include "app/design/Launch.h"
#include "app/design/Motion.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"

namespace pelm {

namespace {

// Keeps the delegate's text width in step with the list's.
class ResizeWatcher : public QObject {
public:
    // The list is the parent, so the watcher lives exactly as long as the view it watches and
    // nobody has to keep a pointer to it.
    ResizeWatcher(QListView* list, HistoryRowDelegate* delegate)
        : QObject(list), list_(list), delegate_(delegate) {
        // Watches the viewport rather than the list, because the rows are laid out in the
        // viewport's width and that can change without the list itself being resized.
        list->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            // The width has to reach the delegate before the layout runs: row heights depend on
            // how the text wraps, and doItemsLayout() asks for them again.
            delegate_->setTextWidth(list_->viewport()->width());
            list_->doItemsLayout();
        }
        // The event is only observed. Returning true would keep the resize from the view itself.
        return false;
    }

private:
    QListView* list_;
    HistoryRowDelegate* delegate_;
};

// Builds a header button that shows text beside its symbol. It has no parent yet; the layout it is
// added to gives it one. InstantPopup makes a plain click open the menu, so the button needs no
// clicked handler, only a menu set by the caller.
QToolButton* menuButton(const QString& text, const QString& symbol) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setIcon(symbolIcon(symbol, PelmTheme::textPrimary()));
    tagSymbol(button, symbol);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setFont(textStyleFont(TextStyle::callout));
    return button;
}

}  // namespace

// The order in here matters. The header and content builders create the widgets that
// rebuildAppMenu() and refresh() use without null checks, so both run last. The viewport used as a
// connection target also exists only after buildContent().
HistoryPage::HistoryPage(UiController& controller, AudioPlayer& player, QWidget* parent)
    : QWidget(parent), controller_(controller), player_(player) {
    setWindowTitle(QStringLiteral("Pelm \u2014 History"));
    // The animation runs from 0 to 1 whichever way a row moves; stepExpansion() turns that
    // progress into a value for each row.
    expandAnimation_.setStartValue(0.0);
    expandAnimation_.setEndValue(1.0);
    expandAnimation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&expandAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { stepExpansion(value.toReal()); });
    // At the end the in-between values are dropped, and expansion() answers from expandedEntryID_
    // alone. The last relayout then uses exactly 0 or 1.
    connect(&expandAnimation_, &QVariantAnimation::finished, this, [this] {
        expanding_.clear();
        relayoutRows();
    });
    QBoxLayout* column = fixedColumn(this, 980, 18);
    column->addWidget(buildHeader());
    column->addWidget(buildContent(), 1);

    // The player is checked first, so that a recording whose entry is gone has stopped before the
    // rows are rebuilt. The application menu follows because its choices come from the history.
    connect(&controller_, &UiController::historyChanged, this, [this] {
        player_.stopIfGone(controller_.history());
        rebuildAppMenu();
        refresh();
    });
    // Playing or stopping changes how a row is painted, not its height, so a repaint of the
    // viewport is enough. The overload without arguments has to be picked by hand because update()
    // has several.
    connect(&player_, &HistoryAudioPlayer::playingEntryIDChanged, list_->viewport(),
            qOverload<>(&QWidget::update));
    rebuildAppMenu();
    refresh();
}

HistoryPage::~HistoryPage() = default;

// Creates the search field, the input picker and the two menu buttons. Each control stores its
// choice in filter_ and calls refresh(); none of them touches the list directly.
QWidget* HistoryPage::buildHeader() {
    // The title block takes the full width above the controls: beside 280 px of search field and the
    // filters, the subtitle would wrap into a narrow column at the window's usual size.
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(pageTitleBlock(QStringLiteral("History"),
                                     QStringLiteral("Search, copy, or replay your recent dictations.")));
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addStretch(1);
    column->addLayout(row);

    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("Search transcripts or apps"));
    search_->setAccessibleName(QStringLiteral("Search history"));
    search_->setFixedWidth(280);
    search_->setClearButtonEnabled(false);
    // Every change of the text, also one a screen reader or an input helper makes without a keystroke.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        filter_.search = text;
        refresh();
    });
    row->addWidget(search_, 0, Qt::AlignBottom);

    sourcePicker_ = new LabelledComboBox;
    sourcePicker_->setObjectName(QStringLiteral("inputPicker"));
    sourcePicker_->setAccessibleName(QStringLiteral("Input"));
    sourcePicker_->setFixedWidth(135);
    // Each item carries the value the filter compares with as its data, and the visible label is
    // separate. The first one carries history::kAll.
    sourcePicker_->addItem(QStringLiteral("All input"), history::kAll);
    for (const char* source : {"ptt", "handsFree", "wand"}) {
        sourcePicker_->addItem(history::sourceLabel(QString::fromLatin1(source)),
                               QString::fromLatin1(source));
    }
    // activated fires only for a choice made by the user, so setting the index from code would not
    // change the filter.
    connect(sourcePicker_, &QComboBox::activated, this, [this](int index) {
        filter_.source = sourcePicker_->itemData(index).toString();
        refresh();
    });
    row->addWidget(sourcePicker_, 0, Qt::AlignBottom);

    filterButton_ =
        menuButton(history::filterMenuLabel(0), QStringLiteral("line.3.horizontal.decrease.circle"));
    filterButton_->setObjectName(QStringLiteral("filterMenu"));
    auto* filterMenu = new QMenu(filterButton_);
    appMenu_ = filterMenu->addMenu(QStringLiteral("Application"));
    appMenu_->setObjectName(QStringLiteral("applicationMenu"));
    audioOnly_ = filterMenu->addAction(QStringLiteral("Has saved audio"));
    audioOnly_->setObjectName(QStringLiteral("hasSavedAudio"));
    audioOnly_->setCheckable(true);
    // triggered passes the new check state and, unlike toggled, is not emitted when code calls
    // setChecked().
    connect(audioOnly_, &QAction::triggered, this, [this](bool checked) {
        filter_.audioOnly = checked;
        refresh();
    });
    filterButton_->setMenu(filterMenu);
    row->addWidget(filterButton_, 0, Qt::AlignBottom);

    moreButton_ = menuButton(QStringLiteral("More"), QStringLiteral("ellipsis.circle"));
    moreButton_->setObjectName(QStringLiteral("moreMenu"));
    moreButton_->setToolTip(QStringLiteral("History options"));
    auto* moreMenu = new QMenu(moreButton_);
    QAction* clearAll = moreMenu->addAction(QStringLiteral("Delete all history"));
    clearAll->setObjectName(QStringLiteral("deleteAllHistory"));
    connect(clearAll, &QAction::triggered, this, &HistoryPage::confirmClear);
    moreButton_->setMenu(moreMenu);
    row->addWidget(moreButton_, 0, Qt::AlignBottom);
    return header;
}

// Builds the stack of two pages: the placeholder for an empty history, and the results page, which
// holds the card with the list. refresh() decides which one shows.
QWidget* HistoryPage::buildContent() {
    content_ = new QStackedWidget;
    emptyState_ = placeholderView(QStringLiteral("waveform.badge.plus"), QStringLiteral("No dictations yet"),
                                  QStringLiteral("Your finished dictations will appear here automatically."));
    emptyState_->setObjectName(QStringLiteral("emptyState"));

    auto* card = new Card;
    card->setObjectName(QStringLiteral("historyList"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(1, 6, 1, 6);
    // The callbacks are asked whenever the delegate needs a row's state, so that state is not
    // copied into the model. After a change the page only has to relayout or repaint, as
    // relayoutRows() does.
    list_ = new HistoryListView(
        model_, HistoryRowDelegate::RowState{
                    [this](const QUuid& id) { return expansion(id); },
                    [this](const QUuid& id) { return player_.playingEntryID() == id; },
                    [this](const HistoryEntry& entry) { return controller_.audioURL(entry).has_value(); },
                    {},
                });
    list_->setObjectName(QStringLiteral("transcripts"));
    list_->setAccessibleName(QStringLiteral("Transcripts"));
    delegate_ = &list_->delegate();
    list_->setFrameShape(QFrame::NoFrame);
    // Tracking reports mouse moves with no button held, which hover feedback on painted rows needs
    // because there are no child widgets to receive enter and leave events.
    list_->setMouseTracking(true);
    list_->viewport()->setAttribute(Qt::WA_Hover);
    // Rows are never selected. The view works with a current row instead, so the keyboard position
    // stays without a selection highlight.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Scrolling by pixel lets an opened row that is taller than the viewport be read through;
    // scrolling by item would jump from row to row.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The first rows are laid out for the first frame, the rest in the following turns of the loop.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(60);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card shows through (a palette, not a style sheet: style sheets slow every row's painting).
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    list_->setPalette(palette);
    list_->viewport()->setAutoFillBackground(false);
    new ResizeWatcher(list_, delegate_);
    connect(list_, &HistoryListView::actionTriggered, this, &HistoryPage::act);
    connect(list_, &HistoryListView::rowActivated, this, &HistoryPage::toggleExpanded);
    cardLayout->addWidget(list_);

    results_ = new SearchResults(card);
    content_->addWidget(emptyState_);
    content_->addWidget(results_);
    return content_;
}

// Rebuilds the application choices from the history while keeping filter_.app, whose entry gets
// the check mark. It must run when the history changes, but a mere filter change only needs
// refresh().
void HistoryPage::rebuildAppMenu() {
    appMenu_->clear();
    // An action group is exclusive by default, so choosing one application unchecks the previous
    // one.
    auto* group = new QActionGroup(appMenu_);
    const auto addChoice = [&](const QString& text, const QString& value) {
        QAction* action = appMenu_->addAction(text);
        action->setCheckable(true);
        action->setData(value);
        action->setChecked(filter_.app == value);
        group->addAction(action);
        // The value is captured by copy because the handler runs long after the loop variable is
        // gone.
        connect(action, &QAction::triggered, this, [this, value] {
            filter_.app = value;
            refresh();
        });
    };
    addChoice(QStringLiteral("All applications"), history::kAll);
    for (const QString& app : history::availableApps(controller_.history())) {
        addChoice(app, app);
    }
}

// Derives everything on view from the history and filter_, so it can be called after any change,
// repeatedly. With 12 entries and a search that matches none, the results page says so and names
// the search text; with 0 entries the empty page shows whatever the filters are. Both cases also
// empty the model, so no old rows stay in it.
void HistoryPage::refresh() {
    const int count = history::activeFilterCount(filter_);
    filterButton_->setText(history::filterMenuLabel(count));
    const QString filterSymbol = count == 0 ? QStringLiteral("line.3.horizontal.decrease.circle")
                                            : QStringLiteral("line.3.horizontal.decrease.circle.fill");
    filterButton_->setIcon(symbolIcon(filterSymbol, PelmTheme::textPrimary()));
    tagSymbol(filterButton_, filterSymbol);
    filterButton_->setToolTip(history::filterMenuTooltip(count));
    // Depends on the whole history, not on the filtered list, because the menu's one action clears
    // everything, including what the filters hide.
    moreButton_->setVisible(!controller_.history().isEmpty());

    if (controller_.history().isEmpty()) {
        content_->setCurrentWidget(emptyState_);
        model_.setGroups({});
        return;
    }
    const QList<HistoryEntry> shown = history::filtered(controller_.history(), filter_);
    content_->setCurrentWidget(results_);
    if (shown.isEmpty()) {
        results_->showNoResults(filter_.search);
        model_.setGroups({});
        return;
    }
    // The position is read before the rows are replaced and put back once the list shows again.
    // setValue() limits it to the bar's range at that moment, so a value past the end becomes the
    // maximum.
    const int scroll = list_->verticalScrollBar()->value();
    model_.setGroups(
        history::grouped(shown, QDateTime::currentDateTime(), QTimeZone::systemTimeZone(), QLocale()));
    results_->showList();
    list_->verticalScrollBar()->setValue(scroll);
}

// Looks only among the listed rows: an entry hidden by the filters gives nullptr although it is in
// the history. The pointer leads into the model, so it should not be kept across a refresh().
const HistoryEntry* HistoryPage::entry(const QUuid& id) const {
    const int row = model_.rowOf(id);
    return row < 0 ? nullptr : model_.entryAt(model_.index(row));
}

QRect HistoryPage::rowRect(const QUuid& id) const {
    const int row = model_.rowOf(id);
    return row < 0 ? QRect() : list_->visualRect(model_.index(row));
}

// Runs a row button's action. The id is looked up again first, because the entry may have left the
// list since the button was pressed; in that case nothing happens.
void HistoryPage::act(HistoryRowAction action, const QUuid& id) {
    const HistoryEntry* found = entry(id);
    if (found == nullptr) {
        return;
    }
    switch (action) {
        case HistoryRowAction::copy:
            QApplication::clipboard()->setText(found->text);
            break;
        case HistoryRowAction::playback:
            // The file is resolved at the moment of the click. Without one the action does
            // nothing.
            if (const auto file = controller_.audioURL(*found)) {
                player_.toggle(id, *file);
            }
            break;
        case HistoryRowAction::remove:
            // The task takes the controller pointer and a copy of the id. Both `found` and the id
            // reference could be stale by the time the coroutine resumes.
            launch(this, [controller = &controller_, id]() -> QCoro::Task<> {
                co_await controller->deleteHistory(id);
            });
            break;
    }
}

// Keeps at most one row open. With A open, a click on B closes A and opens B in the same
// animation, while a click on A only closes it. refresh() leaves expandedEntryID_ alone, so an
// open entry that is filtered out comes back open.
void HistoryPage::toggleExpanded(const QUuid& id) {
    const std::optional<QUuid> closing = expandedEntryID_;
    expandedEntryID_ = closing == id ? std::nullopt : std::optional<QUuid>(id);
    const std::optional<QUuid> opening = expandedEntryID_;
    // stop() does not emit finished, so the values of an interrupted run have to be cleared here,
    // or a third row could stay partly open.
    expandAnimation_.stop();
    expanding_.clear();
    const int duration = animationDuration(160);
    // With a duration of 0 no row enters expanding_, and the relayout below draws the final state
    // at once.
    if (duration > 0) {
        // Each row moves from where it is drawn now; the animation's value is how far the change is.
        if (opening) {
            expanding_.insert(*opening, 0.0);
        }
        if (closing && closing != opening) {
            expanding_.insert(*closing, 1.0);
        }
        expandAnimation_.setDuration(duration);
        expandAnimation_.start();
    }
    relayoutRows();
}

// How far a row is open, from 0 to 1: its animated value while it moves, else fully open or fully
// closed.
qreal HistoryPage::expansion(const QUuid& id) const {
    return expanding_.value(id, expandedEntryID_ == id ? 1.0 : 0.0);
}

// Gives the opening row the progress and the closing row the rest. When B replaces A, a progress
// of 0.25 makes B 0.25 and A 0.75 open.
void HistoryPage::stepExpansion(qreal progress) {
    for (auto it = expanding_.begin(); it != expanding_.end(); ++it) {
        it.value() = expandedEntryID_ == it.key() ? progress : 1.0 - progress;
    }
    relayoutRows();
}

// A changed expansion alters row heights, so the positions of the rows are worked out again before
// the repaint.
void HistoryPage::relayoutRows() {
    list_->doItemsLayout();
    list_->viewport()->update();
}

// clearDialog_ turns null by itself when the dialog is destroyed. Until then a second request is
// ignored, so two confirmations cannot be open together.
void HistoryPage::confirmClear() {
    if (clearDialog_) {
        return;
    }
    clearDialog_ = openConfirmDialog(
        this,
        {QStringLiteral("Clear all dictation history?"), QStringLiteral("Clear History"),
         QStringLiteral("This removes all saved transcripts and recordings from this computer.")},
        [this] {
            launch(this,
                   [controller = &controller_]() -> QCoro::Task<> { co_await controller->clearHistory(); });
        });
}

}  // namespace pelm

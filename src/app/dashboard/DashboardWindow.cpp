/*
 * Shows the list of sections on the left of a splitter and the selected section's page on the
 * right. Every change of section goes through select(), whether it starts from the list, from a
 * page's own callback or from a caller: it stores the section, moves the list's current row
 * without signals, replaces the page and then announces the change. Row numbers and enumerator
 * values stand for each other here, so kDashboardSections has to list the sections in enumerator
 * order.
 */
#include "app/dashboard/DashboardWindow.h"

#include <QListWidget>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/controller/UiController.h"
#include "app/dashboard/HistoryPage.h"
#include "app/dashboard/HomePage.h"
#include "app/dashboard/PageParts.h"
#include "app/dashboard/VocabularyPage.h"
#include "app/design/LightLook.h"
#include "app/design/PageBackground.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "app/design/Typography.h"
#include "app/settings/SettingsPage.h"

namespace pelm {

namespace {

// The sidebar's own backdrop: the elevated token, nearly opaque, over the page gradient.
class SidebarBackdrop : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The gradient goes down first because the fill over it is 94% opaque and lets a little of it
    // through.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintPageBackground(painter, rect());
        painter.fillRect(rect(), withAlpha(PelmTheme::elevated(), 0.94));
    }
};

}  // namespace

DashboardWindow::DashboardWindow(UiController& controller, AudioPlayer& player, UpdaterApi& updater,
                                 UserDefaults& defaults, SettingsHooks settingsHooks, QWidget* parent)
    : QWidget(parent)
    , controller_(controller)
    , player_(player)
    , updater_(updater)
    , defaults_(defaults)
    , settingsHooks_(std::move(settingsHooks)) {
    setObjectName(QStringLiteral("dashboard"));
    setMinimumSize(900, 640);
    resize(1000, 720);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    layout->addWidget(splitter_);

    auto* backdrop = new SidebarBackdrop;
    backdrop->setMinimumWidth(180);
    backdrop->setMaximumWidth(240);
    auto* sideLayout = new QVBoxLayout(backdrop);
    sideLayout->setContentsMargins(10, 16, 10, 16);
    sidebar_ = new QListWidget;
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setAccessibleName(QStringLiteral("Sections"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    // Tab reaches the sections and the arrow keys move between them; the row under the keyboard focus
    // wears a ring in the accent colour (the style's dotted focus rectangle is turned off in its favour).
    sidebar_->setFocusPolicy(Qt::StrongFocus);
    sidebar_->setIconSize(QSize(18, 18));
    sidebar_->setSpacing(2);
    // Each item carries a transparent 2px border so that the focus ring only recolours it and the
    // row does not shift. The selection tint is written as HexArgb because a plain name() would
    // drop its 16% alpha.
    sidebar_->setStyleSheet(
        QStringLiteral(
            "QListWidget { background: transparent; outline: none; }"
            "QListWidget::item { padding: 4px 2px; border: 2px solid transparent; border-radius: 6px;"
            " color: %1; }"
            "QListWidget::item:selected { background: %2; color: %1; }"
            "QListWidget::item:focus { border-color: %3; }")
            .arg(PelmTheme::textPrimary().name(), withAlpha(PelmTheme::cyan(), 0.16).name(QColor::HexArgb),
                 PelmTheme::cyan().name()));
    sidebar_->viewport()->setAutoFillBackground(false);
    for (DashboardSection section : kDashboardSections) {
        auto* item = new QListWidgetItem(symbolIcon(sidebarSymbol(section), PelmTheme::cyan()),
                                         sidebarLabel(section), sidebar_);
        item->setData(Qt::UserRole, rawValue(section));
        item->setData(Qt::UserRole + 1, sidebarSymbol(section));
    }
    sideLayout->addWidget(sidebar_);
    splitter_->addWidget(backdrop);

    detail_ = new PelmPageBackground;
    detail_->setMinimumWidth(600);
    detailLayout_ = new QVBoxLayout(detail_);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    splitter_->addWidget(detail_);
    splitter_->setStretchFactor(0, 0);
    // Extra width goes to the page; the sidebar keeps its size, which can be dragged between 180
    // and 240.
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({200, 800});

    applyLightLook(this);
    // The first row is made current before the signals are connected, so this does not reach
    // select(); showPage() below builds the first page instead, and no selectionChanged is emitted
    // for it.
    sidebar_->setCurrentRow(0);
    connect(sidebar_, &QListWidget::currentRowChanged, this, &DashboardWindow::selectRow);
    // Assistive technology chooses an item by selecting it (the item's one action), which leaves the
    // current row where it was: the selected item decides the section just as well.
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, &DashboardWindow::followSidebarSelection);
    showPage();
}

DashboardWindow::~DashboardWindow() = default;

// Does nothing when the section is already shown, which also ends the echo of a list signal. The
// test of page_ lets a section be built again if its page has been deleted elsewhere, since the
// QPointer is then null.
void DashboardWindow::select(DashboardSection section) {
    if (section == selection_ && page_) {
        return;
    }
    selection_ = section;
    {
        // Without the blocker, moving the current row would emit the list's signals and call back
        // into select() before the new page exists.
        const QSignalBlocker blocker(sidebar_);
        sidebar_->setCurrentRow(static_cast<int>(section));
    }
    showPage();
    // Sent last, so a listener that asks for page() or selection() gets the new ones.
    emit selectionChanged(section);
}

void DashboardWindow::selectRow(int row) {
    // The list reports row -1 when it has no current row; that leaves the section as it is.
    if (row >= 0 && row < static_cast<int>(kDashboardSections.size())) {
        select(kDashboardSections[static_cast<std::size_t>(row)]);
    }
}

void DashboardWindow::followSidebarSelection() {
    // One item at a time; selecting another clears the selection on its way.
    const QList<QListWidgetItem*> chosen = sidebar_->selectedItems();
    if (chosen.size() == 1) {
        // A click changes both the selection and the current row. Whichever signal comes second
        // finds its section already shown, and select() returns early.
        selectRow(sidebar_->row(chosen.front()));
    }
}

QWidget* DashboardWindow::makePage(DashboardSection section) {
    switch (section) {
        case DashboardSection::home:
            // The callback runs select() while the home page is still on the call stack, so that
            // page must survive until control returns to the event loop.
            return new HomePage(controller_, [this](DashboardSection next) { select(next); });
        case DashboardSection::history:
            return new HistoryPage(controller_, player_);
        case DashboardSection::dictionary:
            return new VocabularyPage(controller_);
        case DashboardSection::settings:
            // Settings leaves the switch for the shared return below, so a page is returned on
            // every path.
            break;
    }
    return new SettingsPage(controller_, updater_, defaults_, settingsHooks_);
}

void DashboardWindow::showPage() {
    if (page_) {
        // A click of the old page may be what switched: it goes once that click has returned.
        page_->hide();
        detailLayout_->removeWidget(page_);
        page_->deleteLater();
    }
    page_ = makePage(selection_);
    // makePage() returns a page without a parent; adding it to the layout gives it to detail_,
    // which then owns it.
    detailLayout_->addWidget(page_);
    setWindowTitle(page_->windowTitle());
    styleRows();
}

void DashboardWindow::styleRows() {
    for (int row = 0; row < sidebar_->count(); ++row) {
        QFont font = textStyleFont(TextStyle::body);
        // The row number is compared with the section's value: with history selected, row 1 turns
        // semi-bold and the others go back to normal.
        font.setWeight(row == static_cast<int>(selection_) ? QFont::DemiBold : QFont::Normal);
        sidebar_->item(row)->setFont(font);
    }
}

}  // namespace pelm

#include "app/dashboard/VocabularyPage.h"

#include <algorithm>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

#include "app/controller/UiController.h"
#include "app/dashboard/PageParts.h"
#include "app/dashboard/SearchResults.h"
#include "app/dashboard/VocabularyTerms.h"
#include "app/design/AccessibleNames.h"
#include "app/design/Card.h"
#include "app/design/FieldMessage.h"
#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"

namespace pelm {

namespace {

// The example terms the empty vocabulary offers.
const QStringList& exampleTerms() {
    static const QStringList terms{QStringLiteral("Ada Lovelace"), QStringLiteral("OpenAI"),
                                   QStringLiteral("Pelm"), QStringLiteral("Kubernetes")};
    return terms;
}

QToolButton* symbolButton(const QString& symbol, const QColor& color, const QString& tooltip) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, color));
    button->setIconSize(QSize(16, 16));
    tagSymbol(button, symbol);
    button->setToolTip(tooltip);
    // Only a symbol: the tooltip's words are also its name.
    button->setAccessibleName(tooltip);
    return button;
}

}  // namespace

VocabularyPage::VocabularyPage(UiController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setWindowTitle(QStringLiteral("Pelm \u2014 Vocabulary"));
    QBoxLayout* column = fixedColumn(this, 920, 18);
    column->addWidget(buildHeader());
    column->addWidget(buildModeNotice());
    column->addWidget(buildAddCard());
    column->addWidget(buildContent(), 1);
    connect(&controller_, &UiController::dictionaryChanged, this, &VocabularyPage::refresh);
    connect(&controller_, &UiController::engineSettingsChanged, this, &VocabularyPage::refresh);
    refresh();
}

VocabularyPage::~VocabularyPage() = default;

QWidget* VocabularyPage::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pageTitleBlock(QStringLiteral("Vocabulary"),
                                  QStringLiteral("Teach Pelm the words that matter to you.")),
                   1, Qt::AlignBottom);
    countText_ = styledLabel({}, TextStyle::caption, PelmTheme::textSecondary());
    QFont pillFont = countText_->font();
    pillFont.setWeight(QFont::DemiBold);
    countText_->setFont(pillFont);
    countPill_ = outlinedCapsule(countText_, 11, 6);
    countPill_->setObjectName(QStringLiteral("countPill"));
    row->addWidget(countPill_, 0, Qt::AlignBottom);
    return header;
}

QWidget* VocabularyPage::buildModeNotice() {
    notice_ = new TintedBox(Qt::transparent, 12);
    notice_->setObjectName(QStringLiteral("modeNotice"));
    auto* row = new QHBoxLayout(notice_);
    row->setContentsMargins(12, 12, 12, 12);
    noticeLabel_ = new IconText(QStringLiteral("checkmark.circle.fill"), {}, PelmTheme::success(),
                                textStyleFont(TextStyle::callout));
    noticeLabel_->textLabel()->setWordWrap(true);
    row->addWidget(noticeLabel_, 1);
    return notice_;
}

QWidget* VocabularyPage::buildAddCard() {
    auto* card = new Card;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(9);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    newWord_ = new QLineEdit;
    newWord_->setObjectName(QStringLiteral("newWord"));
    newWord_->setPlaceholderText(QStringLiteral("Add terms separated by commas or new lines"));
    // A placeholder is no name: it goes with the first character typed.
    newWord_->setAccessibleName(QStringLiteral("New terms"));
    // Every change of the text, a screen reader's too: an add's answer stands until the next edit.
    connect(newWord_, &QLineEdit::textChanged, this, [this] {
        confirmationMessage_.reset();
        refreshStatus();
    });
    connect(newWord_, &QLineEdit::returnPressed, this, &VocabularyPage::addWord);
    row->addWidget(newWord_, 1);
    addButton_ = new QPushButton(QStringLiteral("Add to vocabulary"));
    addButton_->setObjectName(QStringLiteral("addWord"));
    QPalette palette = addButton_->palette();
    palette.setColor(QPalette::Button, PelmTheme::blue());
    palette.setColor(QPalette::ButtonText, Qt::white);
    addButton_->setPalette(palette);
    connect(addButton_, &QPushButton::clicked, this, &VocabularyPage::addWord);
    row->addWidget(addButton_);
    column->addLayout(row);
    status_ = new IconText({}, {}, PelmTheme::textSecondary(), textStyleFont(TextStyle::caption));
    status_->setObjectName(QStringLiteral("status"));
    statusMessage_ = std::make_unique<FieldMessage>(*status_);
    column->addWidget(status_);
    return card;
}

QWidget* VocabularyPage::buildContent() {
    content_ = new QStackedWidget;

    emptyState_ = new QWidget;
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* emptyLayout = new QVBoxLayout(emptyState_);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addStretch(1);
    for (const QString& term : exampleTerms()) {
        auto* chip = new QPushButton(term);
        chip->setObjectName(QStringLiteral("chip"));
        chip->setFont(textStyleFont(TextStyle::callout));
        connect(chip, &QPushButton::clicked, this, [this, term] { newWord_->setText(term); });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    emptyLayout->addWidget(
        placeholderView(QStringLiteral("text.book.closed"), QStringLiteral("No custom vocabulary"),
                        QStringLiteral("Start with people, companies, products, and technical "
                                       "terms you use often.")),
        1);
    emptyLayout->addLayout(chips);
    emptyLayout->addStretch(1);

    auto* card = new Card;
    listCard_ = card;
    listCard_->setObjectName(QStringLiteral("wordList"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 12, 12, 12);
    searchRow->addWidget(new SymbolImage(QStringLiteral("magnifyingglass"), PelmTheme::textMuted(), 16));
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("search"));
    search_->setFrame(false);
    search_->setPlaceholderText(QStringLiteral("Search vocabulary"));
    search_->setAccessibleName(search_->placeholderText());
    // The card shows through the field. Only that role is the field's own (a style sheet would hand it the
    // application's palette, and a dark desktop theme would turn its text white).
    QPalette clear;
    clear.setColor(QPalette::Base, Qt::transparent);
    search_->setPalette(clear);
    connect(search_, &QLineEdit::textChanged, this, [this] {
        clearSearch_->setVisible(!search_->text().isEmpty());
        refresh();
    });
    searchRow->addWidget(search_, 1);
    clearSearch_ = new QPushButton;
    clearSearch_->setObjectName(QStringLiteral("clearSearch"));
    clearSearch_->setFlat(true);
    clearSearch_->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), PelmTheme::textMuted()));
    tagSymbol(clearSearch_, QStringLiteral("xmark.circle.fill"));
    clearSearch_->setAccessibleName(QStringLiteral("Clear search"));
    clearSearch_->setVisible(false);
    connect(clearSearch_, &QPushButton::clicked, this, [this] {
        // The keyboard goes back to the field first: the button hides once the text is gone.
        search_->setFocus(Qt::OtherFocusReason);
        search_->clear();
    });
    searchRow->addWidget(clearSearch_);
    cardLayout->addLayout(searchRow);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(0,0,0,20);"));
    cardLayout->addWidget(divider);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("terms"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    rowsHost_ = new QWidget;
    rows_ = new QVBoxLayout(rowsHost_);
    rows_->setContentsMargins(12, 6, 12, 6);
    rows_->setSpacing(0);
    scroll->setWidget(rowsHost_);
    makeTransparent(scroll);
    nameScrollArea(*scroll, QStringLiteral("Terms"));
    // A search that matches nothing swaps only the rows: the search row above stays, and the keyboard in it.
    results_ = new SearchResults(scroll);
    cardLayout->addWidget(results_, 1);

    content_->addWidget(emptyState_);
    content_->addWidget(listCard_);
    return content_;
}

void VocabularyPage::refresh() {
    const QStringList& dictionary = controller_.dictionary();
    countPill_->setVisible(!dictionary.isEmpty());
    countText_->setText(vocabulary::countText(dictionary.size()));

    const bool local = controller_.engineSettings().mode == EngineMode::local;
    const QColor tint = local ? PelmTheme::warning() : PelmTheme::success();
    notice_->setFill(withAlpha(tint, 0.07));
    noticeLabel_->set(
        local ? QStringLiteral("info.circle.fill") : QStringLiteral("checkmark.circle.fill"),
        local ? QStringLiteral("On-device transcription does not currently use custom vocabulary. "
                               "Your terms are saved and will apply in Cloud or BYOK mode.")
              : QStringLiteral("Vocabulary is applied to your current transcription mode."),
        tint);
    // The notice's text is secondary; only its symbol takes the tint.
    QPalette palette = noticeLabel_->textLabel()->palette();
    palette.setColor(QPalette::WindowText, PelmTheme::textSecondary());
    noticeLabel_->textLabel()->setPalette(palette);

    refreshStatus();
    // The rows first, while the list still shows: the keyboard in a row it removes moves on from there.
    rebuildRows();
    if (dictionary.isEmpty()) {
        content_->setCurrentWidget(emptyState_);
        return;
    }
    content_->setCurrentWidget(listCard_);
    if (vocabulary::filteredWords(dictionary, search_->text()).isEmpty()) {
        results_->showNoResults(search_->text());
    } else {
        results_->showList();
    }
}

void VocabularyPage::refreshStatus() {
    addButton_->setEnabled(!newWord_->text().trimmed().isEmpty());
    if (confirmationMessage_) {
        statusMessage_->set(*newWord_, *confirmationMessage_);
        status_->set(QStringLiteral("checkmark.circle.fill"), *confirmationMessage_, PelmTheme::success());
    } else if (vocabulary::isDuplicate(controller_.dictionary(), newWord_->text())) {
        statusMessage_->set(*newWord_, vocabulary::duplicateWarning(newWord_->text()));
        status_->set(QStringLiteral("info.circle"), vocabulary::duplicateWarning(newWord_->text()),
                     PelmTheme::warning());
    } else {
        statusMessage_->clear();  // the standing hint is no answer to anything
        status_->set({},
                     QStringLiteral(
                         "Use the exact spelling and capitalization you want, for example \u201CPelm\u201D."),
                     PelmTheme::textSecondary());
    }
}

void VocabularyPage::rebuildRows() {
    const std::optional<RowFocus> focus = focusInRows();
    if (!focus) {
        renamedTo_.reset();
    }
    editField_.clear();
    QList<QWidget*> oldRows;
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            oldRows << row;
        }
        delete item;
    }
    QList<QWidget*> rows;
    for (const QString& term : vocabulary::filteredWords(controller_.dictionary(), search_->text())) {
        rows << makeRow(term);
        rows_->addWidget(rows.back());
        rows.back()->show();
    }
    rows_->addStretch(1);
    // The keyboard moves to the new rows before the old ones go: a hidden row would hand it on to the
    // next control of the window, the sidebar.
    if (focus) {
        keepFocusInRows(*focus, rows);
    }
    // A row's own button may be what asked: rows go once its click has returned.
    for (QWidget* row : oldRows) {
        row->hide();
        row->deleteLater();
    }
}

std::optional<VocabularyPage::RowFocus> VocabularyPage::focusInRows() const {
    // The window's own focus widget: Qt keeps it while the window is in the background too.
    QWidget* focused = window()->focusWidget();
    for (QWidget* at = focused; at != nullptr; at = at->parentWidget()) {
        if (at->parentWidget() == rowsHost_) {
            return RowFocus{at->property("term").toString(), rows_->indexOf(at), focused->objectName()};
        }
    }
    return std::nullopt;
}

void VocabularyPage::keepFocusInRows(const RowFocus& focus, const QList<QWidget*>& rows) {
    const auto rowOf = [&rows](const QString& term) -> QWidget* {
        const auto found = std::ranges::find_if(
            rows, [&term](const QWidget* row) { return row->property("term").toString() == term; });
        return found != rows.end() ? *found : nullptr;
    };
    QWidget* row = renamedTo_ ? rowOf(*renamedTo_) : nullptr;
    if (row != nullptr) {
        renamedTo_.reset();
    } else {
        row = rowOf(focus.term);
    }
    if (row == nullptr && !rows.isEmpty()) {
        row = rows[std::clamp(focus.place, 0, static_cast<int>(rows.size()) - 1)];
    }
    if (row == nullptr) {
        newWord_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The same control of the row; the row's edit button once the edit field it had is closed.
    auto* control = row->findChild<QWidget*>(focus.control);
    if (control == nullptr) {
        control = row->findChild<QWidget*>(QStringLiteral("edit"));
    }
    control->setFocus(Qt::OtherFocusReason);
}

QWidget* VocabularyPage::makeRow(const QString& term) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("term"));
    row->setProperty("term", term);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto* badge = new TintedBox(withAlpha(PelmTheme::blue(), 0.08), 8);
    badge->setFixedSize(30, 30);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    QFont badgeFont = textStyleFont(TextStyle::caption);
    badgeFont.setBold(true);
    auto* initial = styledLabel(term.left(1).toUpper(), TextStyle::caption, PelmTheme::blue());
    initial->setFont(badgeFont);
    badgeLayout->addWidget(initial, 0, Qt::AlignCenter);
    layout->addWidget(badge);

    const bool editing = editingWord_ == term;
    if (editing) {
        auto* field = new QLineEdit(editText_);
        field->setObjectName(QStringLiteral("editField"));
        field->setPlaceholderText(QStringLiteral("Vocabulary term"));
        field->setAccessibleName(field->placeholderText());  // the placeholder names nothing once typed over
        // Every change counts, also a screen reader's or an input helper's, which sets the text without a
        // key.
        connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { editText_ = text; });
        connect(field, &QLineEdit::returnPressed, this, [this, term] { saveEdit(term); });
        layout->addWidget(field, 1);
        editField_ = field;
    } else {
        auto* text = new QLabel(term);
        text->setObjectName(QStringLiteral("termText"));
        QFont font = textStyleFont(TextStyle::body);
        font.setWeight(QFont::Medium);
        text->setFont(font);
        layout->addWidget(text, 1);
    }
    auto* edit =
        editing ? symbolButton(QStringLiteral("checkmark"), PelmTheme::blue(), QStringLiteral("Save changes"))
                : symbolButton(QStringLiteral("pencil"), PelmTheme::textSecondary(),
                               QStringLiteral("Edit ") + term);
    edit->setObjectName(QStringLiteral("edit"));
    connect(edit, &QToolButton::clicked, this, [this, term] { toggleEdit(term); });
    layout->addWidget(edit);
    auto* trash = symbolButton(QStringLiteral("trash"), PelmTheme::error(), QStringLiteral("Remove ") + term);
    trash->setObjectName(QStringLiteral("remove"));
    connect(trash, &QToolButton::clicked, this, [this, term] { remove(term); });
    layout->addWidget(trash);
    return row;
}

void VocabularyPage::addWord() {
    if (newWord_->text().trimmed().isEmpty()) {
        return;
    }
    const QStringList terms = vocabulary::newTerms(newWord_->text(), controller_.dictionary());
    statusMessage_->clear();  // each add is answered, also with the same words as the last one
    if (terms.isEmpty()) {
        confirmationMessage_ = vocabulary::nothingAddedMessage();
        refreshStatus();
        return;
    }
    // The emptied field disables the button: the keyboard goes back to the field, not to the sidebar.
    returnFocusToField(*addButton_, *newWord_);
    newWord_->clear();  // an edit: it ends the last answer, and this one follows it
    confirmationMessage_ = vocabulary::addedMessage(terms.size());
    refreshStatus();
    // One after another, in input order; the page may be gone meanwhile, the controller is not.
    launch(this, [controller = &controller_, terms]() -> QCoro::Task<> {
        for (const QString& term : terms) {
            co_await controller->addDictionaryWord(term);
        }
    });
}

void VocabularyPage::toggleEdit(const QString& term) {
    if (editingWord_ == term) {
        saveEdit(term);
        return;
    }
    editingWord_ = term;
    editText_ = term;
    rebuildRows();
    // The pencil opened the field to be typed into: the keyboard goes there at once.
    if (editField_) {
        editField_->setFocus(Qt::OtherFocusReason);
    }
}

void VocabularyPage::saveEdit(const QString& original) {
    const QString replacement = editText_.trimmed();
    if (replacement.isEmpty()) {
        return;
    }
    editingWord_.reset();
    if (replacement == original) {
        // Nothing to rename: the row only closes, in its place, with the keyboard on it.
        rebuildRows();
        return;
    }
    renamedTo_ = replacement;
    rebuildRows();
    launch(this, [controller = &controller_, original, replacement]() -> QCoro::Task<> {
        co_await controller->removeDictionaryWord(original);
        co_await controller->addDictionaryWord(replacement);
    });
}

void VocabularyPage::remove(const QString& term) {
    launch(this, [controller = &controller_, term]() -> QCoro::Task<> {
        co_await controller->removeDictionaryWord(term);
    });
}

}  // namespace pelm

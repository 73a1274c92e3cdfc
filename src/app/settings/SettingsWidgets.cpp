/*
 * Builds the styled Qt widgets and rows that settings sections are put together from, taking fonts
 * and colours from the theme at the moment of creation. Most helpers return a plain Qt widget
 * owned by the parent passed in, which the caller then places in a group's card. The classes keep
 * just enough state to be updated later: a group its row layout, a symbol label its two labels and
 * style, a picker its button group. Changes made by code go through setters, and a user's choice
 * in a picker comes back as a signal carrying the option's index.
 */
#include "app/settings/SettingsWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>

#include "app/design/AccessibleRoles.h"
#include "app/design/Card.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"

namespace pelm {

// Two layouts are nested here: the outer one stacks the header and the card, and rows_ lies inside
// the card, so added rows get the card's padding while the header stays outside it.
SettingsGroup::SettingsGroup(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (!header.isEmpty()) {
        auto* title = makeText(header, TextStyle::headline, PelmTheme::textSecondary(), this);
        title->setObjectName(QStringLiteral("sectionHeader"));
        title->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(title);
    }
    auto* card = new Card(this);
    rows_ = new QVBoxLayout(card);
    rows_->setContentsMargins(16, 14, 16, 14);
    rows_->setSpacing(12);
    layout->addWidget(card);
}

// The section must not have a layout yet, because Qt does not install a second one on the same
// widget.
SettingsGroup* SettingsGroup::fill(QWidget* section, const QString& header) {
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new SettingsGroup(header, section);
    layout->addWidget(group);
    return group;
}

void SettingsGroup::addRow(QWidget* row) {
    rows_->addWidget(row);
}

void SettingsGroup::addRow(QLayout* row) {
    rows_->addLayout(row);
}

// Labels, text views and buttons draw their text with different palette roles, so all three are
// set. Starting from the widget's own palette keeps its other colours.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel* makeText(const QString& text, TextStyle style, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(textStyleFont(style));
    label->setWordWrap(true);
    // Without this, Qt would guess the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    setTextColor(label, color);
    return label;
}

QLabel* makeCaption(const QString& text, QWidget* parent) {
    return makeText(text, TextStyle::caption, PelmTheme::textSecondary(), parent);
}

// The text label starts empty and the call to set at the end of the body fills both labels. It has
// to come after the members are initialised, because set reads the icon, the text label and the
// style.
SymbolLabel::SymbolLabel(const QString& symbol, const QString& text, const QColor& color, TextStyle style,
                         QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(makeText({}, style, color, this)), style_(style) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    set(symbol, text, color);
}

void SymbolLabel::setWrap(bool wrap) {
    text_->setWordWrap(wrap);
}

void SymbolLabel::set(const QString& symbol, const QString& text, const QColor& color) {
    // The icon is a square slightly larger than the text: a 12 pixel font gives 15. This relies on
    // fonts sized in pixels, since Qt reports -1 for a font sized in points.
    const int side = textStyleFont(style_).pixelSize() + 3;
    // A hidden icon takes no room in the layout, so a text without a symbol starts at the left
    // edge.
    icon_->setVisible(!symbol.isEmpty());
    if (!symbol.isEmpty()) {
        icon_->setPixmap(symbolIcon(symbol, color).pixmap(side, side));
    }
    icon_->setFixedSize(side, side);
    tagSymbol(icon_, symbol);
    // The tag on the whole widget is the one symbol() reads back; it is updated even when the
    // symbol is empty, so an old name does not linger.
    tagSymbol(this, symbol);
    text_->setText(text);
    setTextColor(text_, color);
}

QString SymbolLabel::symbol() const {
    return taggedSymbol(this);
}

QPushButton* makeProminentButton(const QString& text, const QColor& tint, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 6px; padding: 4px 12px; font-weight: 600; }"
                                         "QPushButton:disabled { background: %2; }")
                              .arg(tint.name(), PelmTheme::textMuted().name()));
    return button;
}

QPushButton* makeDestructiveButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Only the text colour is the button's own; every other role still follows the page's light look.
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {  // disabled keeps its grey
        palette.setColor(group, QPalette::ButtonText, PelmTheme::error());
    }
    button->setPalette(palette);
    return button;
}

QPushButton* makeLinkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(textStyleFont(TextStyle::caption));
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }").arg(PelmTheme::cyan().name()));
    return button;
}

QWidget* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // A child widget does not paint its own background unless asked, and the line is nothing but
    // its background colour.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, PelmTheme::hairline());
    line->setPalette(palette);
    return line;
}

// The row and its label have no parent yet; they get one when the caller adds the row to a layout
// installed on a widget, as SettingsGroup::addRow does. The trailing widget must not be null.
QHBoxLayout* makeLabelledRow(const QString& title, QWidget* trailing) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* label = makeText(title, TextStyle::body, PelmTheme::textPrimary());
    label->setWordWrap(false);
    // The title names the control for assistive technology, which also hears it as the control's label.
    label->setBuddy(trailing);
    if (trailing->accessibleName().isEmpty()) {
        trailing->setAccessibleName(title);
    }
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(trailing);
    return row;
}

SegmentedPicker::SegmentedPicker(const QString& title, std::span<const Option> options, QWidget* parent)
    : QWidget(parent) {
    // One group named by its row's title, its options radio buttons within it.
    setAccessibleName(title);
    exposeAsGroup(*this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = makeText(title, TextStyle::body, PelmTheme::textPrimary(), this);
    label->setWordWrap(false);
    layout->addWidget(label);
    layout->addStretch(1);
    group_.setExclusive(true);
    int index = 0;
    for (const Option& option : options) {
        auto* button = new QToolButton(this);
        button->setCheckable(true);
        button->setText(option.text);
        button->setAutoRaise(false);
        button->setMinimumWidth(84);
        if (!option.symbol.isEmpty()) {
            button->setIcon(symbolIcon(option.symbol, PelmTheme::textPrimary()));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            tagSymbol(button, option.symbol);
        }
        // Border and padding add up the same with and without focus: 1 + 3 and 2 + 2 are both 4
        // vertically, 1 + 10 and 2 + 9 are both 11 horizontally. Changing one pair without the
        // other makes the buttons shift.
        button->setStyleSheet(
            QStringLiteral(
                "QToolButton { border: 1px solid %1; background: %2; padding: 3px 10px; color: %3; }"
                "QToolButton:checked { background: %4; color: white; }"
                "QToolButton:disabled { color: %5; }"
                "QToolButton:checked:disabled { background: %5; color: white; }"
                // The keyboard's focus: a thicker ring, the padding shrunk by as much so nothing moves.
                "QToolButton:focus { border: 2px solid %6; padding: 2px 9px; }")
                .arg(PelmTheme::hairline().name(QColor::HexArgb), PelmTheme::surface().name(),
                     PelmTheme::textPrimary().name(), PelmTheme::cyan().name(), PelmTheme::textMuted().name(),
                     PelmTheme::blue().name()));
        exposeAsRadioButton(*button);
        // The id is the option's position, counted from 0, and every index in this class's
        // interface means this id. Callers can use it directly as an index into the list they
        // passed.
        group_.addButton(button, index++);
        layout->addWidget(button);
    }
    // A click, the keyboard and an assistive technology's toggle action all end in the check.
    connect(&group_, &QButtonGroup::idToggled, this, [this](int index, bool checked) {
        // In an exclusive group one choice toggles two buttons, the old one off and the new one
        // on. Passing on just the second gives one picked per change; clicking the option already
        // checked changes nothing and emits nothing.
        if (checked) {
            emit picked(index);
        }
    });
}

// Blocking the group silences idToggled and so picked, yet the group still unchecks the previous
// button. This lets an owner show stored state without it coming back as a user's choice. An index
// without a button is ignored.
void SegmentedPicker::setChecked(int index) {
    if (QAbstractButton* button = group_.button(index)) {
        const QSignalBlocker quiet(&group_);
        button->setChecked(true);
    }
}

// Gives -1 while no option is checked, which is the state after construction until setChecked or
// the user picks one.
int SegmentedPicker::checked() const {
    return group_.checkedId();
}

// Disabling does not uncheck: a checked option stays checked and takes the muted fill from the
// style sheet.
void SegmentedPicker::setOptionEnabled(int index, bool enabled) {
    if (QAbstractButton* button = group_.button(index)) {
        button->setEnabled(enabled);
    }
}

// Null when no option has this index. The button remains owned by the picker.
QAbstractButton* SegmentedPicker::option(int index) const {
    return group_.button(index);
}

QCheckBox* makeToggle(const QString& title, QWidget* parent) {
    // The title is the row's label (makeLabelledRow); the switch carries it for assistive technology.
    auto* toggle = new QCheckBox(parent);
    // Set here, so makeLabelledRow finds a name already present and leaves it alone.
    toggle->setAccessibleName(title);
    return toggle;
}

}  // namespace pelm

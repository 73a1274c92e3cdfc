#pragma once
// The pieces every settings section is built from: a titled group on a card, caption and headline
// texts, a symbol beside a text, a segmented picker and a toggle. Colours and fonts come from the
// theme; nothing here knows the controller.

#include <span>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "app/design/Typography.h"

class QHBoxLayout;

namespace pelm {

// A section of the form: its header above a card that holds the rows, one under the other.
class SettingsGroup : public QWidget {
    Q_OBJECT

public:
    // `header` may be empty when the caller puts its own heading above (the first section).
    explicit SettingsGroup(const QString& header, QWidget* parent = nullptr);
    // Makes `section` hold just a group titled `header`, edge to edge.
    static SettingsGroup* fill(QWidget* section, const QString& header);

    // The card's row layout.
    QVBoxLayout* rows() const noexcept { return rows_; }
    void addRow(QWidget* row);
    void addRow(QLayout* row);

private:
    QVBoxLayout* rows_;
};

// A text in a style and colour; word-wrapped.
QLabel* makeText(const QString& text, TextStyle style, const QColor& color, QWidget* parent = nullptr);
// The secondary caption under a row.
QLabel* makeCaption(const QString& text, QWidget* parent = nullptr);
void setTextColor(QWidget* widget, const QColor& color);

// A symbol and a text side by side in one colour ("label with a system symbol"); no symbol, no icon.
class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(const QString& symbol, const QString& text, const QColor& color, TextStyle style,
                QWidget* parent = nullptr);
    void set(const QString& symbol, const QString& text, const QColor& color);
    // Long texts wrap by default; a title that must stay on one line does not.
    void setWrap(bool wrap);
    QString text() const { return text_->text(); }
    QString symbol() const;

private:
    QLabel* icon_;
    QLabel* text_;
    TextStyle style_;
};

// A filled button in the accent colour (the "prominent bordered" style).
QPushButton* makeProminentButton(const QString& text, const QColor& tint, QWidget* parent = nullptr);
// A button whose text is red: the destructive role.
QPushButton* makeDestructiveButton(const QString& text, QWidget* parent = nullptr);
// A button that looks like a link.
QPushButton* makeLinkButton(const QString& text, QWidget* parent = nullptr);

// A horizontal line between rows.
QWidget* makeDivider(QWidget* parent = nullptr);

// A title on the left, a flexible space, then `trailing` on the right, named by the title unless it has
// an accessible name of its own.
QHBoxLayout* makeLabelledRow(const QString& title, QWidget* trailing);

// A row of checkable buttons of which one is checked, with a title on its left: to assistive technology a
// group named by the title holding radio buttons. Checking an option emits `picked`, however the user did
// it (a click, the keyboard, an assistive technology's toggle action); setChecked/setOptionEnabled are
// silent.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    struct Option {
        QString text;
        QString symbol;  // may be empty
    };
    SegmentedPicker(const QString& title, std::span<const Option> options, QWidget* parent = nullptr);

    void setChecked(int index);
    int checked() const;
    void setOptionEnabled(int index, bool enabled);
    QAbstractButton* option(int index) const;

signals:
    void picked(int index);

private:
    QButtonGroup group_;
};

// A switch for the trailing end of a labelled row titled `title`. Owners act on `toggled`, which every way
// of switching it emits (an assistive technology's toggle action emits no `clicked`), and set it from
// their state under a QSignalBlocker.
QCheckBox* makeToggle(const QString& title, QWidget* parent = nullptr);

}  // namespace pelm

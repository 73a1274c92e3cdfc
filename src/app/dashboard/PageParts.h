#pragma once
// Small building blocks the dashboard's pages share: tinted rounded boxes, symbol labels, the page
// title block and the centred column of limited width.

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "app/design/Typography.h"

class QBoxLayout;
class QScrollArea;

namespace pelm {

// A rounded rectangle filled with `fill` and outlined with `border` (none when transparent) inside its
// edge; a radius below 0 makes a capsule. Give it a layout with the content.
class TintedBox : public QWidget {
    Q_OBJECT

public:
    TintedBox(QColor fill, qreal radius, QWidget* parent = nullptr);

    void setFill(QColor fill);
    void setBorder(QColor border, qreal width);
    QColor border() const { return border_; }
    qreal borderWidth() const { return borderWidth_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor border_ = Qt::transparent;
    qreal borderWidth_ = 0;
    qreal radius_;
};

// A capsule of the surface colour outlined with the hairline, around `content` padded as given.
TintedBox* outlinedCapsule(QWidget* content, int horizontalPadding, int verticalPadding);

// A label showing a symbol at `size` px in `color`, tagged with the symbol's name.
class SymbolImage : public QLabel {
    Q_OBJECT

public:
    SymbolImage(const QString& symbol, QColor color, int size, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, QColor color);

    // Fades the symbol (0 to 1) as it paints itself. A graphics effect would do the same, but not inside
    // a card that has an effect of its own (a shadow): Qt draws such nested effects out of place.
    void setOpacity(qreal opacity);
    qreal opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    qreal opacity_ = 1;
};

// A row of a symbol and a text in one colour and font (the platform's "label" of an icon and a title).
class IconText : public QWidget {
    Q_OBJECT

public:
    IconText(const QString& symbol, const QString& text, QColor color, const QFont& font,
             QWidget* parent = nullptr);
    void set(const QString& symbol, const QString& text, QColor color);
    QString text() const;
    QLabel* textLabel() const { return text_; }

private:
    SymbolImage* icon_;
    QLabel* text_;
};

// Lets the page background show through a scroll area, its viewport and its content (call it once the
// area holds its content).
void makeTransparent(QScrollArea* area);

// Gives `label` a text style and colour.
void setTextStyle(QLabel* label, TextStyle style, QColor color);
// A label in a text style and colour.
QLabel* styledLabel(const QString& text, TextStyle style, QColor color, QWidget* parent = nullptr);

// A column of the page's large bold title and its subtitle, 5 px apart.
QWidget* pageTitleBlock(const QString& title, const QString& subtitle);

// A centred placeholder: a large symbol, a title and a description (the platform's empty state).
QWidget* placeholderView(const QString& symbol, const QString& title, const QString& description,
                         QLabel** titleLabel = nullptr);

// A scroll area over the page background whose content is a column of at most `maxWidth` px, padded
// 32 px and centred; returns the column's layout. The area itself becomes the only child of `page`.
QBoxLayout* scrollingColumn(QWidget* page, int maxWidth, int spacing, QScrollArea** area = nullptr);

// The same column without scrolling, filling `page` (for pages whose list scrolls by itself).
QBoxLayout* fixedColumn(QWidget* page, int maxWidth, int spacing);

// `color` at `alpha` (0 to 1).
QColor withAlpha(QColor color, qreal alpha);

}  // namespace pelm

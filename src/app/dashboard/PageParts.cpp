/*
 * Supplies the widgets and layouts that dashboard pages are put together from: tinted panels,
 * symbols with or without text, styled labels, placeholders and a centred content column. Colours
 * come from palettes and painting, not style sheets. The helpers that create a capsule,
 * placeholder or title block return it without a parent, so the caller has to place it in a layout
 * or delete it. The two column helpers instead install a layout on the page they are given, so
 * they can be used once per page, and return the inner layout to fill.
 */
#include "app/dashboard/PageParts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "app/design/Card.h"
#include "app/design/PageBackground.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"

namespace pelm {

TintedBox::TintedBox(QColor fill, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius) {}

// update() only schedules a repaint, so a new fill and a new border set one after the other are
// normally painted together.
void TintedBox::setFill(QColor fill) {
    fill_ = fill;
    update();
}

void TintedBox::setBorder(QColor border, qreal width) {
    border_ = border;
    borderWidth_ = width;
    update();
}

void TintedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF area = rect();
    // A negative radius asks for round ends. Half the height is worked out at each paint, so the
    // shape follows a resize: a box 28 high gets a radius of 14.
    const qreal radius = radius_ < 0 ? area.height() / 2 : radius_;
    paintRoundedPanel(painter, area, radius, fill_, border_, borderWidth_);
}

// The capsule becomes the parent of `content` through the layout and deletes it along with itself.
TintedBox* outlinedCapsule(QWidget* content, int horizontalPadding, int verticalPadding) {
    auto* capsule = new TintedBox(PelmTheme::surface(), -1);
    capsule->setBorder(PelmTheme::hairline(), 1);
    auto* layout = new QHBoxLayout(capsule);
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->addWidget(content);
    return capsule;
}

SymbolImage::SymbolImage(const QString& symbol, QColor color, int size, QWidget* parent)
    : QLabel(parent), size_(size) {
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    setSymbol(symbol, color);
}

void SymbolImage::setSymbol(const QString& symbol, QColor color) {
    // An empty symbol hides the widget, and a layout then gives it no room, so no gap is left
    // where the symbol was.
    setVisible(!symbol.isEmpty());
    if (symbol.isEmpty()) {
        clear();
        // The tag is set on this early path too, so that it doesn't keep naming the previous
        // symbol.
        tagSymbol(this, symbol);
        return;
    }
    // The ratio makes the picture sharp on dense screens: size 20 at ratio 2 asks for 40 by 40
    // pixels. It is read at this call, and the pixmap is kept until the next one.
    setPixmap(symbolIcon(symbol, color).pixmap(QSize(size_, size_), devicePixelRatioF()));
    tagSymbol(this, symbol);
}

void SymbolImage::setOpacity(qreal opacity) {
    // An unchanged value causes no repaint, which keeps repeated calls cheap. The value isn't
    // clamped; 1 or more is painted as fully opaque.
    if (!qFuzzyCompare(opacity, opacity_)) {
        opacity_ = opacity;
        update();
    }
}

void SymbolImage::paintEvent(QPaintEvent* event) {
    // QLabel has no opacity of its own, so below 1 the pixmap is drawn by hand, centred as the
    // constructor aligns it. That path draws the pixmap only, not a text or frame set on the
    // label.
    if (opacity_ >= 1) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setOpacity(opacity_);
    style()->drawItemPixmap(&painter, contentsRect(), Qt::AlignCenter, pixmap());
}

IconText::IconText(const QString& symbol, const QString& text, QColor color, const QFont& font,
                   QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The symbol is a square as high as a line of the font, so it matches the text beside it. The
    // size is fixed here; set() changes symbol, text and colour but not size.
    const int size = QFontMetrics(font).height();
    icon_ = new SymbolImage(symbol, color, size);
    text_ = new QLabel(text);
    text_->setFont(font);
    row->addWidget(icon_);
    row->addWidget(text_);
    set(symbol, text, color);
}

void IconText::set(const QString& symbol, const QString& text, QColor color) {
    icon_->setSymbol(symbol, color);
    text_->setText(text);
    // Changing one role in a copy leaves the rest of the label's palette as it was.
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, color);
    text_->setPalette(palette);
    // The row is tagged as well as the icon inside it, which setSymbol() has already tagged.
    tagSymbol(this, symbol);
}

QString IconText::text() const {
    return text_->text();
}

// Call it after setWidget(); earlier there is no content widget whose filling could be turned off.
// Area, viewport and content each fill their own background, and one left on would cover what lies
// behind.
void makeTransparent(QScrollArea* area) {
    // No style sheet: one would hand every widget below the application's palette, and a dark desktop
    // theme would leak into the light page.
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    if (QWidget* content = area->widget()) {
        content->setAutoFillBackground(false);  // setWidget() turned it on
    }
}

// Can be called again on a label in use: it replaces the font and the text colour and leaves text,
// alignment and wrapping alone.
void setTextStyle(QLabel* label, TextStyle style, QColor color) {
    label->setFont(textStyleFont(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* styledLabel(const QString& text, TextStyle style, QColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    setTextStyle(label, style, color);
    return label;
}

QWidget* placeholderView(const QString& symbol, const QString& title, const QString& description,
                         QLabel** titleLabel) {
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setSpacing(8);
    // This stretch and the equal one at the end keep the block in the vertical middle at any
    // height.
    column->addStretch(1);
    column->addWidget(new SymbolImage(symbol, PelmTheme::textMuted(), 44), 0, Qt::AlignHCenter);
    QFont titleFont = textStyleFont(TextStyle::title2);
    titleFont.setBold(true);
    auto* titleText = new QLabel(title);
    titleText->setObjectName(QStringLiteral("placeholderTitle"));
    titleText->setFont(titleFont);
    titleText->setAlignment(Qt::AlignCenter);
    column->addWidget(titleText);
    auto* descriptionText = styledLabel(description, TextStyle::body, PelmTheme::textSecondary());
    descriptionText->setObjectName(QStringLiteral("placeholderDescription"));
    descriptionText->setAlignment(Qt::AlignCenter);
    descriptionText->setWordWrap(true);
    column->addWidget(descriptionText);
    column->addStretch(1);
    // The pointer is optional and serves to change the title later. The label belongs to the view,
    // so it is valid only while the view lives.
    if (titleLabel != nullptr) {
        *titleLabel = titleText;
    }
    return view;
}

QWidget* pageTitleBlock(const QString& title, const QString& subtitle) {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    QFont titleFont = textStyleFont(TextStyle::largeTitle);
    titleFont.setBold(true);
    auto* titleLabel = new QLabel(title);
    titleLabel->setFont(titleFont);
    titleLabel->setObjectName(QStringLiteral("pageTitle"));
    column->addWidget(titleLabel);
    auto* subtitleLabel = styledLabel(subtitle, TextStyle::body, PelmTheme::textSecondary());
    subtitleLabel->setObjectName(QStringLiteral("pageSubtitle"));
    // In a crowded header the subtitle wraps rather than being cut off.
    subtitleLabel->setWordWrap(true);
    column->addWidget(subtitleLabel);
    return block;
}

namespace {

// A column of at most `maxWidth`, centred in `host` with 32 px of padding.
QBoxLayout* centredColumn(QWidget* host, int maxWidth, int spacing) {
    // `host` must not have a layout yet, since Qt doesn't replace an existing one.
    auto* outer = new QHBoxLayout(host);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->setSpacing(0);
    auto* column = new QWidget;
    column->setMaximumWidth(maxWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // The column takes the width up to its maximum; the stretches share what is left, centring it.
    outer->addStretch(1);
    // With a host 1000 wide, padding leaves 936; a column limited to 700 takes 700 and each
    // stretch gets 118. In a narrower host the factor of 1000 gives the column almost everything,
    // where a factor of 1 would leave it about a third.
    outer->addWidget(column, 1000);
    outer->addStretch(1);
    return layout;
}

}  // namespace

// The nesting is page, background, scroll area, content, column. The background sits outside the
// scroll area, so it stays still while the content moves.
QBoxLayout* scrollingColumn(QWidget* page, int maxWidth, int spacing, QScrollArea** area) {
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* background = new PelmPageBackground;
    pageLayout->addWidget(background);
    auto* backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, which the centring of the column relies on.
    scroll->setWidgetResizable(true);
    // A bar that is always there keeps the viewport's width constant, so the column doesn't shift
    // sideways when the content grows beyond the page height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    scroll->setWidget(content);
    makeTransparent(scroll);
    backgroundLayout->addWidget(scroll);
    // Pass null when the scroll area isn't needed. The page owns it either way.
    if (area != nullptr) {
        *area = scroll;
    }
    auto* column = centredColumn(content, maxWidth, spacing);
    return column;
}

// The column sits directly on the background with no scroll area, so content that can outgrow the
// page has to bring its own scrolling.
QBoxLayout* fixedColumn(QWidget* page, int maxWidth, int spacing) {
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* background = new PelmPageBackground;
    pageLayout->addWidget(background);
    return centredColumn(background, maxWidth, spacing);
}

// The colour is taken by value, so the caller's own stays unchanged. `alpha` runs from 0,
// invisible, to 1, opaque, and replaces the old alpha rather than multiplying it.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace pelm

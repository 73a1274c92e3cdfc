/*
 * Provides the building blocks of the onboarding steps: heading, logo, main button, rounded panel,
 * and functions for labels, symbols and shadows. The panel and the button paint from a few stored
 * values; whatever changes one of these calls update(). The label functions build on each other:
 * symbolTextLabel() joins symbolLabel() and textLabel(), and symbolLabel() leaves the picture to
 * setSymbol(), which can be called again later to recolour it.
 */
#include "app/welcome/OnboardingComponents.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/design/Card.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "app/design/Typography.h"

namespace pelm {

StepHeading::StepHeading(const QString& title, QWidget* parent) : QLabel(title, parent) {
    setTextFormat(Qt::PlainText);
    setFont(systemFont(34, QFont::Bold));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, PelmTheme::textPrimary());
    setPalette(palette);
}

PelmLogoArtwork::PelmLogoArtwork(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    // Decoration: the logo says nothing to assistive technology.
    setAccessibleName(QString());
}

// The order matters: image() stops at the first path that exists, so the built-in resource goes
// before an installed file.
QStringList PelmLogoArtwork::logoCandidates() {
    QStringList candidates{QStringLiteral(":/PelmLogo.png")};
    const QString installed =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("pelm/PelmLogo.png"));
    if (!installed.isEmpty()) {
        candidates << installed;
    }
    return candidates;
}

// Returns nothing both when no candidate exists and when the first existing one cannot be read;
// paintEvent() then draws the waveform symbol instead.
std::optional<QImage> PelmLogoArtwork::image(const QStringList& candidates) {
    for (const QString& path : candidates) {
        if (!QFile::exists(path)) {
            continue;
        }
        // Only the first logo found counts: an unreadable one means the fallback, not the next file.
        QImageReader reader(path);
        QImage image = reader.read();
        if (image.isNull()) {
            return std::nullopt;
        }
        return image;
    }
    return std::nullopt;
}

void PelmLogoArtwork::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square = rect();
    // The faint cyan glow, painted here: a graphics effect would hide any effect of the widgets around.
    QRadialGradient glow(square.center(), square.width() / 2);
    // Even up to 0.6 of the radius, then fading out at the edge: in a 100 px square the radius is
    // 50, so the fade runs from 30 to 50 px off the centre.
    glow.setColorAt(0.6, withOpacity(PelmTheme::cyan(), 0.1));
    glow.setColorAt(1, withOpacity(PelmTheme::cyan(), 0));
    painter.fillRect(square, glow);
    if (auto logo = image()) {
        showsFallback_ = false;
        // Keeps the logo's proportions: a 200 by 100 image in a 50 px square becomes 50 by 25,
        // centred.
        QSizeF fitted = QSizeF(logo->size()).scaled(square.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), fitted);
        target.moveCenter(square.center());
        painter.drawImage(target, *logo);
        return;
    }
    showsFallback_ = true;
    const qreal side = 0.48 * square.width();
    QRectF target(0, 0, side, side);
    target.moveCenter(square.center());
    paintSymbol(painter, QStringLiteral("waveform"), target, PelmTheme::cyan());
}

PelmMark::PelmMark(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PelmLogoArtwork(size, this), 0, Qt::AlignCenter);
}

PrimaryOnboardingButton::PrimaryOnboardingButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setFont(textStyleFont(TextStyle::headline));
    setCursor(Qt::PointingHandCursor);
    // 14 px above and below the headline text.
    setMinimumHeight(QFontMetrics(font()).height() + 28);
    pressAnimation_.setDuration(120);
    pressAnimation_.setEasingCurve(QEasingCurve::OutQuad);
    connect(&pressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        scale_ = value.toReal();
        update();
    });
    connect(this, &QPushButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QPushButton::released, this, [this] { animatePress(false); });
}

// Starts from the present scale, so a release halfway through the press, say at 0.99, turns back
// from there without a jump.
void PrimaryOnboardingButton::animatePress(bool down) {
    pressAnimation_.stop();
    pressAnimation_.setStartValue(scale_);
    pressAnimation_.setEndValue(down ? 0.98 : 1.0);
    pressAnimation_.start();
}

void PrimaryOnboardingButton::paintEvent(QPaintEvent*) {
    const bool enabled = isEnabled();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Moves the centre to the origin, scales and moves it back, so the button shrinks towards its
    // middle: at 0.98 a width of 200 draws as 196, 2 px in on either side. Only the painting
    // shrinks; the widget keeps its size.
    painter.translate(centre);
    painter.scale(scale_, scale_);
    painter.translate(-centre);

    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 12, 12);
    if (enabled) {
        painter.fillPath(shape, PelmTheme::accentGradient(area, layoutDirection()));
    } else {
        painter.fillPath(shape, withOpacity(Qt::white, 0.07));
    }
    painter.setPen(QPen(withOpacity(Qt::white, enabled ? 0.22 : 0.06), 1));
    painter.drawPath(shape);
    painter.setPen(enabled ? QColor(5, 16, 26) : withOpacity(Qt::white, 0.28));
    painter.setFont(font());
    painter.drawText(area, Qt::AlignCenter, text());
}

RoundedPanel::RoundedPanel(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

// Wraps the fixed brush in a function that ignores the area, so paintEvent() treats both kinds of
// fill alike.
void RoundedPanel::setFill(QBrush fill) {
    fill_ = [fill = std::move(fill)](const QRectF&) {
        return fill;
    };
    update();
}

// The function runs at each paint with the panel's current rectangle, so a gradient can follow a
// resize. What it captures by reference has to live as long as the panel keeps it.
void RoundedPanel::setFill(FillFor fill) {
    fill_ = std::move(fill);
    update();
}

void RoundedPanel::setStroke(QColor color, qreal width) {
    stroke_ = color;
    strokeWidth_ = width;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF area = rect();
    // A panel whose fill was never set holds an empty function, which would throw if called, so it
    // gets no brush.
    paintRoundedPanel(painter, area, radius_, fill_ ? fill_(area) : QBrush(Qt::NoBrush), stroke_,
                      strokeWidth_);
}

StepColumn makeStepColumn(QWidget* step, const QString& title, int spacing) {
    auto* outer = new QHBoxLayout(step);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(step);
    // A wider step keeps the column at 760 px and leaves the rest at the sides.
    content->setMaximumWidth(760);
    outer->addWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    // Pushes the heading down. A step that ends its column with an equal stretch, as ModeStep
    // does, gets its content centred vertically.
    column->addStretch(1);
    column->addWidget(new StepHeading(title, content));
    return {content, column};
}

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 with
// opacity 0.4 ends at 0.2.
QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent, bool wraps) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wraps);
    // Inside a button (an engine card) a label would otherwise draw in the button-text colour.
    label->setForegroundRole(QPalette::WindowText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Renders for the label's pixel ratio, so 28 px at ratio 2 gives 56 device pixels. The fixed size
// keeps the layout still when the symbol is swapped for another of the same size.
void setSymbol(QLabel* label, const QString& symbol, const QColor& color, int pixelSize) {
    const qreal ratio = label->devicePixelRatioF();
    QPixmap pixmap = symbolIcon(symbol, color).pixmap(QSize(pixelSize, pixelSize), ratio);
    label->setPixmap(pixmap);
    label->setFixedSize(pixelSize, pixelSize);
    tagSymbol(label, symbol);
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    setSymbol(label, symbol, color, pixelSize);
    return label;
}

QWidget* symbolTextLabel(const QString& symbol, const QString& text, const QFont& font, const QColor& color,
                         QWidget* parent, int spacing) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // The symbol takes the line height of the font, so it grows with the text.
    const int symbolSize = QFontMetrics(font).height();
    layout->addWidget(symbolLabel(symbol, color, symbolSize, row));
    auto* label = textLabel(text, font, color, row);
    label->setObjectName(QStringLiteral("text"));
    layout->addWidget(label);
    tagSymbol(row, symbol);
    row->setAccessibleName(text);
    return row;
}

// A widget holds one graphics effect, so this replaces and deletes the one it had.
void addShadow(QWidget* widget, const QColor& color, qreal radius, qreal dy) {
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(color);
    // A blur radius in Qt spreads about half as far as the same figure given as a shadow's radius.
    shadow->setBlurRadius(2 * radius);
    shadow->setOffset(0, dy);
    widget->setGraphicsEffect(shadow);
}

}  // namespace pelm

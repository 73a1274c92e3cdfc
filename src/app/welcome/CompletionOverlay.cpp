/*
 * Dims the parent and shows a centred panel over it. Each show() refills the texts and rows, and
 * the first one also starts the entrance. A single value from 0 to 1 drives that entrance:
 * setEntrance() scales the tile and swaps the panel for its picture, and paintEvent() derives the
 * dimming, shadow and picture from the same value. Clicks and the Return key both end in open(),
 * which lets the callback run once. An event filter keeps the overlay as large as its parent.
 */
#include "app/welcome/CompletionOverlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/design/AccessibleRoles.h"
#include "app/design/Motion.h"
#include "app/design/PelmTheme.h"
#include "app/design/Typography.h"
#include "app/welcome/OnboardingComponents.h"

namespace pelm {

// The count picks the wording: 1 gives "1 setup item remains.", 3 gives "3 setup items remain."
// The shortcut enters the text only when nothing is open. The closing flag decides in show()
// whether the ready line or the list is visible.
CompletionTexts completionTexts(qsizetype openItems, const QString& shortcut) {
    if (openItems == 0) {
        return {QStringLiteral("Pelm is ready"),
                QStringLiteral("Hold ") + shortcut + QStringLiteral(" whenever you want to dictate."),
                QStringLiteral("Start dictating"), true};
    }
    return {QStringLiteral("Pelm is installed"),
            QString::number(openItems) + QStringLiteral(" setup ") +
                (openItems == 1 ? QStringLiteral("item remains") : QStringLiteral("items remain")) +
                QLatin1Char('.'),
            QStringLiteral("Finish setup"), false};
}

ReadyLine completionReadyLine(bool systemTray) {
    if (systemTray) {
        return {QStringLiteral("menubar.rectangle"),
                QStringLiteral("Pelm stays in your system tray and works in every app.")};
    }
    return {QStringLiteral("app"),
            QStringLiteral("Pelm keeps running in the background and works in every app.\n"
                           "Start Pelm again to bring its window back.")};
}

namespace {

// The logo tile: a white-to-tint rounded square that grows from 78 % during the entrance.
class LogoTile : public QWidget {
public:
    // The tile keeps its 104 px whatever the scale, so the entrance never disturbs the panel's
    // layout; only the painted square and the logo inside it change size.
    explicit LogoTile(QWidget* parent) : QWidget(parent) {
        setFixedSize(104, 104);
        logo_ = new PelmLogoArtwork(66, this);
        place();
    }
    void setScale(qreal scale) {
        scale_ = scale;
        place();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF full(rect());
        // The 16 px taken off leave room for the shadow. At scale 1 the square is 88 px, running
        // from 4 to 92 vertically; moved down 4 and widened by 6, the largest halo ends at 102,
        // still inside the tile.
        QRectF square(0, 0, 104 * scale_ - 16, 104 * scale_ - 16);
        square.moveCenter(full.center() - QPointF(0, 4));
        // A soft blue shadow below the square.
        for (int i = 6; i >= 1; --i) {
            // The six halos overlap, so their faint tints add up near the square and thin out
            // towards the edge.
            QPainterPath halo;
            halo.addRoundedRect(square.translated(0, 4).adjusted(-i, -i, i, i), 24 + i, 24 + i);
            painter.fillPath(halo, withOpacity(PelmTheme::blue(), 0.02));
        }
        QPainterPath shape;
        shape.addRoundedRect(square, 24 * scale_, 24 * scale_);
        QLinearGradient gradient(square.topLeft(), square.bottomRight());
        gradient.setColorAt(0, Qt::white);
        gradient.setColorAt(0.5, withOpacity(PelmTheme::cyan(), 0.08));
        gradient.setColorAt(1, withOpacity(PelmTheme::blue(), 0.06));
        // The gradient is nearly transparent past its start, so white goes below it; otherwise the
        // halos would show through the square.
        painter.fillPath(shape, Qt::white);
        painter.fillPath(shape, gradient);
        painter.setPen(QPen(withOpacity(Qt::white, 0.92), 1));
        painter.drawPath(shape);
    }

private:
    void place() {
        // The lift of 4 px matches the painted square's, which keeps the logo centred on it. At
        // scale 0.78 the side is 51 px and the logo sits 22 px from the top. The lower bound keeps
        // the side positive.
        const int side = std::max(1, static_cast<int>(66 * scale_));
        logo_->setFixedSize(side, side);
        logo_->move((width() - side) / 2, (height() - side) / 2 - 4);
    }
    PelmLogoArtwork* logo_;
    qreal scale_ = 1;
};

class PanelBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half a pixel of inset keeps the 1 px outline wholly inside the widget; on the bare edge
        // its outer half would be clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 28, 28);
        painter.fillPath(shape, QColor(249, 252, 255, qRound(0.98 * 255)));
        QLinearGradient sheen(rect().topLeft(), rect().bottomRight());
        sheen.setColorAt(0, withOpacity(Qt::white, 0.38));
        sheen.setColorAt(1, withOpacity(PelmTheme::cyan(), 0.025));
        painter.fillPath(shape, sheen);
        painter.setPen(QPen(withOpacity(Qt::white, 0.88), 1));
        painter.drawPath(shape);
    }
};

}  // namespace

// Builds the whole panel with empty texts; show() must follow to fill and reveal it. The parent
// must not be null, since its size is read and a filter is installed on it.
CompletionOverlay::CompletionOverlay(std::function<void()> onOpen, bool systemTray, QWidget* parent)
    : QWidget(parent), onOpen_(std::move(onOpen)) {
    setObjectName(QStringLiteral("completionOverlay"));
    // It holds the focus while it is up (Return opens Pelm), and Tab goes on to its button: to a screen
    // reader a group named by its title.
    setFocusPolicy(Qt::StrongFocus);
    exposeAsGroup(*this);
    setGeometry(parent->rect());
    // The overlay is in no layout of the parent, so this filter is how it learns of a resize.
    parent->installEventFilter(this);

    panel_ = new PanelBackground(this);
    panel_->setObjectName(QStringLiteral("completionPanel"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(54, 36, 54, 36);
    column->setSpacing(18);
    // The panel's size is tied to its layout's size hint, so it follows its contents when rows or
    // texts change.
    column->setSizeConstraint(QLayout::SetFixedSize);

    tile_ = new LogoTile(panel_);
    column->addWidget(tile_, 0, Qt::AlignHCenter);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    title_ = textLabel(QString(), systemFont(34, QFont::Bold), QColor(11, 23, 36), panel_);
    title_->setObjectName(QStringLiteral("title"));
    title_->setAlignment(Qt::AlignCenter);
    heading->addWidget(title_);
    subtitle_ = textLabel(QString(), textStyleFont(TextStyle::title3), QColor(64, 85, 107), panel_);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    subtitle_->setAlignment(Qt::AlignCenter);
    heading->addWidget(subtitle_);
    column->addLayout(heading);

    auto* chip = new RoundedPanel(12, panel_);
    chip->setFill(QBrush(withOpacity(PelmTheme::blue(), 0.07)));
    chip->setStroke(withOpacity(PelmTheme::blue(), 0.18));
    auto* chipLayout = new QHBoxLayout(chip);
    chipLayout->setContentsMargins(18, 10, 18, 10);
    chipLayout->setSpacing(10);
    QFont chipFont = textStyleFont(TextStyle::title3);
    chipFont.setWeight(QFont::DemiBold);
    chipFont.setFamily(QStringLiteral("monospace"));
    chipFont.setStyleHint(QFont::Monospace);
    chipLayout->addWidget(symbolLabel(QStringLiteral("keyboard.fill"), PelmTheme::blue(),
                                      QFontMetrics(chipFont).height(), chip));
    chipText_ = textLabel(QString(), chipFont, QColor(21, 40, 59), chip);
    chipText_->setObjectName(QStringLiteral("shortcut"));
    chipLayout->addWidget(chipText_);
    column->addWidget(chip, 0, Qt::AlignHCenter);

    list_ = new QWidget(panel_);
    list_->setObjectName(QStringLiteral("issueList"));
    auto* listLayout = new QVBoxLayout(list_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(7);
    column->addWidget(list_, 0, Qt::AlignHCenter);
    // Chosen once here; later calls of show() only toggle this line's visibility.
    const ReadyLine readyLine = completionReadyLine(systemTray);
    readyLine_ = symbolTextLabel(readyLine.symbol, readyLine.text, textStyleFont(TextStyle::callout),
                                 QColor(82, 101, 121), panel_);
    readyLine_->setObjectName(QStringLiteral("readyLine"));
    column->addWidget(readyLine_, 0, Qt::AlignHCenter);

    button_ = new PrimaryOnboardingButton(QString(), panel_);
    button_->setObjectName(QStringLiteral("open"));
    button_->setFixedWidth(240);
    connect(button_, &QPushButton::clicked, this, &CompletionOverlay::open);
    column->addWidget(button_, 0, Qt::AlignHCenter);

    // The end value must be exactly 1: setEntrance() brings the real panel back only when the
    // value is no longer below 1.
    entranceAnimation_.setStartValue(0.0);
    entranceAnimation_.setEndValue(1.0);
    entranceAnimation_.setDuration(500);
    entranceAnimation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&entranceAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setEntrance(value.toReal()); });
}

// This overload hides QWidget::show(), which is why the base version is called by its qualified
// name below. Repeated calls update the contents but do not raise the overlay or take the focus
// again.
void CompletionOverlay::show(const QString& shortcut, const QList<PelmSetupIssue>& issues) {
    const CompletionTexts texts = completionTexts(issues.size(), shortcut);
    title_->setText(texts.title);
    subtitle_->setText(texts.subtitle);
    setAccessibleName(texts.title);
    setAccessibleDescription(texts.subtitle);
    chipText_->setText(shortcut);
    button_->setText(texts.button);
    readyLine_->setVisible(texts.showsReadyLine);
    list_->setVisible(!texts.showsReadyLine);
    // takeAt() hands the item over without deleting it, and the item does not own its widget, so
    // both are deleted. Doing so at once keeps old rows out of the size computed below.
    while (QLayoutItem* item = list_->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const PelmSetupIssue& issue : issues) {
        list_->layout()->addWidget(symbolTextLabel(QStringLiteral("circle"), issue.title,
                                                   textStyleFont(TextStyle::callout), QColor(82, 101, 121),
                                                   list_));
    }
    // The size has to be settled before centring, because new rows change the panel's height.
    panel_->adjustSize();
    panel_->move((width() - panel_->width()) / 2, (height() - panel_->height()) / 2);
    // Set on the first call and never cleared, so later state changes cannot replay the entrance.
    if (!entered_) {
        entered_ = true;
        QWidget::show();
        raise();
        setFocus(Qt::OtherFocusReason);
        if (reducedMotion()) {
            setEntrance(1);
        } else {
            // Puts the picture in the panel's place within this call, without waiting for the
            // animation's first step.
            setEntrance(0);
            entranceAnimation_.start();
        }
    }
}

void CompletionOverlay::setEntrance(qreal value) {
    entrance_ = value;
    // The logo tile grows from 78 %; the panel, drawn as a picture meanwhile, fades in and grows from
    // 96 % (a widget cannot be scaled, its picture can).
    static_cast<LogoTile*>(tile_)->setScale(0.78 + 0.22 * value);
    // The tile was scaled first so that the picture shows its new size. grab() renders a hidden
    // widget too, and a fresh picture on each step picks up texts changed during the entrance.
    // While hidden, the panel's controls are also left out of the Tab order.
    if (value < 1) {
        panel_->hide();
        entering_ = panel_->grab();
    } else {
        // An empty picture tells paintEvent() to draw none, as the panel now paints itself.
        entering_ = QPixmap();
        panel_->show();
    }
    update();
}

void CompletionOverlay::open() {
    if (opened_) {
        return;
    }
    // Set before the call, so that a second click arriving while the callback runs is ignored. No
    // member is touched after the callback.
    opened_ = true;
    onOpen_();
}

void CompletionOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The dimming runs three times as fast as the rest: it is complete when the entrance reaches
    // one third.
    painter.fillRect(rect(), QColor(16, 40, 61, qRound(0.3 * 255 * std::min<qreal>(1, entrance_ * 3))));
    // The panel's shadow, painted here rather than as an effect on the panel: layered rounded shapes,
    // 18 px down, spreading over 34 px.
    const qreal scale = 0.96 + 0.04 * std::clamp(entrance_, 0.0, 1.0);
    // The hidden panel's geometry still gives its final place. A 400 px wide panel is drawn 384 px
    // wide at the start, around the same centre.
    const QRectF full = panel_->geometry();
    QRectF scaled(0, 0, full.width() * scale, full.height() * scale);
    scaled.moveCenter(full.center());
    const QRectF panel = scaled.translated(0, 18);
    constexpr int layers = 12;
    // Spreads run from 34 px down to about 2.8 px. Each layer is very faint, and their overlap
    // makes the shadow darkest next to the panel. The radius grows with the spread so that the
    // corners stay concentric with the panel's 28 px ones.
    for (int i = layers; i >= 1; --i) {
        const qreal spread = 34.0 * i / layers;
        QPainterPath layer;
        layer.addRoundedRect(panel.adjusted(-spread, -spread, spread, spread), 28 + spread, 28 + spread);
        painter.fillPath(layer, QColor(16, 40, 61, qRound(0.24 * 255 / layers * entrance_)));
    }
    if (!entering_.isNull()) {
        // Set after the shadow is painted, since the shadow already has the entrance in its own
        // alpha and would otherwise fade twice.
        painter.setOpacity(std::clamp(entrance_, 0.0, 1.0));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(scaled, entering_, QRectF(entering_.rect()));
    }
}

void CompletionOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Going through click() sends the key down the same path as the mouse. It also works while
        // the panel is hidden during the entrance, because click() needs the button enabled, not
        // visible.
        button_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CompletionOverlay::focusNextPrevChild(bool next) {
    // The page beneath takes no input while the panel is up: the panel covers it for the mouse, and Tab
    // moves only among the panel itself and its controls, never out to the page's.
    QWidget* from = window()->focusWidget();
    if (from == nullptr || (from != this && !isAncestorOf(from))) {
        from = this;
    }
    const auto step = [next](QWidget* widget) {
        return next ? widget->nextInFocusChain() : widget->previousInFocusChain();
    };
    // The focus chain is a ring through the whole window, so page widgets are stepped over and the
    // loop ends on returning to its start. If nothing else qualifies, the focus stays where it is.
    for (QWidget* candidate = step(from); candidate != from; candidate = step(candidate)) {
        if ((candidate == this || isAncestorOf(candidate)) &&
            (candidate->focusPolicy() & Qt::TabFocus) != 0 && candidate->isVisible() &&
            candidate->isEnabled()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            break;
        }
    }
    // Reported as handled even when the focus did not move, so that Tab is not passed on to the
    // page.
    return true;
}

bool CompletionOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The panel keeps its size and is only centred again: 600 px wide in a parent of 1000, it
        // moves to x = 200.
        setGeometry(parentWidget()->rect());
        panel_->move((width() - panel_->width()) / 2, (height() - panel_->height()) / 2);
    }
    // The parent still has to handle its own resize, so the event is never swallowed.
    return false;
}

}  // namespace pelm

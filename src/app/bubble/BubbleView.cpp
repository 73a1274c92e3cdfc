/*
 * Draws the bubble's pill and its content, and tells assistive technology what state it shows. The
 * controller's signals start short animations of the pill's size and of the meter's colour, whose
 * steps change drawnSize_ and liveness_; painting reads those two, together with shownKind_ and
 * the controller's current values. A separate timer repaints while the meter or the spinner is
 * moving. The target size gives the pill's final place, while the drawn size gives its outline at
 * this moment, and each has its own change signal. Hiding the view stops all movement and jumps to
 * the final look.
 */
#include "app/bubble/BubbleView.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/bubble/BubbleGeometry.h"
#include "app/design/AccessibleRoles.h"
#include "app/design/Motion.h"
#include "app/design/SymbolIcon.h"
#include "app/design/Typography.h"

namespace pelm {

namespace {

// Registered at run time, so the number cannot clash with Qt's own events or with other registered
// ones.
const QEvent::Type kStateTakenIn = static_cast<QEvent::Type>(QEvent::registerEventType());

constexpr int kFrameIntervalMs = 34;  // at most 30 redraws a second
constexpr int kSizeAnimationMs = 200;
constexpr int kFillAnimationMs = 250;
constexpr qreal kContentInsetX = 14;
constexpr qreal kRowSpacing = 7;
constexpr qreal kErrorSpacing = 10;
constexpr QSizeF kGlobeSize{11, 11};
constexpr QSizeF kWarningSize{15, 14};
constexpr qreal kSpinnerDiameter = 16;

QFont errorFont() {
    return systemFont(13, QFont::Medium);
}

// The width of an error's line in a pill `pillWidth` wide: between the warning sign and the right inset.
qreal errorTextWidth(qreal pillWidth) {
    // In the 280 px error pill this leaves 280 - 14 - 15 - 10 - 14 = 227 px for the text.
    return pillWidth - kContentInsetX - kWarningSize.width() - kErrorSpacing - kContentInsetX;
}

QColor white(qreal alpha) {
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha));
}

QColor black(qreal alpha) {
    return QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha));
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    // Half the shorter side makes the ends full half circles; a square rect, as in the idle state,
    // becomes a circle.
    const qreal radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// One pass of a box blur of `radius` over `values` (width x height), along rows or columns.
void boxBlurPass(std::vector<float>& values, int width, int height, int radius, bool alongRows) {
    if (radius <= 0) {
        return;
    }
    const int lines = alongRows ? height : width;
    const int length = alongRows ? width : height;
    // The results are written back into `values`, so the sums must read from this untouched copy;
    // otherwise pixels already blurred would be counted again.
    std::vector<float> line(static_cast<std::size_t>(length));
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> float& {
            return alongRows ? values[static_cast<std::size_t>(l * width + i)]
                             : values[static_cast<std::size_t>(i * width + l)];
        };
        for (int i = 0; i < length; ++i) {
            line[static_cast<std::size_t>(i)] = at(i);
        }
        // The window around pixel 0. Places outside the canvas add nothing but still count in
        // `scale`, so the blur fades towards the edges as if the canvas were surrounded by clear
        // pixels.
        float sum = 0;
        for (int i = -radius; i <= radius; ++i) {
            if (i >= 0 && i < length) {
                sum += line[static_cast<std::size_t>(i)];
            }
        }
        for (int i = 0; i < length; ++i) {
            at(i) = sum * scale;
            // The window slides by one pixel: one value leaves and one enters, so the cost per
            // pixel does not grow with the radius. With radius 2, going from pixel 5 to 6 drops
            // value 3 and adds value 8.
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            if (leaving >= 0) {
                sum -= line[static_cast<std::size_t>(leaving)];
            }
            if (entering < length) {
                sum += line[static_cast<std::size_t>(entering)];
            }
        }
    }
}

// A black shadow of `shape` moved by `offset`, blurred with a Gaussian-like blur of `blurRadius`, at
// `opacity`, on a transparent canvas of `canvas` pixels.
QImage shadowImage(QSize canvas, const QPainterPath& shape, QPointF offset, qreal blurRadius, qreal opacity) {
    const int width = canvas.width();
    const int height = canvas.height();
    QImage mask(canvas, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // In a scope of its own so that the painter has finished before the mask's pixels are
        // read.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape.translated(offset), Qt::black);
    }
    std::vector<float> alpha(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        // Read row by row through the scan line, because QImage pads its rows to whole 32-bit
        // words and an 8-bit row may be longer than `width`.
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            alpha[static_cast<std::size_t>(y * width + x)] = row[x] / 255.0f;
        }
    }
    // Three box passes approximate a Gaussian; the blur radius is taken as two standard deviations.
    const qreal sigma = blurRadius / 2;
    // Three boxes of width w = 2r + 1 together have the variance (w * w - 1) / 4; setting that
    // equal to sigma squared and solving for r gives this line. A blur radius of 12 has sigma 6
    // and gives 5.52, rounded to 6; a blur radius of 2 has sigma 1 and gives 0.62, rounded to 1.
    const int box = static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(alpha, width, height, box, true);
        boxBlurPass(alpha, width, height, box, false);
    }
    QImage shadow(canvas, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int a = std::clamp(
                static_cast<int>(std::lround(alpha[static_cast<std::size_t>(y * width + x)] * opacity * 255)),
                0, 255);
            // Black has no colour to multiply by the alpha, so the value is already in
            // premultiplied form.
            row[x] = qRgba(0, 0, 0, a);
        }
    }
    return shadow;
}

bool showsMeter(SessionUIState::Kind kind) {
    return kind == SessionUIState::Kind::preparing || kind == SessionUIState::Kind::recording;
}

// A state that lasts long enough to be heard, or an error, which is always heard.
bool isWorthHearing(SessionUIState::Kind kind) {
    return kind == SessionUIState::Kind::recording || kind == SessionUIState::Kind::finalizing ||
           kind == SessionUIState::Kind::error;
}

bool animatesContent(SessionUIState::Kind kind) {
    // The idle dot and the error line stand still, so they need no regular repaints.
    return showsMeter(kind) || kind == SessionUIState::Kind::finalizing;
}

}  // namespace

BubbleView::BubbleView(UiController& controller, QWidget* parent, std::function<double()> now)
    : QWidget(parent)
    , controller_(controller)
    , now_(now ? std::move(now) : std::function<double()>(meterTimeNow))
    , notification_(*this)
    , shownKind_(controller.uiState().kind()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    exposeAsStatus(*this);
    tellAssistiveTechnology();
    frameTimer_.setInterval(kFrameIntervalMs);
    connect(&frameTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    sizeAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    fillAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&sizeAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setDrawnSize(value.toSizeF()); });
    connect(&fillAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        liveness_ = value.toReal();
        update();
    });
    // Set directly, without animation or signal: the first look is simply the controller's present
    // state.
    drawnSize_ = targetPillSize();
    liveness_ = controller_.micLive() ? 1 : 0;
    connect(&controller_, &UiController::uiStateChanged, this, &BubbleView::onUiStateChanged);
    connect(&controller_, &UiController::isTranslationModeEnabledChanged, this,
            &BubbleView::onShapeInputsChanged);
    connect(&controller_, &UiController::micLiveChanged, this, &BubbleView::onMicLiveChanged);
}

BubbleView::~BubbleView() = default;

QSize BubbleView::sizeHint() const {
    return kPanelSize;
}

QSizeF BubbleView::targetPillSize() const {
    return pillSize(controller_.uiState(), controller_.isTranslationModeEnabled());
}

QRectF BubbleView::pillRectF(QSizeF size) const {
    const QPointF centre = QRectF(rect()).center();
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

QRect BubbleView::pillRect() const {
    // Taken from the target size, so it is right as soon as a change starts and does not move with
    // the animation. In the 360 x 64 panel a 64 x 20 pill lies at 148,22. Rounding goes outwards,
    // so the rect never cuts into the pill.
    return pillRectF(targetPillSize()).toAlignedRect();
}

QRegion BubbleView::pillOutline() const {
    // Follows the size drawn now, unlike pillRect(), so it changes at each step of the animation.
    return QRegion(capsule(pillRectF(drawnSize_)).toFillPolygon().toPolygon());
}

void BubbleView::setDrawnSize(QSizeF size) {
    // The outline depends on this size, so listeners hear only of real changes; the repaint below
    // is asked for in either case.
    if (size != drawnSize_) {
        drawnSize_ = size;
        emit pillOutlineChanged();
    }
    update();
}

void BubbleView::animatePillTo(QSizeF target) {
    // Stopped first, so that a change in the middle of an animation continues from the size now
    // drawn instead of jumping.
    sizeAnimation_.stop();
    // A hidden view takes the new size at once, as does a duration of 0 from animationDuration().
    const int duration = isVisible() ? animationDuration(kSizeAnimationMs) : 0;
    if (duration == 0 || drawnSize_ == target) {
        setDrawnSize(target);
    } else {
        sizeAnimation_.setStartValue(drawnSize_);
        sizeAnimation_.setEndValue(target);
        sizeAnimation_.setDuration(duration);
        sizeAnimation_.start();
    }
    emit pillRectChanged();
    update();
}

void BubbleView::onUiStateChanged() {
    // Comes first, because updateFrameTimer() below decides by shownKind_ and painting chooses the
    // content by it.
    shownKind_ = controller_.uiState().kind();
    animatePillTo(targetPillSize());
    updateFrameTimer();
    tellAssistiveTechnology();
    // Reported after the work already queued (the window's own passes), once the state is taken in.
    QCoreApplication::postEvent(this, new QEvent(kStateTakenIn), Qt::LowEventPriority);
}

void BubbleView::onShapeInputsChanged() {
    animatePillTo(targetPillSize());
}

void BubbleView::onMicLiveChanged() {
    const qreal target = controller_.micLive() ? 1 : 0;
    fillAnimation_.stop();
    const int duration = isVisible() ? animationDuration(kFillAnimationMs) : 0;
    if (duration == 0) {
        liveness_ = target;
        update();
        return;
    }
    // Starts from the present mix, so a microphone that changes again halfway through the fade
    // turns back without a jump.
    fillAnimation_.setStartValue(liveness_);
    fillAnimation_.setEndValue(target);
    fillAnimation_.setDuration(duration);
    fillAnimation_.start();
}

QString BubbleView::spokenState(const SessionUIState& state) {
    QString said;
    switch (state.kind()) {
        case SessionUIState::Kind::idle:
            said = QStringLiteral("Ready");
            break;
        case SessionUIState::Kind::preparing:
            said = QStringLiteral("Starting\u2026");
            break;
        case SessionUIState::Kind::recording:
            said = QStringLiteral("Listening");
            break;
        case SessionUIState::Kind::finalizing:
            said = QStringLiteral("Finishing your transcript");
            break;
        case SessionUIState::Kind::error:
            // The whole message, even where the pill has room only for a shortened one.
            said = state.message();
            break;
    }
    return QStringLiteral("Pelm: ") + said;
}

void BubbleView::tellAssistiveTechnology() {
    // Qt's bridge sends the change of name, which is what a status has to say.
    const SessionUIState& state = controller_.uiState();
    // Set before the announcement, which reads the same text back through accessibleName().
    setAccessibleName(spokenState(state));
    if (isWorthHearing(state.kind())) {
        // Over the pill, for a screen reader that shows where it is.
        notification_.say(accessibleName(), pillRect());
    } else {
        notification_.withdraw();
    }
}

bool BubbleView::event(QEvent* event) {
    if (event->type() == kStateTakenIn) {
        // The callback may be unset, and calling an empty std::function would throw.
        if (onStateChange_) {
            onStateChange_();
        }
        return true;
    }
    return QWidget::event(event);
}

void BubbleView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateFrameTimer();
}

void BubbleView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateFrameTimer();
    // Nothing animates off screen: the next show starts from the final look.
    sizeAnimation_.stop();
    fillAnimation_.stop();
    // Comes after the animations are stopped, so no later step can overwrite the final size; it
    // also tells listeners of the outline if the view was hidden in mid-animation.
    setDrawnSize(targetPillSize());
    liveness_ = controller_.micLive() ? 1 : 0;
}

void BubbleView::updateFrameTimer() {
    // Depends on both visibility and state, so showing, hiding and each state change all have to
    // call this.
    if (isVisible() && animatesContent(shownKind_)) {
        // Starting a running QTimer restarts its interval, so state changes in quick succession
        // would keep putting off the next frame.
        if (!frameTimer_.isActive()) {
            frameTimer_.start();
        }
    } else {
        frameTimer_.stop();
    }
}

// ---- Drawing ----

void BubbleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = pillRectF(drawnSize_);
    paintPill(painter, pill);
    paintContent(painter, pill);
}

void BubbleView::paintPill(QPainter& painter, const QRectF& pill) const {
    const QPainterPath shape = capsule(pill);
    // 4. The two shadows, under everything; blurred again only when the pill's size changes.
    if (shadowPill_ != pill || shadows_.size() != size()) {
        // The wide, soft shadow is the base and the tight one is drawn over it. The key is the
        // pill's rect and the view's size, so the meter's regular repaints reuse the image, while
        // each step of a size animation blurs anew.
        shadows_ = shadowImage(size(), shape, QPointF(0, 4), 12, 0.35);
        QPainter layer(&shadows_);
        layer.drawImage(QPointF(0, 0), shadowImage(size(), shape, QPointF(0, 1), 2, 0.2));
        shadowPill_ = pill;
    }
    painter.drawImage(QPointF(0, 0), shadows_);
    // 1. The body.
    qreal opacity = 0.78;
    if (shownKind_ == SessionUIState::Kind::idle) {
        opacity = 0.55;
    } else if (shownKind_ == SessionUIState::Kind::error) {
        opacity = 0.82;
    }
    painter.fillPath(shape, black(opacity));
    // 2. The sheen.
    QLinearGradient sheen(pill.topLeft(), pill.bottomLeft());
    sheen.setColorAt(0, white(0.1));
    sheen.setColorAt(1, white(0));
    painter.fillPath(shape, sheen);
    // 3. The border, inside the edge.
    painter.setPen(QPen(white(0.08), 0.5));
    painter.setBrush(Qt::NoBrush);
    // Inset by 0.25, half the 0.5 pen, because a stroke runs along both sides of its path.
    painter.drawPath(capsule(pill.adjusted(0.25, 0.25, -0.25, -0.25)));
}

void BubbleView::paintContent(QPainter& painter, const QRectF& pill) const {
    switch (shownKind_) {
        case SessionUIState::Kind::idle: {
            const QPointF centre = pill.center();
            painter.setPen(Qt::NoPen);
            painter.setBrush(white(0.8));
            painter.drawEllipse(centre, 5, 5);
            return;
        }
        case SessionUIState::Kind::preparing:
        case SessionUIState::Kind::recording:
            paintMeterRow(painter, pill, true);
            return;
        case SessionUIState::Kind::finalizing:
            paintMeterRow(painter, pill, false);
            return;
        case SessionUIState::Kind::error:
            paintError(painter, pill);
            return;
    }
}

void BubbleView::paintMeterRow(QPainter& painter, const QRectF& pill, bool meter) const {
    const bool globe = controller_.isTranslationModeEnabled();
    const QSizeF item = meter ? kMeterSize : QSizeF(kSpinnerDiameter, kSpinnerDiameter);
    // With the globe the meter's row is 11 + 7 + 25 = 43 wide in an 82 px pill, without it 25 in
    // 64: both leave 19.5 px on either side, so the wider pill makes room for just the globe and
    // its gap.
    const qreal rowWidth = (globe ? kGlobeSize.width() + kRowSpacing : 0) + item.width();
    const QPointF centre = pill.center();
    qreal x = centre.x() - rowWidth / 2;
    if (globe) {
        const QRectF frame(x, centre.y() - kGlobeSize.height() / 2, kGlobeSize.width(), kGlobeSize.height());
        paintSymbol(painter, QStringLiteral("globe"), frame, QColor::fromRgbF(0.72f, 0.55f, 1.0f));
        x += kGlobeSize.width() + kRowSpacing;
    }
    const QRectF frame(x, centre.y() - item.height() / 2, item.width(), item.height());
    if (!meter) {
        paintSpinner(painter, frame);
        return;
    }
    // Preparing shows the silent wave in the warming fill, whatever the controller reports.
    const bool recording = shownKind_ == SessionUIState::Kind::recording;
    // The level is fetched at each paint; no signal reports it here, so the meter follows the
    // voice only as often as the frame timer repaints.
    paintMeter(painter, frame, recording ? controller_.amplitude() : 0.0f, recording ? liveness_ : 0.0);
}

void BubbleView::paintMeter(QPainter& painter, const QRectF& frame, float level, qreal liveness) const {
    // Read once, so that all bars belong to the same moment of the wave.
    const double t = now_();
    painter.setPen(Qt::NoPen);
    for (int index = 0; index < kMeterBarCount; ++index) {
        const qreal height = levelBarHeight(index, t, level);
        // Nine bars of 1 px with eight gaps of 2 px fill the frame's 25 px, and each bar grows up
        // and down from the middle line.
        const QRectF bar(frame.x() + index * (kMeterBarWidth + kMeterBarGap), frame.center().y() - height / 2,
                         kMeterBarWidth, height);
        // The live fill (a green) fades over the warming one (white) as the microphone turns live.
        QLinearGradient warming(bar.topLeft(), bar.bottomLeft());
        warming.setColorAt(0, white(0.55));
        warming.setColorAt(1, white(0.3));
        const QPainterPath shape = capsule(bar);
        // A layer that would be fully clear is skipped. At a liveness of 0.25 the white is drawn
        // at 0.75 and the green over it at 0.25.
        if (liveness < 1) {
            painter.setOpacity(1 - liveness);
            painter.fillPath(shape, warming);
        }
        if (liveness > 0) {
            QLinearGradient accent(bar.topLeft(), bar.bottomLeft());
            accent.setColorAt(0, QColor::fromRgbF(0.32f, 0.92f, 0.58f));
            accent.setColorAt(1, QColor::fromRgbF(0.18f, 0.74f, 0.42f));
            painter.setOpacity(liveness);
            painter.fillPath(shape, accent);
        }
        // Put back for the next bar and for whatever is painted after the meter.
        painter.setOpacity(1);
    }
}

void BubbleView::paintSpinner(QPainter& painter, const QRectF& frame) const {
    // The small indeterminate spinner: twelve spokes, the brightest one going round once a second.
    constexpr int kSpokes = 12;
    const int lead = static_cast<int>(std::floor(std::fmod(now_(), 1.0) * kSpokes)) % kSpokes;
    const QPointF centre = frame.center();
    const qreal outer = frame.width() / 2;
    painter.save();
    painter.translate(centre);
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        // How many steps the spoke trails the lead; adding kSpokes keeps the remainder from going
        // negative. Half a second into the turn the lead is 6: spoke 6 has full alpha, spoke 5 has
        // 0.93, and spoke 7, the furthest behind at 11 steps, has 0.23.
        const int behind = (lead - spoke + kSpokes) % kSpokes;
        painter.save();
        painter.rotate(spoke * 360.0 / kSpokes);
        painter.setPen(QPen(white(1.0 - behind * 0.07), 1.5, Qt::SolidLine, Qt::RoundCap));
        // The outer end stops 0.75 px short, half the pen's width, so that the round cap ends at
        // the frame's edge: in a 16 px frame the line runs from 4 to 7.25 px and the cap reaches
        // 8.
        painter.drawLine(QPointF(0, -outer * 0.5), QPointF(0, -outer + 0.75));
        painter.restore();
    }
    painter.restore();
}

QString BubbleView::shownErrorMessage(const QString& message) {
    // Measured in the error pill's final width, not the one drawn now, so the answer is the same
    // before, during and after the animation.
    const qreal width = errorTextWidth(pillSize(SessionUIState::error(message), false).width());
    return QFontMetricsF(errorFont()).elidedText(message, Qt::ElideRight, width);
}

void BubbleView::paintError(QPainter& painter, const QRectF& pill) const {
    const QPointF centre = pill.center();
    const qreal left = pill.left() + kContentInsetX;
    const QRectF icon(left, centre.y() - kWarningSize.height() / 2, kWarningSize.width(),
                      kWarningSize.height());
    paintSymbol(painter, QStringLiteral("exclamationmark.triangle.fill"), icon, Qt::white);
    const QFont font = errorFont();
    const QFontMetricsF metrics(font);
    const qreal textLeft = icon.right() + kErrorSpacing;
    // Measured from the pill as drawn, so the line gets longer while the pill widens; at full size
    // it is the text shownErrorMessage() gives for this message.
    const qreal textWidth = errorTextWidth(pill.width());
    const QString text = metrics.elidedText(controller_.uiState().message(), Qt::ElideRight, textWidth);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRectF line(textLeft, centre.y() - metrics.height() / 2, textWidth, metrics.height());
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

}  // namespace pelm

/*
 * Lays out the opening page and runs its looping example. One progress value from 0 to 1 drives
 * the polished column: setProgress() turns it into an opacity and a sideways shift. A sequential
 * group moves that value up, holds it, moves it down and holds again, and the start of each moving
 * phase switches the arrow's separate pulse on or off. With reduced motion neither animation
 * starts and the finished picture is set once.
 */
#include "app/welcome/WelcomeStep.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPauseAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/design/Motion.h"
#include "app/design/PelmTheme.h"
#include "app/design/Typography.h"
#include "app/welcome/ButtonStyles.h"
#include "app/welcome/OnboardingComponents.h"

namespace pelm {

namespace {

// Builds either side of the example; the caller supplies the words, the symbol and the accent, so
// both columns keep the same measurements.
QWidget* demoColumn(const QString& label, const QString& icon, const QString& text, const QColor& accent,
                    QWidget* parent) {
    auto* column = new RoundedPanel(12, parent);
    column->setFill(QBrush(PelmTheme::elevated()));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(symbolTextLabel(icon, label, systemFont(10, QFont::Bold), accent, column), 0,
                      Qt::AlignLeft);
    QFont sampleFont = textStyleFont(TextStyle::body);
    sampleFont.setWeight(QFont::Medium);
    auto* sample = textLabel(text, sampleFont, PelmTheme::textPrimary(), column, true);
    sample->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // At least 42 px high, at most two lines.
    const int lines = 2 * QFontMetrics(sampleFont).lineSpacing();
    sample->setMinimumHeight(42);
    sample->setMaximumHeight(std::max(42, lines));
    layout->addWidget(sample);
    return column;
}

// Holds one child and draws it moved to the right by `shift` pixels.
class ShiftHost : public QWidget {
public:
    // The host takes over the child's size policy and passes on its size hints, so the surrounding
    // row allots space as if the child stood there directly. It has no layout, because a layout
    // would reset the shifted position.
    ShiftHost(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
        child_->setParent(this);
        setSizePolicy(child->sizePolicy());
    }
    void setShift(qreal shift) {
        shift_ = shift;
        place();
    }
    QSize sizeHint() const override { return child_->sizeHint(); }
    QSize minimumSizeHint() const override { return child_->minimumSizeHint(); }
    bool hasHeightForWidth() const override { return child_->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return child_->heightForWidth(width); }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // The child has the host's full size and is only displaced, so what extends past the right
    // edge is clipped. Rounding keeps it on whole pixels: a shift of 3.6 becomes 4.
    void place() { child_->setGeometry(rect().translated(qRound(shift_), 0)); }
    QWidget* child_;
    qreal shift_ = 0;
};

}  // namespace

SpeechDemoCard::SpeechDemoCard(QWidget* parent) : QWidget(parent), reduceMotion_(reducedMotion()) {
    auto* card = new RoundedPanel(18, this);
    card->setFill(QBrush(PelmTheme::surface()));
    card->setStroke(PelmTheme::hairline());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    row->addWidget(demoColumn(QStringLiteral("YOU SAY"), QStringLiteral("mic.fill"),
                              QStringLiteral("Um, can you send the updated proposal by Friday?"),
                              PelmTheme::textSecondary(), card),
                   1);
    auto* arrow = symbolLabel(QStringLiteral("arrow.right"), PelmTheme::cyan(), 16, card);
    arrow->setObjectName(QStringLiteral("demoArrow"));
    arrowFade_ = new QGraphicsOpacityEffect(arrow);
    arrowFade_->setOpacity(1);
    arrow->setGraphicsEffect(arrowFade_);
    row->addWidget(arrow, 0, Qt::AlignVCenter);
    polishedColumn_ =
        demoColumn(QStringLiteral("PELM WRITES"), QStringLiteral("wand.and.stars"),
                   QStringLiteral("Can you send the updated proposal by Friday?"), PelmTheme::blue(), card);
    polishedColumn_->setObjectName(QStringLiteral("polishedColumn"));
    polishedFade_ = new QGraphicsOpacityEffect(polishedColumn_);
    polishedColumn_->setGraphicsEffect(polishedFade_);
    auto* host = new ShiftHost(polishedColumn_, card);
    polishedHost_ = host;
    row->addWidget(host, 1);

    setAccessibleName(QStringLiteral("Example: Pelm removes filler words and writes a clear sentence"));

    // One pulse takes the arrow from full opacity to 0.35 at half a second and back at one second.
    // The loop count of -1 repeats it until it is stopped. setShowPolished() starts it, not the
    // constructor.
    pulse_.setStartValue(1.0);
    pulse_.setKeyValueAt(0.5, 0.35);
    pulse_.setEndValue(1.0);
    pulse_.setDuration(1000);
    pulse_.setLoopCount(-1);
    connect(&pulse_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { arrowFade_->setOpacity(value.toReal()); });

    // The flag is set directly and the group stays empty and stopped, so loops() and arrowPulses()
    // both report false. This has to follow the creation of the fade and the host, which
    // setProgress() uses.
    if (reduceMotion_) {
        showPolished_ = true;
        setProgress(1);
        return;
    }
    setProgress(0);
    auto* in = new QVariantAnimation(&loop_);
    in->setStartValue(0.0);
    in->setEndValue(1.0);
    in->setDuration(420);
    in->setEasingCurve(QEasingCurve::OutCubic);
    auto* out = new QVariantAnimation(&loop_);
    out->setStartValue(1.0);
    out->setEndValue(0.0);
    out->setDuration(250);
    out->setEasingCurve(QEasingCurve::InCubic);
    for (auto* animation : {in, out}) {
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setProgress(value.toReal()); });
    }
    // The flag changes when a phase begins, not when it ends. The arrow therefore pulses while the
    // column brightens and through the pause after it, 420 + 2200 ms, and stops as the dimming
    // starts.
    connect(in, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
        if (state == QAbstractAnimation::Running) {
            setShowPolished(true);
        }
    });
    connect(out, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State state) {
        if (state == QAbstractAnimation::Running) {
            setShowPolished(false);
        }
    });
    // The order of these calls is the order of play. One round lasts 420 + 2200 + 250 + 550 = 3420
    // ms.
    loop_.addAnimation(in);
    loop_.addPause(2200);
    loop_.addAnimation(out);
    loop_.addPause(550);
    loop_.setLoopCount(-1);
    loop_.start();
}

// Halfway through, at progress 0.5, this gives 0.35 + 0.325 = 0.675.
qreal SpeechDemoCard::polishedOpacity() const {
    return 0.35 + 0.65 * progress_;
}

// Progress 0.25 leaves 6 of the 8 pixels to go.
qreal SpeechDemoCard::polishedShift() const {
    return 8 * (1 - progress_);
}

bool SpeechDemoCard::arrowPulses() const {
    return pulse_.state() == QAbstractAnimation::Running;
}

bool SpeechDemoCard::loops() const {
    return loop_.state() == QAbstractAnimation::Running;
}

// The value is stored first because the opacity and the shift are both computed from progress_.
void SpeechDemoCard::setProgress(qreal progress) {
    progress_ = progress;
    polishedFade_->setOpacity(polishedOpacity());
    static_cast<ShiftHost*>(polishedHost_)->setShift(polishedShift());
}

// Stopping the pulse leaves the arrow at whatever opacity it had reached, so it is set back to
// full.
void SpeechDemoCard::setShowPolished(bool shown) {
    showPolished_ = shown;
    if (shown && !reduceMotion_) {
        pulse_.start();
    } else {
        pulse_.stop();
        arrowFade_->setOpacity(1);
    }
}

// The callback must hold a callable: the link invokes it without a check, and an empty
// std::function would throw.
WelcomeStep::WelcomeStep(std::function<void()> showPrivacy, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addStretch(1);

    auto* headline = textLabel(QStringLiteral("Speak naturally. Pelm writes it clearly."),
                               systemFont(38, QFont::Bold), PelmTheme::textPrimary(), this, true);
    headline->setAlignment(Qt::AlignCenter);
    auto* subline =
        textLabel(QStringLiteral("Hold one key to dictate polished text in any app on your computer."),
                  textStyleFont(TextStyle::title3), PelmTheme::textSecondary(), this, true);
    subline->setAlignment(Qt::AlignCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(8);
    lines->addWidget(headline);
    lines->addWidget(subline);
    layout->addLayout(lines);

    // The card's width is kept between 560 and 710 pixels, and the alignment centres it in wider
    // windows.
    auto* demo = new SpeechDemoCard(this);
    demo->setMaximumWidth(710);
    layout->addWidget(demo, 0, Qt::AlignHCenter);
    demo->setMinimumWidth(560);

    QFont linkFont = textStyleFont(TextStyle::callout);
    linkFont.setWeight(QFont::Medium);
    auto* privacy =
        linkButton(QStringLiteral("How Pelm handles your privacy"), linkFont, PelmTheme::cyan(), this);
    privacy->setObjectName(QStringLiteral("privacyLink"));
    // The callback moves into the connection and lives as long as it does, so the step needs no
    // member for it.
    connect(privacy, &QPushButton::clicked, this, [showPrivacy = std::move(showPrivacy)] { showPrivacy(); });
    layout->addWidget(privacy, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

}  // namespace pelm

#pragma once
// The onboarding's first step: what Pelm does in two lines, a looping demonstration of a spoken
// sentence turned into clean text, and the way to the privacy explanation.

#include <functional>

#include <QGraphicsOpacityEffect>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>
#include <QWidget>

namespace pelm {

// "YOU SAY" → "PELM WRITES": the polished column brightens and slides into place, stays, dims and
// slides back, in a loop owned by the card (it stops when the card goes). Under reduced motion the
// polished column stands in full and nothing moves.
class SpeechDemoCard : public QWidget {
    Q_OBJECT

public:
    explicit SpeechDemoCard(QWidget* parent = nullptr);

    // The polished column is (being) shown in full.
    bool showPolished() const noexcept { return showPolished_; }
    // 0.35 dimmed to 1 shown; the shift to the right in pixels (8 dimmed, 0 shown).
    qreal polishedOpacity() const;
    qreal polishedShift() const;
    bool arrowPulses() const;
    bool loops() const;

private:
    void setProgress(qreal progress);
    void setShowPolished(bool shown);

    bool reduceMotion_;
    bool showPolished_ = false;
    qreal progress_ = 0;  // 0 dimmed, 1 in full
    QWidget* polishedHost_ = nullptr;
    QWidget* polishedColumn_ = nullptr;
    QGraphicsOpacityEffect* polishedFade_ = nullptr;
    QGraphicsOpacityEffect* arrowFade_ = nullptr;
    QSequentialAnimationGroup loop_;
    QVariantAnimation pulse_;
};

class WelcomeStep : public QWidget {
    Q_OBJECT

public:
    explicit WelcomeStep(std::function<void()> showPrivacy, QWidget* parent = nullptr);
};

}  // namespace pelm

#pragma once
// BubbleView: the small dark pill that shows the dictation's phase: a dot when idle, a level meter while
// preparing (silent) and recording (live), a spinner while finalizing, a warning with the message on an
// error; a violet globe first while the output is translated.
//
// It keeps no state of its own: it draws the controller's uiState, amplitude, micLive and
// isTranslationModeEnabled, centred in its own area (the bubble window makes it 360 x 64). Only the
// changes of size (0.2 s) and of the meter's fill (0.25 s) are animated, not at all under reduced motion.
// The meter and the spinner redraw at most 30 times a second, and only while they are shown.
//
// To assistive technology the view is a status named after the state ("Pelm: Listening"), renamed with
// each change; a state worth hearing (listening, finishing, an error with its whole message) is also a
// notification that appears, which a screen reader speaks while the focus stays in the user's
// application. Neither takes the focus, and nothing of it is drawn. The moment's states (starting, ready)
// are not spoken.
//
// `onStateChange` runs after every change of uiState (between two errors and from preparing to
// recording too), never for the state first shown, and only once the view has taken the new state in:
// after the work already queued on the main thread.

#include <functional>

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "app/controller/UiController.h"
#include "app/design/SpokenNotification.h"

namespace pelm {

class BubbleView : public QWidget {
    Q_OBJECT

public:
    // `now` gives the meter's time in seconds since 1 January 2001 UTC (meterTimeNow by default).
    explicit BubbleView(UiController& controller, QWidget* parent = nullptr,
                        std::function<double()> now = {});
    ~BubbleView() override;

    // Ends the running dictation. The pill offers no control for it; the window hands it in.
    void setOnCancel(std::function<void()> action) { onCancel_ = std::move(action); }
    void setOnStateChange(std::function<void()> action) { onStateChange_ = std::move(action); }

    // The pill's rect in this view's coordinates, at its final size for the current state.
    QRect pillRect() const;
    // The pill's outline as drawn now (during a change of size too), in this view's coordinates.
    QRegion pillOutline() const;
    // An error's message as its pill shows it: cut off with "…" where it is wider than the pill's line.
    static QString shownErrorMessage(const QString& message);
    // What a screen reader says of `state`: "Pelm: Listening", "Pelm: " and an error's message, ...
    static QString spokenState(const SessionUIState& state);
    // Whether the view's frame timer runs (the meter or the spinner is on screen).
    bool animating() const { return frameTimer_.isActive(); }

    QSize sizeHint() const override;

signals:
    // The pill's final rect changed (a new state, or the globe came or went).
    void pillRectChanged();
    // The pill as drawn changed its size.
    void pillOutlineChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void animatePillTo(QSizeF target);
    void setDrawnSize(QSizeF size);
    void onUiStateChanged();
    void onShapeInputsChanged();
    void onMicLiveChanged();
    void updateFrameTimer();
    void tellAssistiveTechnology();
    QSizeF targetPillSize() const;
    QRectF pillRectF(QSizeF size) const;

    void paintPill(QPainter& painter, const QRectF& pill) const;
    void paintContent(QPainter& painter, const QRectF& pill) const;
    void paintMeterRow(QPainter& painter, const QRectF& pill, bool meter) const;
    void paintMeter(QPainter& painter, const QRectF& frame, float level, qreal liveness) const;
    void paintSpinner(QPainter& painter, const QRectF& frame) const;
    void paintError(QPainter& painter, const QRectF& pill) const;

    UiController& controller_;
    std::function<double()> now_;
    std::function<void()> onCancel_;
    std::function<void()> onStateChange_;
    QTimer frameTimer_;
    QVariantAnimation sizeAnimation_;  // the pill's drawn size
    QVariantAnimation fillAnimation_;  // 0 = warming fill, 1 = live fill
    SpokenNotification notification_;  // the state worth hearing, for a screen reader
    SessionUIState::Kind shownKind_;
    QSizeF drawnSize_;        // the pill's size as drawn now (animated towards the state's size)
    qreal liveness_ = 0;      // the meter's fill as drawn now
    mutable QImage shadows_;  // both shadows of the pill drawn at shadowPill_
    mutable QRectF shadowPill_;
};

}  // namespace pelm

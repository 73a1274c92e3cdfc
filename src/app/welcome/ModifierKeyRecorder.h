#pragma once
// A box that, once clicked, waits for one modifier key (Shift, Ctrl, Alt, Super on either side) and
// reports it as a stored key code. Other keys pass through untouched; recording ends with a capture or
// when the box is hidden.

#include <cstdint>
#include <optional>

#include <QWidget>

class QKeyEvent;

namespace pelm {

// The stored key code of a modifier key press (from the X key code the event carries), or none for any
// other key.
std::optional<std::uint16_t> capturedModifier(const QKeyEvent& event);

class ModifierKeyRecorder : public QWidget {
    Q_OBJECT

public:
    explicit ModifierKeyRecorder(QWidget* parent = nullptr);
    ~ModifierKeyRecorder() override;

    bool isRecording() const noexcept { return recording_; }
    QString text() const;
    void startRecording();

signals:
    void captured(std::uint16_t keycode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void stopRecording();

    bool recording_ = false;
    std::optional<std::uint16_t> lastCaptured_;
};

}  // namespace pelm

#pragma once
// The pieces the onboarding's steps, panel and sheet share: the step title, the logo and its mark, the
// footer's painted primary button, and small builders for the rounded panels, labels and symbol labels
// every step is made of.

#include <functional>
#include <optional>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>

namespace pelm {

// A step's title: 34 px, bold.
class StepHeading : public QLabel {
    Q_OBJECT

public:
    explicit StepHeading(const QString& title, QWidget* parent = nullptr);
};

// The product's logo in an s by s square with a faint cyan glow; without a readable logo image, the
// cyan "waveform" symbol at 48 % of the side.
class PelmLogoArtwork : public QWidget {
    Q_OBJECT

public:
    explicit PelmLogoArtwork(int size, QWidget* parent = nullptr);

    // The first of `candidates` that reads as an image; looked up each time, nothing cached.
    static std::optional<QImage> image(const QStringList& candidates = logoCandidates());
    // The bundled resource, then the installed data folder.
    static QStringList logoCandidates();
    // Whether the last paint drew the fallback symbol.
    bool showsFallback() const noexcept { return showsFallback_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool showsFallback_ = true;
};

// The logo in a square frame of `size`.
class PelmMark : public QWidget {
    Q_OBJECT

public:
    explicit PelmMark(int size, QWidget* parent = nullptr);
};

// The onboarding footer's primary button: accent gradient with navy text while enabled, almost
// transparent white while disabled, shrinking to 98 % while pressed.
class PrimaryOnboardingButton : public QPushButton {
    Q_OBJECT

public:
    explicit PrimaryOnboardingButton(const QString& text, QWidget* parent = nullptr);
    qreal pressScale() const noexcept { return scale_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animatePress(bool down);

    qreal scale_ = 1;
    QVariantAnimation pressAnimation_;
};

// A widget that paints a rounded rectangle behind its children: a fill, then a stroke inside its edge.
class RoundedPanel : public QWidget {
    Q_OBJECT

public:
    using FillFor = std::function<QBrush(const QRectF& area)>;

    explicit RoundedPanel(qreal radius, QWidget* parent = nullptr);
    void setFill(QBrush fill);
    void setFill(FillFor fill);
    void setStroke(QColor color, qreal width = 1);
    const QColor& strokeColor() const noexcept { return stroke_; }
    qreal strokeWidth() const noexcept { return strokeWidth_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    FillFor fill_;
    QColor stroke_ = Qt::transparent;
    qreal strokeWidth_ = 1;
};

// The frame of a step's content: a column at most 760 wide, centred in `step`, with `spacing` between its
// children, opening with the step's heading; the caller adds the rest and a final stretch.
struct StepColumn {
    QWidget* content;
    QVBoxLayout* column;
};
StepColumn makeStepColumn(QWidget* step, const QString& title, int spacing);

// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);

// A text label in `font` and `color`; wraps when asked.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr,
                  bool wraps = false);
// A label that shows only the symbol, `pixelSize` square, tagged with its name.
QLabel* symbolLabel(const QString& symbol, const QColor& color, int pixelSize, QWidget* parent = nullptr);
// A symbol followed by a text, both in `color`, the symbol sized to the font.
QWidget* symbolTextLabel(const QString& symbol, const QString& text, const QFont& font, const QColor& color,
                         QWidget* parent = nullptr, int spacing = 6);
// Changes the symbol and colour of a symbolLabel.
void setSymbol(QLabel* label, const QString& symbol, const QColor& color, int pixelSize);
// A soft shadow under `widget`.
void addShadow(QWidget* widget, const QColor& color, qreal radius, qreal dy = 0);

}  // namespace pelm

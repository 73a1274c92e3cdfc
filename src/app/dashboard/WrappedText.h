#pragma once
// A transcript wrapped into lines of a given width, as the History rows paint it and Home's recent
// dictation shows it: broken at the text's own line breaks (Unix, Windows or old Mac ones) and at word
// boundaries (anywhere within an overlong word), in at most a number of lines. When text remains below
// the last line, that line shows the rest of its own paragraph cut short with an ellipsis.

#include <optional>

#include <QFont>
#include <QLabel>
#include <QString>
#include <QTextLayout>

class QPainter;

namespace pelm {

class WrappedText {
public:
    // `maxLines` 0: no limit.
    WrappedText(const QString& text, const QFont& font, int width, int maxLines);
    WrappedText(const WrappedText&) = delete;
    WrappedText& operator=(const WrappedText&) = delete;

    int lineCount() const { return layout_.lineCount(); }
    // Whether text was left out below the last line.
    bool elided() const { return lastLine_.has_value(); }
    // The lines as they are shown, joined by line feeds.
    QString shownText() const;
    // Draws the lines with their top left corner at `topLeft`, in the painter's pen.
    void draw(QPainter& painter, QPointF topLeft) const;

    // The height that `lines` lines of `font` take: one line spacing each, and at least the full height
    // of the last line (its descenders), for a font whose leading is negative.
    static int height(int lines, const QFont& font);

private:
    QString laidOut_;
    QTextLayout layout_;
    std::optional<QString> lastLine_;  // the cut last line; none when every line is shown as laid out
};

// A label showing its text wrapped to its width in at most `maxLines` lines, the last one cut short with
// an ellipsis when text remains. `text()` is what it shows, `fullText()` what it was given.
class ClampedLabel : public QLabel {
public:
    explicit ClampedLabel(int maxLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const noexcept { return fullText_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void clamp();

    int maxLines_;
    QString fullText_;
};

}  // namespace pelm

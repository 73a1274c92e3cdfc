#include "app/dashboard/WrappedText.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

namespace pelm {

namespace {

// `text` with its line breaks as the line separators a text layout breaks at; a layout takes a plain
// line feed for a zero-width character and glues the lines together.
QString withLineSeparators(QString text) {
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// The lines sit one integral line spacing apart, the same spacing that height() counts, so that the
// last line's descenders always lie inside the height.
void layOutLines(QTextLayout& layout, int width, int maxLines) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int lineSpacing = QFontMetrics(layout.font()).lineSpacing();
    layout.beginLayout();
    int y = 0;
    while (maxLines == 0 || layout.lineCount() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += lineSpacing;
    }
    layout.endLayout();
}

}  // namespace

WrappedText::WrappedText(const QString& text, const QFont& font, int width, int maxLines)
    : laidOut_(withLineSeparators(text)), layout_(laidOut_, font) {
    layOutLines(layout_, width, maxLines);
    const int lines = layout_.lineCount();
    if (lines == 0) {
        return;
    }
    const QTextLine last = layout_.lineAt(lines - 1);
    if (last.textStart() + last.textLength() >= laidOut_.size()) {
        return;
    }
    QString rest = laidOut_.mid(last.textStart());
    const qsizetype lineBreak = rest.indexOf(QChar::LineSeparator);
    if (lineBreak >= 0) {
        rest = rest.left(lineBreak).simplified() + QChar(0x2026);
    } else {
        rest = rest.simplified();
    }
    lastLine_ = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

QString WrappedText::shownText() const {
    QStringList lines;
    const int count = layout_.lineCount();
    for (int i = 0; i < count; ++i) {
        if (i == count - 1 && lastLine_) {
            lines << *lastLine_;
            break;
        }
        const QTextLine line = layout_.lineAt(i);
        QString shown = laidOut_.mid(line.textStart(), line.textLength());
        while (!shown.isEmpty() && (shown.back().isSpace() || shown.back() == QChar::LineSeparator)) {
            shown.chop(1);
        }
        lines << shown;
    }
    return lines.join(QLatin1Char('\n'));
}

void WrappedText::draw(QPainter& painter, QPointF topLeft) const {
    const int count = layout_.lineCount();
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout_.lineAt(i);
        if (i == count - 1 && lastLine_) {
            painter.drawText(QPointF(topLeft.x(), topLeft.y() + line.y() + line.ascent()), *lastLine_);
        } else {
            line.draw(&painter, topLeft);
        }
    }
}

int WrappedText::height(int lines, const QFont& font) {
    if (lines <= 0) {
        return 0;
    }
    const QFontMetricsF metrics(font);
    const int lineSpacing = QFontMetrics(font).lineSpacing();
    const int lastLine = static_cast<int>(std::ceil(metrics.ascent() + metrics.descent()));
    return (lines - 1) * lineSpacing + std::max(lineSpacing, lastLine);
}

ClampedLabel::ClampedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The width comes from the layout, never from the text: the text is cut to whatever width it gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ClampedLabel::setFullText(const QString& text) {
    fullText_ = text;
    // The cut is for the eye; a screen reader reads the whole text.
    setAccessibleName(text);
    clamp();
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    clamp();
}

void ClampedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        clamp();
    }
}

void ClampedLabel::clamp() {
    const int width = contentsRect().width();
    setText(width > 0 ? WrappedText(fullText_, font(), width, maxLines_).shownText() : fullText_);
}

}  // namespace pelm

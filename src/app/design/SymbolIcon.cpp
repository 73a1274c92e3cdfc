/*
 * Draws bundled SVG symbols in a colour chosen at run time. Icons and direct painting share one
 * path: the icon engine's paint goes through paintSymbol, its pixmaps go straight to renderSymbol,
 * and both end in an image rendered for the exact pixel size wanted. No image is cached here, so
 * each request reads and renders the SVG again and stays sharp at any size.
 */
#include "app/design/SymbolIcon.h"

#include <QFile>
#include <QIconEngine>
#include <QObject>
#include <QPainter>
#include <QSvgRenderer>
#include <QVariant>

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcSymbols, PELM_SUBSYSTEM_APP, "Symbols")

namespace pelm {

namespace {

QString symbolPath(const QString& name) {
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

// The symbol in `color` at `size` device pixels, transparent around it.
QImage renderSymbol(const QString& name, const QSize& size, const QColor& color) {
    QSvgRenderer renderer(symbolPath(name));
    // An unreadable file or an empty size gives a null image, which paintSymbol takes as nothing
    // to draw.
    if (!renderer.isValid() || size.isEmpty()) {
        return {};
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QSizeF fitted = renderer.defaultSize();
    // The symbol keeps its proportions and the spare room is split evenly: a 20 by 10 symbol in a
    // 40 by 40 image becomes 40 by 20, placed 10 pixels from the top.
    fitted.scale(size, Qt::KeepAspectRatio);
    const QRectF target((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2,
                        fitted.width(), fitted.height());
    renderer.render(&painter, target);
    // The files are drawn in black; keep their coverage and paint it in the wanted colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the colour by the alpha already in the image, so the soft edges survive
    // and the transparent surroundings stay transparent.
    painter.fillRect(image.rect(), color);
    return image;
}

class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor color) : name_(std::move(name)), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = color_;
        // A disabled icon keeps its hue at 40 % of its alpha; scaledPixmap applies the same
        // factor, so both ways of drawing match.
        if (mode == QIcon::Disabled) {
            color.setAlphaF(color.alphaF() * 0.4f);
        }
        paintSymbol(*painter, name_, rect, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        QColor color = color_;
        if (mode == QIcon::Disabled) {
            color.setAlphaF(color.alphaF() * 0.4f);
        }
        // A size of 16 by 16 at scale 2 renders 32 by 32 pixels; the ratio set next makes the
        // pixmap measure 16 by 16 again when drawn.
        QPixmap pixmap = QPixmap::fromImage(renderSymbol(name_, size * scale, color));
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new SymbolIconEngine(name_, color_); }
    QString key() const override { return QStringLiteral("pelm-symbol"); }
    QString iconName() override { return name_; }
    // symbolIcon creates an engine only for a name that is bundled, so an icon holding one never
    // reports itself empty.
    bool isNull() override { return false; }

private:
    QString name_;
    QColor color_;
};

}  // namespace

bool hasSymbol(const QString& name) {
    return QFile::exists(symbolPath(name));
}

QIcon symbolIcon(const QString& name, const QColor& color) {
    if (!hasSymbol(name)) {
        qCWarning(lcSymbols) << "no bundled symbol" << name;
        return {};
    }
    // The icon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(name, color));
}

void paintSymbol(QPainter& painter, const QString& name, const QRectF& target, const QColor& color) {
    const qreal scale = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Rendered in device pixels, then drawn back into the logical `target`: 16 by 16 at a ratio of
    // 1.25 gives an image of 20 by 20.
    const QSize pixels = (target.size() * scale).toSize();
    const QImage image = renderSymbol(name, pixels, color);
    if (image.isNull()) {
        return;
    }
    painter.drawImage(target, image);
}

void tagSymbol(QObject* object, const QString& name) {
    object->setProperty(kSymbolProperty, name);
}

QString taggedSymbol(const QObject* object) {
    return object->property(kSymbolProperty).toString();
}

}  // namespace pelm

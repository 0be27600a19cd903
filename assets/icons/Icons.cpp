/*
 * Turns a symbol name and a colour into a tinted pixmap, or into an icon that does so when drawn.
 * symbolIcon only wraps the name in a SymbolEngine; when Qt paints the icon or asks for a pixmap,
 * the engine picks the colour for the mode and calls symbolPixmap. That looks in QPixmapCache on
 * the application's thread, and otherwise renders the SVG resource and tints it.
 */
#include "assets/icons/Icons.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QThread>

#include <algorithm>

// Stays outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void initIconResources() { Q_INIT_RESOURCE(tw_icons); }

namespace tw::icons {

namespace {

void ensureResources() {
    // The static's initialiser runs once, even when several threads arrive together.
    static const bool once = (initIconResources(), true);
    (void)once;
}

// A slash is refused so that a name cannot reach into another resource folder, and the fallback
// drawing does not count as a symbol.
bool isKnown(const QString& symbolName) {
    ensureResources();
    return !symbolName.isEmpty() && !symbolName.contains(QLatin1Char('/')) &&
           symbolName != QLatin1String("_fallback") &&
           QFile::exists(QStringLiteral(":/tw/symbols/") + symbolName + QStringLiteral(".svg"));
}

QString resourcePath(const QString& symbolName) {
    return QStringLiteral(":/tw/symbols/") + (isKnown(symbolName) ? symbolName : QStringLiteral("_fallback")) +
           QStringLiteral(".svg");
}

class SymbolEngine final : public QIconEngine {
public:
    SymbolEngine(QString name, QColor color) : name_(std::move(name)), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, symbolPixmap(name_, rect.size(), colorFor(mode), dpr));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return symbolPixmap(name_, size, colorFor(mode));
    }

    QIconEngine* clone() const override { return new SymbolEngine(name_, color_); }
    QString key() const override { return QStringLiteral("tw.symbol"); }
    QString iconName() override { return name_; }

private:
    QColor colorFor(QIcon::Mode mode) const {
        QColor c = color_;
        // Resolved at each draw rather than stored, so the icon follows a palette change.
        if (!c.isValid())
            c = QGuiApplication::palette().color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                                 QPalette::WindowText);
        // Applies to explicit colours too: an opaque one drops to 45% alpha.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.45);
        return c;
    }

    QString name_;
    QColor color_;
};

}  // namespace

bool hasSymbol(const QString& symbolName) { return isKnown(symbolName); }

QStringList symbolNames() {
    ensureResources();
    QStringList names;
    for (const QString& file : QDir(QStringLiteral(":/tw/symbols")).entryList(QDir::Files))
        names << file.chopped(4);
    // Keeps the list in step with hasSymbol, which denies this name.
    names.removeAll(QStringLiteral("_fallback"));
    std::sort(names.begin(), names.end());
    return names;
}

QPixmap symbolPixmap(const QString& symbolName, QSize size, const QColor& color, qreal devicePixelRatio) {
    if (size.isEmpty())
        return {};
    const qreal dpr = std::max<qreal>(1.0, devicePixelRatio);
    // Rendering a drawing parses its file: every toolbar, chip and row paints
    // symbols on each repaint, so the GUI thread keeps what it rendered.
    const QColor ink = color.isValid() ? color : QColor(Qt::black);
    // QPixmapCache belongs to the application's main thread; other threads render every time.
    const bool cacheable =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    // Holds all that alters the pixels, alpha included: "trash" at 16x16 in opaque black gives
    // tw.symbol/trash/16x16/ff000000/1.
    const QString key = QStringLiteral("tw.symbol/%1/%2x%3/%4/%5")
                            .arg(symbolName)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ink.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(dpr);
    if (QPixmap cached; cacheable && QPixmapCache::find(key, &cached))
        return cached;
    const QSize device = size * dpr;
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath(symbolName));
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Keep the drawing square and centred in a non-square request.
        const int side = std::min(device.width(), device.height());
        // A 40x20 request at ratio 2 is 80x40 pixels, so the side is 40 and the drawing starts at
        // x 20, y 0.
        const QRectF target((device.width() - side) / 2.0, (device.height() - side) / 2.0, side, side);
        renderer.render(&p, target);
        // The symbolic drawings are one colour: paint the colour through
        // their coverage.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), ink);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Set after rendering, so the drawing above works in plain device pixels.
    pixmap.setDevicePixelRatio(dpr);
    if (cacheable)
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon symbolIcon(const QString& symbolName, const QColor& color) {
    return QIcon(new SymbolEngine(symbolName, color));
}

}  // namespace tw::icons

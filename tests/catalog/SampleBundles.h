#pragma once

// Sample files for the uninstaller's gallery and benchmark: files written
// below a root folder, and application icons in the .icns form of the
// platform (PNG images of several sizes).

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <initializer_list>

namespace tw::sample {

inline void writeFile(const QString& root, const QString& relative, const QByteArray& bytes) {
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// A rounded tile in the colour with a white letter.
inline QByteArray iconPng(const QColor& colour, const QString& letter, int edge) {
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, edge);
    fill.setColorAt(0, colour.lighter(130));
    fill.setColorAt(1, colour.darker(115));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(edge * 0.08, edge * 0.08, edge * 0.84, edge * 0.84), edge * 0.2, edge * 0.2);
    p.fillPath(shape, fill);
    p.setPen(Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(edge / 2);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 0, edge, edge), Qt::AlignCenter, letter);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An .icns file holding the tile at 128 and 256 pixels.
inline QByteArray icns(const QColor& colour, const QString& letter) {
    QByteArray body;
    for (auto [type, edge] : {std::pair{"ic07", 128}, std::pair{"ic08", 256}}) {
        const QByteArray png = iconPng(colour, letter, edge);
        body += QByteArray(type, 4);
        const quint32 length = qToBigEndian<quint32>(quint32(png.size() + 8));
        body += QByteArray(reinterpret_cast<const char*>(&length), 4) + png;
    }
    const quint32 total = qToBigEndian<quint32>(quint32(body.size() + 8));
    return QByteArray("icns") + QByteArray(reinterpret_cast<const char*>(&total), 4) + body;
}

}  // namespace tw::sample

#include "ui/results/PreviewPane.h"

#include "platform/FileFacts.h"
#include "platform/SafeFile.h"
#include "ui/Helpers.h"
#include "ui/KitTheme.h"
#include "ui/ThumbnailProvider.h"
#include "ui/ThumbnailView.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace ui::results {

namespace {

bool isTextType(const QMimeType& type) {
    return type.inherits(QStringLiteral("text/plain")) || type.name().startsWith(QLatin1String("text/")) ||
           type.inherits(QStringLiteral("application/json")) || type.inherits(QStringLiteral("application/xml")) ||
           type.name() == QLatin1String("application/x-yaml") || type.name() == QLatin1String("application/yaml");
}

bool isPictureType(const QMimeType& type) {
    const QString n = type.name();
    return n.startsWith(QLatin1String("image/")) || n.startsWith(QLatin1String("video/")) ||
           n == QLatin1String("application/pdf");
}

}  // namespace

PreviewPane::Kind PreviewPane::kindFor(const QString& path) {
    const auto facts = platform::FileFacts::read(QFile::encodeName(path), false);
    if (!facts || !facts->isRegular())
        return Kind::info;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (isPictureType(type))
        return Kind::picture;
    if (isTextType(type))
        return Kind::text;
    return Kind::info;
}

PreviewPane::PreviewPane(const QString& path, QSize size, QWidget* parent)
    : QWidget(parent), path_(path), size_(size), kind_(kindFor(path)) {
    setFixedSize(size);
    ThumbnailProvider& provider = ThumbnailProvider::shared();
    icon_ = provider.icon(ui::workspaceIconFacts(path), QSizeF(96, 96));
    const auto facts = platform::FileFacts::read(QFile::encodeName(path), false);
    if (!facts)
        kindText_ = tr("This item is no longer there.");
    else if (facts->isSymlink())
        kindText_ = tr("Link to %1").arg(QFile::decodeName(QFile::encodeName(QFile::symLinkTarget(path))));
    else if (facts->isDirectory())
        kindText_ = tr("Folder");
    else
        kindText_ = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).comment() +
                    QStringLiteral(" \u2013 ") + formatByteCount(facts->logicalSize.value_or(0));

    if (kind_ == Kind::picture) {
        provider.thumbnail(path, QSizeF(size), this, [this](const QImage& image) {
            picture_ = image;
            update();
        });
    } else if (kind_ == Kind::text) {
        const auto bytes = platform::SafeFile::read(QFile::encodeName(path), textCap, true, false);
        text_ = new QPlainTextEdit(this);
        text_->setReadOnly(true);
        text_->setFrameShape(QFrame::NoFrame);
        text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text_->setPlainText(bytes ? QString::fromUtf8(*bytes) : QString());
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(text_);
    }
}

void PreviewPane::paintEvent(QPaintEvent*) {
    if (kind_ == Kind::text)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    if (kind_ == Kind::picture && !picture_.isNull()) {
        ThumbnailView::paint(p, QRectF(rect()), picture_, ThumbnailView::Mode::fit, 6);
        return;
    }
    const QFont nameFont = ui::kitFont(this, 0, QFont::DemiBold);
    const QFont small = ui::scaledFont(this, 11);
    const qreal iconSide = 96;
    const qreal block = iconSide + 12 + QFontMetrics(nameFont).height() + 4 + QFontMetrics(small).height();
    const qreal top = height() / 2.0 - block / 2;
    if (!icon_.isNull()) {
        const QSizeF s = icon_.deviceIndependentSize().scaled(QSizeF(iconSide, iconSide), Qt::KeepAspectRatio);
        p.drawImage(QRectF(QPointF(width() / 2.0 - s.width() / 2, top + (iconSide - s.height()) / 2), s), icon_);
    }
    qreal y = top + iconSide + 12;
    p.setFont(nameFont);
    p.setPen(theme.primary);
    const QString name = QFileInfo(path_).fileName();
    p.drawText(QRectF(16, y, width() - 32, QFontMetrics(nameFont).height()), Qt::AlignCenter,
               QFontMetrics(nameFont).elidedText(name, Qt::ElideMiddle, width() - 32));
    y += QFontMetrics(nameFont).height() + 4;
    p.setFont(small);
    p.setPen(theme.secondary);
    p.drawText(QRectF(16, y, width() - 32, QFontMetrics(small).height()), Qt::AlignCenter,
               QFontMetrics(small).elidedText(kindText_, Qt::ElideMiddle, width() - 32));
}

}  // namespace ui::results

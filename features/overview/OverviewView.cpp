#include "features/overview/OverviewView.h"

#include "deletion/CleanupHistoryBar.h"
#include "deletion/DeletionHistoryVM.h"
#include "features/overview/DashboardSections.h"
#include "platform/FullDiskAccess.h"
#include "platform/SystemSettings.h"
#include "system/SystemInfo.h"
#include "ui/AfterFirstPaint.h"
#include "ui/Badge.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"
#include "ui/SettingsLinks.h"
#include "ui/SheetChrome.h"
#include "ui/Symbols.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

QImage softShadow(const QImage& source, int radius, const QColor& color) {
    const int pad = 3 * radius;
    QImage alpha(source.width() + 2 * pad, source.height() + 2 * pad, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // Pixel for pixel: the source's density would shrink it here.
        QImage pixels = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        pixels.setDevicePixelRatio(1);
        QPainter p(&alpha);
        p.drawImage(pad, pad, pixels);
    }
    const int w = alpha.width(), h = alpha.height();
    // Straight through the bits: a call per pixel (scanLine checks for a
    // shared copy each time) was three quarters of the blur's work.
    uchar* const bits = alpha.bits();
    const qsizetype stride = alpha.bytesPerLine();
    // A line is copied between `radius` + 1 zeros on either side, so the
    // running sum needs no test at the ends.
    std::vector<int> padded(std::max(w, h) + 2 * radius + 2);
    int* const line = padded.data() + radius + 1;
    const int width = 2 * radius + 1;
    auto pass = [&](bool rows) {
        const int count = rows ? h : w, length = rows ? w : h;
        const qsizetype step = rows ? 1 : stride;
        std::fill(line + length, line + length + radius + 1, 0);
        for (int i = 0; i < count; ++i) {
            uchar* const first = rows ? bits + i * stride : bits + i;
            int any = 0;
            for (int j = 0; j < length; ++j)
                any |= line[j] = first[j * step];
            // A clear line stays clear.
            if (!any)
                continue;
            int sum = 0;
            for (int j = 0; j <= radius; ++j)
                sum += line[j];
            for (int j = 0; j < length; ++j) {
                first[j * step] = uchar(sum / width);
                sum += line[j + radius + 1] - line[j - radius];
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
    QImage out(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(color);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, alpha);
    p.end();
    out.setDevicePixelRatio(source.devicePixelRatio());
    return out;
}

namespace {

// How a picture looks at rest and under the pointer.
struct PictureHover {
    qreal scale;          // under the pointer; 1 at rest
    qreal opacity;        // under the pointer; 1 at rest
    qreal shadowRadius[2];  // at rest, under the pointer
    qreal shadowY[2];
};
constexpr PictureHover kDeviceHover{1.03, 0.97, {2, 6}, {0, 0}};
constexpr PictureHover kSystemHover{1.06, 0.98, {2, 6}, {1, 3}};

// Room around a picture for its hover growth and shadow, which would
// otherwise be cut at the picture's edge.
constexpr int kPictureBleed = 8;

// A picture that reacts to a click and, under the pointer, grows a little
// and casts a deeper shadow, easing out over 0.15 s each way. The widget
// is the picture's square plus the bleed on every side; only the square
// reacts to the pointer.
class ClickablePicture final : public QLabel {
public:
    ClickablePicture(std::function<void()> onClick, PictureHover hover, int side, QWidget* parent)
        : QLabel(parent), onClick_(std::move(onClick)), hover_(hover), transition_(new ui::Transition(this)),
          shadow_(new QGraphicsDropShadowEffect(this)) {
        setObjectName(QStringLiteral("overviewPicture"));
        setFixedSize(side + 2 * kPictureBleed, side + 2 * kPictureBleed);
        setMouseTracking(true);
        setAlignment(Qt::AlignCenter);
        // The platform's default shadow colour: black at a third. The effect
        // holds the look; the picture paints it itself, since an effect on a
        // widget inside the scaled page's scene paints from a stale, clipped
        // copy of the picture.
        shadow_->setObjectName(QStringLiteral("pictureShadow"));
        shadow_->setColor(QColor(0, 0, 0, 84));
        shadow_->setEnabled(false);
        applyLook();
    }
    bool isHovered() const { return hovered_; }
    // 0 at rest, 1 hovered, between while easing.
    qreal hoverAmount() const {
        const qreal k = transition_->progress();
        return ui::lerp(from_, hovered_ ? 1.0 : 0.0, k);
    }
    qreal currentScale() const { return ui::lerp(1.0, hover_.scale, hoverAmount()); }
    const QGraphicsDropShadowEffect* shadow() const { return shadow_; }
    void setHovered(bool hovered) {
        // A picture that leads nowhere on this desktop does not invite a click.
        hovered = hovered && isEnabled();
        if (hovered == hovered_)
            return;
        from_ = hoverAmount();
        hovered_ = hovered;
        if (hovered)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
        transition_->start(150, QEasingCurve::OutQuad);
        applyLook();
        update();
    }
    // The picture's square: its hit shape.
    QRect pictureRect() const {
        return rect().adjusted(kPictureBleed, kPictureBleed, -kPictureBleed, -kPictureBleed);
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        QLabel::enterEvent(event);
        setHovered(pictureRect().contains(event->position().toPoint()));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        QLabel::mouseMoveEvent(event);
        setHovered(pictureRect().contains(event->position().toPoint()));
    }
    void leaveEvent(QEvent* event) override {
        QLabel::leaveEvent(event);
        setHovered(false);
    }
    void hideEvent(QHideEvent* event) override {
        // Hidden, it is at rest at once: nothing eases where no one sees it.
        QLabel::hideEvent(event);
        hovered_ = false;
        from_ = 0;
        unsetCursor();
        transition_->start(0, QEasingCurve::Linear);
        applyLook();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && pictureRect().contains(event->position().toPoint()))
            onClick_();
    }
    void paintEvent(QPaintEvent* event) override {
        applyLook();
        const QPixmap shown = pixmap();
        if (shown.isNull()) {
            QLabel::paintEvent(event);
            return;
        }
        const qreal t = hoverAmount();
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(ui::lerp(1.0, hover_.opacity, t));
        const QSizeF size = QSizeF(shown.deviceIndependentSize()) * currentScale();
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(QRectF(rect()).center());
        // The shadow: the picture's silhouette in the shadow colour, blurred
        // over its radius, under the picture.
        const qreal dpr = shown.devicePixelRatio();
        const int blur = std::max(1, qRound(shadow_->blurRadius() / 2 * dpr / 2));
        const QImage& shadow = shadowFor(shown, blur);
        const qreal grow = currentScale();
        const QSizeF shadowSize = QSizeF(shadow.size()) / dpr * grow;
        QRectF shadowTarget(QPointF(0, 0), shadowSize);
        shadowTarget.moveCenter(target.center() + shadow_->offset());
        p.drawImage(shadowTarget, shadow, QRectF(shadow.rect()));
        p.drawPixmap(target, shown, QRectF(shown.rect()));
    }

private:
    // The blurred silhouette is made again only when the picture, the blur
    // or the colour changed: at rest every repaint draws the same one.
    const QImage& shadowFor(const QPixmap& shown, int blur) {
        const QRgb color = shadow_->color().rgba();
        if (shadowImage_.isNull() || shadowSource_ != shown.cacheKey() || shadowBlur_ != blur || shadowColor_ != color) {
            shadowImage_ = softShadow(shown.toImage(), blur, shadow_->color());
            shadowSource_ = shown.cacheKey();
            shadowBlur_ = blur;
            shadowColor_ = color;
        }
        return shadowImage_;
    }

    void applyLook() {
        const qreal t = hoverAmount();
        // The effect's blur is a diameter where the look speaks of a radius.
        shadow_->setBlurRadius(2 * ui::lerp(hover_.shadowRadius[0], hover_.shadowRadius[1], t));
        shadow_->setOffset(0, ui::lerp(hover_.shadowY[0], hover_.shadowY[1], t));
    }

    std::function<void()> onClick_;
    PictureHover hover_;
    ui::Transition* transition_;
    QGraphicsDropShadowEffect* shadow_;
    bool hovered_ = false;
    qreal from_ = 0;
    QImage shadowImage_;
    qint64 shadowSource_ = 0;
    int shadowBlur_ = 0;
    QRgb shadowColor_ = 0;
};

// The rounded, lightly tinted panel both cards sit on.
class CardPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::PlaceholderText);
        fill.setAlphaF(0.12f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};

class BannerPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill(142, 142, 147);
        fill.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

QFont sizedFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

// Pictures are drawn at twice their size, so they stay sharp on a screen of
// twice the density and under the hover scaling.
constexpr qreal kPictureScale = 2;

QPixmap devicePixmap(const QImage& image, const QString& symbol, const QPalette& palette) {
    if (!image.isNull()) {
        QPixmap out = QPixmap::fromImage(image.scaled(QSize(56, 56) * kPictureScale, Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation));
        out.setDevicePixelRatio(kPictureScale);
        return out;
    }
    // The kind of computer, as a symbol in the primary colour.
    QPixmap out(QSize(56, 56) * kPictureScale);
    out.setDevicePixelRatio(kPictureScale);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    ui::Symbols::paint(&p, symbol, QRectF(6, 6, 44, 44), palette.color(QPalette::WindowText));
    return out;
}

QPixmap osPixmap(const QImage& image, const QString& systemName, const QPalette& palette) {
    QPixmap out(QSize(46, 46) * kPictureScale);
    out.setDevicePixelRatio(kPictureScale);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0.5, 0.5, 45, 45);
    if (image.isNull()) {
        // No logo of the system: its initial on a tinted disc.
        QColor fill = palette.color(QPalette::PlaceholderText);
        fill.setAlphaF(0.15f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(circle);
        const QString initial = systemName.trimmed().left(1).toUpper();
        if (!initial.isEmpty()) {
            QFont f;
            f.setPixelSize(22);
            f.setWeight(QFont::DemiBold);
            p.setFont(f);
            p.setPen(palette.color(QPalette::PlaceholderText));
            p.drawText(circle, Qt::AlignCenter, initial);
        }
        return out;
    }
    if (image.hasAlphaChannel()) {
        // A logo with a shape of its own sits whole on a light disc, not cut.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 235));
        p.drawEllipse(circle);
        const QImage fitted = image.scaled(QSize(30, 30) * kPictureScale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QSizeF shown = QSizeF(fitted.size()) / kPictureScale;
        p.drawImage(QRectF(QPointF((46 - shown.width()) / 2.0, (46 - shown.height()) / 2.0), shown), fitted);
        QColor stroke(142, 142, 147);
        stroke.setAlphaF(0.3f);
        p.setPen(QPen(stroke, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
        return out;
    }
    QPainterPath clip;
    clip.addEllipse(circle);
    p.setClipPath(clip);
    const QImage filled =
        image.scaled(QSize(46, 46) * kPictureScale, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QSizeF shown = QSizeF(filled.size()) / kPictureScale;
    p.drawImage(QRectF(QPointF((46 - shown.width()) / 2.0, (46 - shown.height()) / 2.0), shown), filled);
    p.setClipping(false);
    QColor stroke(142, 142, 147);
    stroke.setAlphaF(0.3f);
    p.setPen(QPen(stroke, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
    return out;
}

// A picture that opens a settings panel: where the desktop has none it is
// disabled, with the reason as its tooltip, and shows no hand cursor.
void offerPicture(QWidget* picture, platform::SettingsPanel panel) {
    if (!ui::offerSettingsPanel(picture, panel))
        picture->setCursor(Qt::ArrowCursor);
}

}  // namespace

// ---- storage bar -------------------------------------------------------------

StorageBar::StorageBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(14);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StorageBar::setCategories(const QList<StorageCategory>& categories) {
    // The same slices draw the same bar: a reading of another figure does
    // not repaint it.
    auto same = [](const StorageCategory& a, const StorageCategory& b) {
        return a.name == b.name && a.bytes == b.bytes && a.colorIndex == b.colorIndex;
    };
    if (std::equal(categories.begin(), categories.end(), categories_.begin(), categories_.end(), same))
        return;
    categories_ = categories;
    update();
}

QList<double> StorageBar::segmentWidths(const QList<StorageCategory>& categories, double width) {
    double total = 0;
    for (const StorageCategory& c : categories)
        total += double(c.bytes);
    if (total == 0)
        total = 1;
    QList<double> widths;
    for (const StorageCategory& c : categories)
        widths.append(std::max(3.0, width * double(c.bytes) / total));
    return widths;
}

void StorageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 4, 4);
    p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    const QList<double> widths = segmentWidths(categories_, width());
    double x = 0;
    for (qsizetype i = 0; i < categories_.size(); ++i) {
        p.setBrush(storageCategoryColor(categories_[i].colorIndex));
        p.drawRoundedRect(QRectF(x, 0, widths[i], height()), 4, 4);
        x += widths[i] + 2;
    }
}

// ---- page --------------------------------------------------------------------

OverviewView::OverviewView(OverviewViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setFixedSize(int(targetWidth), int(targetHeight));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(26);
    // The stack is shorter than the design's height: what is left is shared
    // above and below it, so a window larger than the design shows no empty
    // band under the page.
    page->setAlignment(Qt::AlignVCenter);

    title_ = new QLabel(this);
    title_->setFont(sizedFont(font(), 24, QFont::Bold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setContentsMargins(0, 4, 0, 12);
    page->addWidget(title_);

    // Machine card.
    auto* machine = new CardPanel(this);
    auto* machineRow = new QHBoxLayout(machine);
    machineRow->setContentsMargins(16, 16, 16, 16);
    machineRow->setSpacing(16);
    auto* macBlock = new QHBoxLayout;
    macBlock->setSpacing(12);
    deviceImage_ = new ClickablePicture(
        [this] { ui::openSettingsPanel(deviceImage_, platform::SettingsPanel::about); }, kDeviceHover, 56, machine);
    offerPicture(deviceImage_, platform::SettingsPanel::about);
    // The picture's bleed reaches into the card's margin and the gap after
    // it, so the square itself stands where the layout means it to.
    macBlock->setContentsMargins(-kPictureBleed, 0, 0, 0);
    macBlock->setSpacing(12 - kPictureBleed);
    macBlock->addWidget(deviceImage_);
    // Beside each picture: a semibold line over three small ones.
    auto textColumn = [this, machine](QLabel* (&lines)[4]) {
        auto* column = new QVBoxLayout;
        column->setSpacing(6);
        for (int i = 0; i < 4; ++i) {
            lines[i] = new QLabel(machine);
            lines[i]->setTextFormat(Qt::PlainText);
            lines[i]->setFont(i == 0 ? sizedFont(font(), 13, QFont::DemiBold) : sizedFont(font(), 11));
            column->addWidget(lines[i]);
        }
        return column;
    };
    macBlock->addLayout(textColumn(machineTexts_));
    macBlock->addStretch(1);
    auto* osBlock = new QHBoxLayout;
    osBlock->setSpacing(12);
    auto* osHolder = new QWidget(machine);
    osHolder->setFixedSize(kPictureBleed + 46 + 20, 46 + 8 + 6 + kPictureBleed);
    osImage_ = new ClickablePicture(
        [this] { ui::openSettingsPanel(osImage_, platform::SettingsPanel::softwareUpdate); }, kSystemHover, 46,
        osHolder);
    osImage_->move(0, 8 + 6 - kPictureBleed);
    osBlock->setContentsMargins(-kPictureBleed, 0, 0, 0);
    offerPicture(osImage_, platform::SettingsPanel::softwareUpdate);
    badge_ = new BadgeView(0, false, 99, osHolder);
    badge_->hide();
    osBlock->addWidget(osHolder);
    osBlock->addLayout(textColumn(osTexts_));
    osBlock->addStretch(1);
    machineRow->addLayout(macBlock, 1);
    machineRow->addLayout(osBlock, 1);
    page->addWidget(machine);

    // Storage card.
    auto* storageCard = new CardPanel(this);
    auto* storageColumn = new QVBoxLayout(storageCard);
    storageColumn->setContentsMargins(16, 16, 16, 16);
    storageColumn->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    volumeName_ = new QLabel(storageCard);
    volumeName_->setTextFormat(Qt::PlainText);
    volumeName_->setFont(sizedFont(font(), 13, QFont::DemiBold));
    spinner_ = new QLabel(QStringLiteral("\u25CC"), storageCard);
    spinner_->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(volumeName_);
    header->addWidget(spinner_);
    header->addStretch(1);
    capacity_ = new QLabel(storageCard);
    capacity_->setFont(sizedFont(font(), 11));
    capacity_->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(capacity_);
    storageColumn->addLayout(header);

    banner_ = new BannerPanel(storageCard);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(10, 10, 10, 10);
    bannerRow->setSpacing(8);
    auto* warning = new QLabel(banner_);
    warning->setPixmap(ui::Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), QColor(255, 149, 0), 14,
                                           qGuiApp->devicePixelRatio()));
    bannerRow->addWidget(warning);
    const bool hasGrant = platform::FullDiskAccess::systemHasGrant();
    auto* bannerText = new QLabel(hasGrant ? QStringLiteral("Without Full Disk Access, some results may be incomplete.")
                                           : QStringLiteral("Parts of your home folder cannot be read, so some "
                                                            "results may be incomplete."),
                                  banner_);
    bannerText->setFont(sizedFont(font(), 10));
    bannerText->setForegroundRole(QPalette::PlaceholderText);
    bannerText->setWordWrap(true);
    bannerRow->addWidget(bannerText, 1);
    auto* enable = new QPushButton(
        hasGrant ? QStringLiteral("Enable Full Disk Access") : QStringLiteral("Open Privacy Settings"), banner_);
    enable->setFlat(true);
    enable->setCursor(Qt::PointingHandCursor);
    enable->setFont(sizedFont(font(), 10));
    enable->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(highlight); }"));
    if (hasGrant) {
        connect(enable, &QPushButton::clicked, this, [this] { vm_.setShowFDASheet(true); });
    } else {
        // No grant to explain: the button leads to the desktop's privacy
        // settings, and is left out where it has none.
        enable->setVisible(platform::SystemSettings::shared().hasPanel(platform::SettingsPanel::fullDiskAccess));
        connect(enable, &QPushButton::clicked, enable,
                [enable] { ui::openSettingsPanel(enable, platform::SettingsPanel::fullDiskAccess); });
    }
    fdaButton_ = enable;
    bannerRow->addWidget(enable);
    storageColumn->addWidget(banner_);

    bar_ = new StorageBar(storageCard);
    storageColumn->addWidget(bar_);
    legend_ = new QLabel(storageCard);
    legend_->setTextFormat(Qt::RichText);
    legend_->setFont(sizedFont(font(), 10));
    legend_->setContentsMargins(0, 2, 0, 0);
    storageColumn->addWidget(legend_);
    page->addWidget(storageCard);

    // Live sections.
    auto* live = new QHBoxLayout;
    live->setSpacing(12);
    processor_ = new ProcessorSectionView(vm_, this);
    battery_ = new BatterySectionView(vm_, this);
    network_ = new NetworkSectionView(vm_, this);
    live->addWidget(processor_, 1);
    live->addWidget(battery_, 1);
    live->addWidget(network_, 1);
    page->addLayout(live);

    auto* historyHolder = new QVBoxLayout;
    historyHolder->setContentsMargins(0, 16, 0, 0);
    history_ = new CleanupHistoryBar(DeletionHistoryVM::shared(), this);
    historyHolder->addWidget(history_, 0, Qt::AlignHCenter);
    page->addLayout(historyHolder);

    connect(&vm_, &OverviewViewModel::changed, this, &OverviewView::refresh);
    connect(&vm_, &OverviewViewModel::showFDASheetChanged, this, &OverviewView::syncSheet);
    refresh();
    // The machine's facts, the count of pending updates (a call to the
    // system's package service), the live readings and the storage measure
    // start once the page's first frame is drawn: what they bring back
    // would otherwise be laid out, and the readings started, before that
    // frame. Until then the page shows its placeholders.
    ui::afterFirstPaint(this, [this] { vm_.loadIfNeeded(); });
}

QList<StorageCategory> OverviewView::shownCategories(const OverviewState& s) {
    return s.loadingStorage ? storage::placeholderCategories(s.totalBytes) : s.categories;
}

namespace {

// A reading that did not change leaves its label alone: no relayout, no repaint.
void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

// What a picture is drawn from: the image (by its cache key, which follows
// every change to its pixels), the fallback and the palette.
QString pictureKey(const QImage& image, const QString& fallback, const QPalette& palette) {
    return QStringLiteral("%1|%2|%3").arg(image.cacheKey()).arg(fallback).arg(palette.cacheKey());
}

}  // namespace

void OverviewView::refresh() {
    const OverviewState& s = vm_.state();
    setTextIfChanged(title_, QStringLiteral("My %1").arg(s.productName));
    // The pictures are scaled and drawn once per image, not once per reading.
    if (const QString key = pictureKey(s.deviceImage, s.deviceSymbol, palette()); key != deviceKey_) {
        deviceKey_ = key;
        deviceImage_->setPixmap(devicePixmap(s.deviceImage, s.deviceSymbol, palette()));
    }
    setTextIfChanged(machineTexts_[0], s.marketingName);
    setTextIfChanged(machineTexts_[1], s.processorText);
    setTextIfChanged(machineTexts_[2], s.memoryText);
    setTextIfChanged(machineTexts_[3], s.storageSummaryText);
    if (const QString key = pictureKey(s.osImage, s.osMarketingName, palette()); key != osKey_) {
        osKey_ = key;
        osImage_->setPixmap(osPixmap(s.osImage, s.osMarketingName, palette()));
    }
    if (s.systemUpdateCount && *s.systemUpdateCount > 0) {
        if (badge_->isHidden() || badge_->count() != *s.systemUpdateCount) {
            badge_->setCount(*s.systemUpdateCount);
            badge_->adjustSize();
            // Moved 6 points right and up from the picture's top-trailing corner.
            badge_->move(kPictureBleed + 46 + 6 - badge_->width() / 2, 8 + 6 - 6 - badge_->height() / 2 + 6);
            badge_->show();
            badge_->raise();
        }
    } else {
        badge_->hide();
    }
    setTextIfChanged(osTexts_[0], s.osMarketingName);
    setTextIfChanged(osTexts_[1], QStringLiteral("Version ") + s.osVersion);
    setTextIfChanged(osTexts_[2], QStringLiteral("Uptime ") + s.uptime);
    setTextIfChanged(osTexts_[3], QStringLiteral("Boot Volume ") + s.bootVolumeName);

    setTextIfChanged(volumeName_, s.primaryVolumeName);
    spinner_->setVisible(s.loadingStorage);
    setTextIfChanged(capacity_, SystemInfo::formatBytes(s.freeBytes) + QStringLiteral(" available of ") +
                                    SystemInfo::formatBytes(s.totalBytes));
    banner_->setVisible(s.noFDA);
    const QList<StorageCategory> categories = shownCategories(s);
    bar_->setCategories(categories);
    QList<StorageCategory> named;
    // Linux keeps no purgeable space: that category is never named.
    for (const StorageCategory& c : categories)
        if (c.name != QLatin1String("Free") && c.name != QLatin1String("Purgeable"))
            named.append(c);
    legend_->setVisible(!named.isEmpty());
    setTextIfChanged(legend_, named.isEmpty() ? QString()
                                              : storageLegendText(named, palette().color(QPalette::PlaceholderText)));

    processor_->refresh();
    battery_->setVisible(s.hasInternalBattery);
    network_->setVisible(!s.hasInternalBattery);
    battery_->refresh();
    network_->refresh();
}

void OverviewView::syncSheet(bool show) {
    if (show && !sheet_) {
        auto* sheet = new FullDiskAccessSheet([this] { vm_.setShowFDASheet(false); }, false);
        sheet_ = ui::presentSheet(this, sheet);
        // Dismissing the sheet any other way clears the flag too.
        connect(sheet_.data(), &QDialog::finished, this, [this] { vm_.setShowFDASheet(false); });
    } else if (!show && sheet_) {
        QPointer<QDialog> sheet = sheet_;
        sheet_ = nullptr;
        sheet->close();
    }
}

void OverviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    vm_.setShown(true);
}

void OverviewView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    vm_.setShown(false);
}

QString OverviewView::titleText() const { return title_->text(); }
QWidget* OverviewView::devicePicture() const { return deviceImage_; }
QWidget* OverviewView::systemPicture() const { return osImage_; }
QString OverviewView::storageHeaderText() const { return volumeName_->text() + QLatin1Char('|') + capacity_->text(); }
bool OverviewView::isBannerShown() const { return !banner_->isHidden(); }
bool OverviewView::isLoadingIndicatorShown() const { return !spinner_->isHidden(); }
std::optional<QString> OverviewView::badgeText() const {
    if (badge_->isHidden())
        return std::nullopt;
    return badge_->text();
}
bool OverviewView::showsBatterySection() const { return !battery_->isHidden(); }
QString OverviewView::legendPlainText() const {
    if (legend_->isHidden())
        return QString();
    QTextDocument doc;
    doc.setHtml(legend_->text());
    return doc.toPlainText();
}

QWidget* buildOverviewPage(OverviewViewModel& vm) {
    return new ui::ScaledPage(new OverviewView(vm), QSizeF(OverviewView::targetWidth, OverviewView::targetHeight));
}

QWidget* buildOverviewPage(ModuleHost&) { return buildOverviewPage(OverviewViewModel::shared()); }

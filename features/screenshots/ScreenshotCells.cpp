/*
 * Shows one screenshot or recording at a fixed size and, for a recording, swaps the still poster
 * for a player on demand. The constructor stacks the thumbnail and, for a video, a play badge
 * inside one media area, with the caption lines below. A press there passes through both overlays
 * to mousePressEvent, which calls playVideo. From then on a non-null player_ marks the recording
 * as started, and further presses take the default path.
 */
#include "features/screenshots/ScreenshotCells.h"

#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "ui/Checkbox.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/Symbols.h"
#include "ui/ThumbnailView.h"
#include "ui/results/PreviewPane.h"
#include "ui/results/ResultsList.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using ui::results::ResultRow;

namespace {

QFont footnoteFont(const QWidget* w) { return ui::scaledFont(w, 10); }

}  // namespace

// ---- the preview -------------------------------------------------------------------------

namespace {
constexpr QSize kPreviewSize{560, 420};
// The width is what the 20-pixel side margins leave of the preview: 560 - 2 * 20 = 520.
constexpr QSize kMediaSize{520, 340};

// The play symbol over a recording's poster.
class PlayBadge final : public QWidget {
public:
    explicit PlayBadge(QWidget* parent) : QWidget(parent) {
        // Without this the badge, which covers the whole media area, would be the target of the
        // press instead of the widgets below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        // On the 520 x 340 media area the centre is (260, 170), so the circle starts at (224,
        // 134); the 22-pixel inset below leaves a 28-pixel symbol.
        const QRectF circle(centre.x() - 36, centre.y() - 36, 72, 72);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 102));
        p.drawEllipse(circle);
        ui::Symbols::paint(&p, QStringLiteral("play.fill"), circle.adjusted(22, 22, -22, -22), Qt::white,
                           ui::Symbols::Weight::Semibold);
    }
};
}  // namespace

ScreenshotPreview::ScreenshotPreview(const ScreenshotItem& item, QWidget* parent) : QWidget(parent), item_(item) {
    setAccessibleName(item.name);
    setFixedSize(kPreviewSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    // This area has no layout of its own: badge and player are placed by hand over the same
    // rectangle, so swapping them never moves the caption.
    media_ = new QWidget(this);
    media_->setFixedSize(kMediaSize);
    picture_ = new ThumbnailView(item.path(), QSizeF(kMediaSize), media_);
    picture_->setMode(ThumbnailView::Mode::fit);
    picture_->setCornerRadius(12);
    picture_->setShowsProgress(false);
    // Clicks on the media area reach the preview, which decides.
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(media_, 0, Qt::AlignHCenter);

    auto* caption = new QVBoxLayout;
    caption->setSpacing(4);
    auto* name = new QLabel(item.name, this);
    // A file name may contain "<b>" or the like; QLabel's automatic detection could render that as
    // markup.
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    name->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    auto* folder = new ui::MiddleElidedLabel(this);
    folder->setFullText(item.dirPath);
    folder->setFont(footnoteFont(this));
    ui::setSecondaryText(folder);
    auto* line = new QLabel(captionLine(), this);
    line->setTextFormat(Qt::PlainText);
    line->setAlignment(Qt::AlignCenter);
    line->setFont(footnoteFont(this));
    ui::setSecondaryText(line);
    caption->addWidget(name);
    caption->addWidget(folder);
    caption->addWidget(line);
    column->addLayout(caption);
    column->addStretch(1);
    if (item.isVideo) {
        media_->setCursor(Qt::PointingHandCursor);
        badge_ = new PlayBadge(media_);
        badge_->setGeometry(QRect(QPoint(0, 0), kMediaSize));
        badge_->raise();
    }
}

QString ScreenshotPreview::captionLine() const {
    return formatDate(item_.date) + QStringLiteral("   ") + formatByteCount(std::max<qint64>(0, item_.size));
}

// In the preview's own coordinates, since media_ is its direct child.
QRect ScreenshotPreview::mediaRect() const { return media_->geometry(); }

void ScreenshotPreview::playVideo() {
    if (!item_.isVideo || player_)
        return;
    player_ = new ui::results::PreviewPane(item_.path(), kMediaSize, media_);
    player_->setGeometry(QRect(QPoint(0, 0), kMediaSize));
    picture_->hide();
    if (badge_)
        badge_->hide();
    player_->show();
    // The guarded pointer turns null if the pane is destroyed, so a late call of start does
    // nothing.
    const QPointer<ui::results::PreviewPane> pane(player_);
    auto start = [pane] {
        if (pane && pane->kind() == ui::results::PreviewPane::Kind::video)
            pane->play();
    };
    // A pane that is already loaded has no loaded signal left to wait for, so it is started
    // directly.
    if (player_->isLoaded())
        start();
    else
        connect(player_, &ui::results::PreviewPane::loaded, this, start);
    update();
}

void ScreenshotPreview::mousePressEvent(QMouseEvent* event) {
    // Event position and geometry share the preview's coordinates, so no mapping is needed.
    if (item_.isVideo && !player_ && media_->geometry().contains(event->position().toPoint())) {
        playVideo();
        return;
    }
    QWidget::mousePressEvent(event);
}

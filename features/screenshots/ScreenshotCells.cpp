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

constexpr int kPad = 8;         // inside a cell
constexpr int kSpacing = 8;     // between the thumbnail and the caption
constexpr int kLineGap = 4;

QFont bodyFont(const QWidget* w) { return ui::kitFont(w); }
QFont footnoteFont(const QWidget* w) { return ui::scaledFont(w, 10); }

void drawLine(QPainter* p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
              Qt::TextElideMode elide = Qt::ElideRight) {
    p->setFont(font);
    p->setPen(color);
    const QString shown = QFontMetrics(font).elidedText(text, elide, int(rect.width()));
    p->drawText(rect, Qt::AlignCenter, shown);
}

}  // namespace

// ---- the cell delegate -------------------------------------------------------------

class ScreenshotCellDelegate final : public QStyledItemDelegate {
public:
    explicit ScreenshotCellDelegate(ScreenshotGridView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(ScreenshotGridView::columnWidth(view_->viewport()->width()), view_->cellHeight());
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ui::results::ResultsListModel* model = view_->resultsModel();
        if (!model)
            return;
        const ResultRow row = model->rowAt(index.row());
        const ui::KitTheme theme = ui::KitTheme::of(option.palette);
        const QRectF cell = option.rect;
        const bool hovered = view_->hoveredRow_ == index.row();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        HoverHighlight{row.active, row.checked, 10}.paint(p, cell, theme, hovered);

        const QRectF thumb = thumbRect(cell);
        const QImage image = view_->thumbnails_->imageFor(row.key, row.path);
        if (!image.isNull())
            ThumbnailView::paint(*p, thumb, image, ThumbnailView::Mode::fit, 8);

        const QRectF box = checkboxRect(cell);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(255, 255, 255, 204));
        p->drawPath(ui::roundedRect(box.adjusted(-4, -4, 4, 4), 6));
        CustomCheckbox::paint(p, box, row.checked, false, 4, false, theme);

        const QFont body = bodyFont(view_);
        const QFont foot = footnoteFont(view_);
        const qreal nameH = QFontMetrics(body).height();
        const qreal footH = QFontMetrics(foot).height();
        const qreal top = thumb.bottom() + kSpacing;
        const QRectF inner = cell.adjusted(kPad, 0, -kPad, 0);
        drawLine(p, QRectF(inner.left(), top, inner.width(), nameH), row.name, body, theme.primary);
        const QRectF reveal = revealRect(cell);
        const QRectF texts(inner.left() + reveal.width(), top + nameH + kLineGap, inner.width() - 2 * reveal.width(),
                           footH);
        drawLine(p, texts, row.dateText, foot, theme.secondary);
        drawLine(p, texts.translated(0, footH + 2), row.sizeText, foot, theme.secondary);
        // The reveal button keeps its place and shows only under the pointer.
        if (hovered) {
            if (view_->hoveringReveal_) {
                p->setPen(Qt::NoPen);
                p->setBrush(ui::withOpacity(theme.secondary, 0.12));
                p->drawPath(ui::roundedRect(reveal, 5));
            }
            ui::Symbols::paint(p, QStringLiteral("magnifyingglass"), reveal.adjusted(3, 3, -3, -3), theme.secondary);
        }
        p->restore();
    }

    QRectF thumbRect(const QRectF& cell) const {
        const QSize t = ScreenshotGridView::thumbSize;
        return QRectF(cell.center().x() - t.width() / 2.0, cell.top() + kPad, t.width(), t.height());
    }
    QRectF checkboxRect(const QRectF& cell) const { return QRectF(cell.left() + kPad + 4, cell.top() + kPad + 4, 18, 18); }
    QRectF revealRect(const QRectF& cell) const {
        const qreal nameH = QFontMetrics(bodyFont(view_)).height();
        const qreal footH = QFontMetrics(footnoteFont(view_)).height();
        const qreal side = std::max<qreal>(18, nameH + 2);
        const qreal linesTop = thumbRect(cell).bottom() + kSpacing + nameH + kLineGap;
        const qreal centre = linesTop + (2 * footH + 2) / 2;
        return QRectF(cell.right() - kPad - side, centre - side / 2, side, side);
    }

private:
    ScreenshotGridView* view_;
};

// ---- the grid -----------------------------------------------------------------------

ScreenshotGridView::ScreenshotGridView(QWidget* parent) : QListView(parent) {
    thumbnails_ = new ThumbnailRowLoader(QSizeF(thumbSize), nullptr, this);
    connect(thumbnails_, &ThumbnailRowLoader::rowChanged, this, [this](const QString& key) {
        if (!model_)
            return;
        const int row = model_->indexOfKey(key);
        if (row >= 0)
            viewport()->update(visualRect(model_->index(row)));
    });
    setItemDelegate(new ScreenshotCellDelegate(this));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setViewportMargins(margin - gap / 2, margin - gap / 2, margin - gap / 2, margin - gap / 2);
    setBackgroundRole(QPalette::Window);
    viewport()->setBackgroundRole(QPalette::Window);
}

ScreenshotGridView::~ScreenshotGridView() = default;

void ScreenshotGridView::setResultsModel(ui::results::ResultsListModel* model) {
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    setModel(model);
    if (model)
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            appeared_.clear();
            hoveredRow_ = -1;
            viewport()->update();
        });
}

int ScreenshotGridView::columnWidth(int viewportWidth) {
    // The viewport holds the columns and a half gap on each side of each.
    const int usable = std::max(0, viewportWidth);
    const int columns = std::max(1, usable / (minColumn + gap));
    return std::clamp(usable / columns - gap, minColumn, maxColumn);
}

int ScreenshotGridView::cellHeight() const {
    const int nameH = QFontMetrics(bodyFont(this)).height();
    const int footH = QFontMetrics(footnoteFont(this)).height();
    return kPad + thumbSize.height() + kSpacing + nameH + kLineGap + 2 * footH + 2 + kPad;
}

void ScreenshotGridView::updateGrid() {
    setGridSize(QSize(columnWidth(viewport()->width()) + gap, cellHeight() + gap));
}

void ScreenshotGridView::resizeEvent(QResizeEvent* event) {
    updateGrid();
    QListView::resizeEvent(event);
}

QRect ScreenshotGridView::cellRect(int row) const {
    if (!model_ || row < 0 || row >= model_->rowCount())
        return {};
    const QRect slot = visualRect(model_->index(row));
    // The slot is the grid's; the cell is its item size, centred in it.
    const QSize item(columnWidth(viewport()->width()), cellHeight());
    return QRect(slot.center().x() - item.width() / 2 + 1, slot.center().y() - item.height() / 2 + 1, item.width(),
                 item.height());
}

QRect ScreenshotGridView::checkboxRect(int row) const {
    const QRect cell = cellRect(row);
    if (cell.isNull())
        return {};
    return static_cast<ScreenshotCellDelegate*>(itemDelegate())->checkboxRect(cell).toAlignedRect();
}

QRect ScreenshotGridView::revealRect(int row) const {
    const QRect cell = cellRect(row);
    if (cell.isNull())
        return {};
    return static_cast<ScreenshotCellDelegate*>(itemDelegate())->revealRect(cell).toAlignedRect();
}

QRect ScreenshotGridView::thumbnailRect(int row) const {
    const QRect cell = cellRect(row);
    if (cell.isNull())
        return {};
    return static_cast<ScreenshotCellDelegate*>(itemDelegate())->thumbRect(cell).toAlignedRect();
}

void ScreenshotGridView::scrollToKey(const QString& key) {
    if (!model_)
        return;
    const int row = model_->indexOfKey(key);
    if (row >= 0)
        scrollTo(model_->index(row), QAbstractItemView::EnsureVisible);
}

void ScreenshotGridView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // Reported on a later turn: the receiver may change the model.
    platform::MainThread::post(this, [this] {
        if (!model_ || !isVisible())
            return;
        QStringList appeared;
        const QRect area = viewport()->rect();
        for (int r = 0; r < model_->rowCount(); ++r) {
            if (!visualRect(model_->index(r)).intersects(area))
                continue;
            const QString key = model_->rowAt(r).key;
            if (!appeared_.contains(key)) {
                appeared_.insert(key);
                appeared.append(key);
            }
        }
        if (!appeared.isEmpty())
            emit rowsAppeared(appeared);
    });
}

void ScreenshotGridView::setHovered(int row, bool overReveal) {
    if (row == hoveredRow_ && overReveal == hoveringReveal_)
        return;
    const int old = hoveredRow_;
    hoveredRow_ = row;
    hoveringReveal_ = overReveal;
    if (old >= 0)
        viewport()->update(cellRect(old));
    if (row >= 0)
        viewport()->update(cellRect(row));
}

void ScreenshotGridView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    const int row = index.isValid() && cellRect(index.row()).contains(pos) ? index.row() : -1;
    setHovered(row, row >= 0 && revealRect(row).contains(pos));
}

void ScreenshotGridView::leaveEvent(QEvent* event) {
    setHovered(-1, false);
    QListView::leaveEvent(event);
}

void ScreenshotGridView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    pressedRow_ = index.isValid() && cellRect(index.row()).contains(pos) ? index.row() : -1;
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void ScreenshotGridView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = pressedRow_;
    pressedRow_ = -1;
    if (!model_ || row < 0 || !cellRect(row).contains(pos) || event->button() != Qt::LeftButton)
        return;
    const ResultRow r = model_->rowAt(row);
    if (checkboxRect(row).adjusted(-4, -4, 4, 4).contains(pos)) {
        emit checkToggled(row, r.key, CustomCheckbox::nextValue(r.checked, false));
        return;
    }
    if (hoveredRow_ == row && revealRect(row).contains(pos)) {
        platform::Workspace::shared().revealInFileManager(r.path);
        emit revealed(r.path);
        return;
    }
    emit cellClicked(row, r.key);
}

void ScreenshotGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    // No double-click action: the second press counts as a press.
    mousePressEvent(event);
}

void ScreenshotGridView::keyPressEvent(QKeyEvent* event) {
    if (arrowKeys_) {
        switch (event->key()) {
        case Qt::Key_Up: emit upPressed(); return;
        case Qt::Key_Down: emit downPressed(); return;
        case Qt::Key_Space: emit togglePressed(); return;
        default: break;
        }
    }
    event->ignore();
}

// ---- the preview -------------------------------------------------------------------------

namespace {
constexpr QSize kPreviewSize{560, 420};
constexpr QSize kMediaSize{520, 340};

// The play symbol over a recording's poster.
class PlayBadge final : public QWidget {
public:
    explicit PlayBadge(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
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
    setFixedSize(kPreviewSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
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
    const QPointer<ui::results::PreviewPane> pane(player_);
    auto start = [pane] {
        if (pane && pane->kind() == ui::results::PreviewPane::Kind::video)
            pane->play();
    };
    if (player_->isLoaded())
        start();
    else
        connect(player_, &ui::results::PreviewPane::loaded, this, start);
    update();
}

void ScreenshotPreview::mousePressEvent(QMouseEvent* event) {
    if (item_.isVideo && !player_ && media_->geometry().contains(event->position().toPoint())) {
        playVideo();
        return;
    }
    QWidget::mousePressEvent(event);
}

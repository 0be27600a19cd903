/*
 * Draws the startup card's block chart, the icon of an entry and the placeholder of an empty list.
 * The chart's state is litSteps_ and showText_: play resets them and starts the timer, step
 * advances them, and paintEvent derives every cell's colour from them through stepIndex. Showing
 * the widget or changing the replay token starts the run again.
 */
#include "features/startup/StartupDecorations.h"
#include "ui/Announce.h"

#include "ui/FileIcons.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/Symbols.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

StartupScanDecoration::StartupScanDecoration(qint64 total, int replayToken, QList<int> colHeights, qreal gap,
                                             qreal corner, QWidget* parent)
    : QWidget(parent), total_(total), replayToken_(replayToken), colHeights_(std::move(colHeights)), gap_(gap),
      corner_(corner), timer_(new QTimer(this)) {
    setFixedSize(kWidth, kHeight);
    // Mouse events pass through to the widget underneath, so the chart does not get in the way of
    // the card's own pointer handling.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(60);
    connect(timer_, &QTimer::timeout, this, &StartupScanDecoration::step);
}

// Changes the number in the caption without restarting the animation.
void StartupScanDecoration::setTotal(qint64 total) {
    total_ = total;
    update();
}

void StartupScanDecoration::setReplayToken(int token) {
    if (token == replayToken_)
        return;
    replayToken_ = token;
    play();
}

void StartupScanDecoration::play() {
    litSteps_ = 0;
    showText_ = false;
    // update() only schedules a paint, so the values that the early returns below still set are
    // the ones that get drawn.
    update();
    // With no cell at all there is nothing to light: the caption comes at once.
    if (std::accumulate(colHeights_.begin(), colHeights_.end(), 0) <= 0) {
        timer_->stop();
        showText_ = true;
        return;
    }
    // Without animations every cell is lit and the caption shown at once.
    if (!ui::animationsEnabled()) {
        timer_->stop();
        litSteps_ = std::accumulate(colHeights_.begin(), colHeights_.end(), 0);
        showText_ = true;
        return;
    }
    timer_->start();
    // Lights the first cell at once instead of after one interval. With heights {2, 3} the five
    // cells light at about 0, 60, 120, 180 and 240 ms, and the caption follows at 300 ms.
    step();
}

void StartupScanDecoration::step() {
    const int cells = std::accumulate(colHeights_.begin(), colHeights_.end(), 0);
    if (litSteps_ < cells) {
        ++litSteps_;
    } else {
        timer_->stop();
        showText_ = true;
    }
    update();
}

QString StartupScanDecoration::caption(qint64 total) {
    return QStringLiteral("%1 startup").arg(total) + (total == 1 ? QString() : QStringLiteral("s"));
}

// With heights {2, 3, 1}, the cell in column 1, row 2 has index 2 + 2 = 4 and the one in column 2,
// row 0 has index 5. Indexes therefore run from 0 without gaps, up each column and then on to the
// next.
int StartupScanDecoration::stepIndex(const QList<int>& heights, int column, int row) {
    int before = 0;
    for (int c = 0; c < column && c < heights.size(); ++c)
        before += heights[c];
    return before + row;
}

QRectF StartupScanDecoration::cellRect(const QList<int>& heights, QSizeF size, qreal gap, int column, int row) {
    const int n = int(heights.size());
    // The tallest column sets the cell height. The minimum of 1 keeps the division below valid
    // when there are no columns or all heights are zero.
    const int m = heights.isEmpty() ? 1 : std::max(1, *std::max_element(heights.begin(), heights.end()));
    const qreal w = n > 0 ? (size.width() - (n - 1) * gap) / n : size.width();
    const qreal h = (size.height() - (m - 1) * gap) / m;
    const qreal x = (w + gap) * column;
    // Y grows downwards, so rows are measured from the bottom edge. In a 220 by 60 frame with gap
    // 3 and heights {2, 3}, h is (60 - 6) / 3 = 18: row 0 starts at y = 42 and row 2 at y = 0.
    const qreal y = size.height() - (row + 1) * h - row * gap;
    return {x, y, w, h};
}

void StartupScanDecoration::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    const ui::KitTheme theme = ui::KitTheme::of(this);
    for (int c = 0; c < colHeights_.size(); ++c) {
        for (int r = 0; r < colHeights_[c]; ++r) {
            const bool lit = stepIndex(colHeights_, c, r) < litSteps_;
            // The second row from the bottom is drawn at twice the opacity of the others, lit or
            // not.
            const qreal opacity = lit ? (r == 1 ? 0.08 : 0.04) : (r == 1 ? 0.02 : 0.01);
            const QColor base = lit ? theme.accent : theme.secondary;
            p.fillPath(ui::roundedRect(cellRect(colHeights_, size(), gap_, c, r), corner_),
                       ui::withOpacity(base, opacity));
        }
    }
    if (showText_) {
        p.setFont(ui::systemFont(11, QFont::Medium));
        p.setPen(ui::withOpacity(theme.secondary, 0.75));
        p.drawText(rect(), Qt::AlignCenter, caption(total_));
    }
}

void StartupScanDecoration::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    play();
}

StartupAppIconView::StartupAppIconView(std::optional<QString> path, int size, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), size_(size) {
    setFixedSize(size, size);
}

void StartupAppIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, size_, size_);
    // The clip is set before either drawing, so file icons and the fallback symbol get the same
    // rounded corners.
    p.setClipPath(ui::roundedRect(square, 4));
    if (path_) {
        ui::workspaceIcon(*path_).paint(&p, rect(), Qt::AlignCenter);
        return;
    }
    ui::Symbols::paint(&p, QStringLiteral("app"), square, ui::KitTheme::of(this).secondary);
}

void addStartupEmptyPlaceholder(QVBoxLayout* column, const QString& message) {
    // The new widgets are children of the layout's widget, which deletes them along with itself.
    QWidget* parent = column->parentWidget();
    auto* symbol = new ui::SymbolView(QStringLiteral("tray"), 28, parent);
    auto* text = new QLabel(message, parent);
    text->setObjectName(QStringLiteral("emptyMessage"));
    text->setAlignment(Qt::AlignCenter);
    ui::setSecondaryText(text);
    ui::makeStatusLine(text);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
}

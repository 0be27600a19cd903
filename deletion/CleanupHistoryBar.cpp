/*
 * Draws a one-line label about the last cleanup and the popover it opens, both fed by one
 * DeletionHistoryVM that they hold by reference and that must outlive them. Showing the label asks
 * the view model to reload; its signals then repaint the label and make an open popover build its
 * content anew. The popover makes one row widget per record, and a row creates its file list only
 * when it is expanded, so a long history costs little until someone looks into a run. The text
 * functions take records and totals as arguments and touch no widget.
 */
#include "deletion/CleanupHistoryBar.h"

#include "deletion/DeletionHistoryVM.h"
#include "ui/FocusRing.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kPopoverWidth = 680;
// Both the preferred and the greatest height of the popover; between this and the least height its
// list of runs takes up the difference.
constexpr int kPopoverHeight = 520;
// The title, the totals and about two runs.
constexpr int kPopoverLeastHeight = 220;

QFont captionFont(const QWidget* w) { return ui::scaledFont(w, 10); }

QLabel* label(const QString& text, const QFont& font, bool secondary, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    if (secondary) {
        // Only WindowText changes in the copied palette, so the label's other colours still follow
        // its parent.
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
        l->setPalette(pal);
    }
    return l;
}

// The done files of a run, one per line: the path, truncated in the middle,
// and its size. Only the lines in view are painted, so a run of many
// thousand files opens at once.
class DoneFilesList final : public QWidget {
public:
    DoneFilesList(QList<QPair<FileURL, qint64>> files, QWidget* parent) : QWidget(parent), files_(std::move(files)) {
        // The font comes first: lineHeight() measures it, and the fixed height below must agree
        // with the lines that paintEvent draws.
        setFont(ui::scaledFont(this, 10));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Every line has the same height, so the whole list is sized without measuring a single
        // path. No files gives a height of 0.
        setFixedHeight(lineHeight() * static_cast<int>(files_.size()));
    }
    QSize sizeHint() const override { return QSize(200, lineHeight() * static_cast<int>(files_.size())); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        const ui::KitTheme theme = ui::KitTheme::of(this);
        const QFontMetrics fm(font());
        const int h = lineHeight();
        const int first = std::max(0, event->rect().top() / h);
        const int last = std::min(static_cast<int>(files_.size()) - 1, event->rect().bottom() / h);
        for (int i = first; i <= last; ++i) {
            // The 4 pixels left out are the gap that lineHeight() adds, so neighbouring lines do
            // not touch.
            const QRect line(0, i * h, width(), h - 4);
            const QString size = formatByteCount(files_.at(i).second);
            const int sizeWidth = fm.horizontalAdvance(size);
            p.setPen(theme.secondary);
            p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, size);
            p.setPen(theme.primary);
            // The size is drawn whole and the path gets what is left, less a gap of 6. A size 40
            // wide on a 300 wide line leaves 254 for the path.
            const QRect pathRect = line.adjusted(0, 0, -(sizeWidth + 6), 0);
            p.drawText(pathRect, Qt::AlignLeft | Qt::AlignVCenter,
                       pathForRow(files_.at(i).first.displayPath(), fm, pathRect.width()));
        }
    }

private:
    int lineHeight() const { return QFontMetrics(font()).height() + 4; }
    QList<QPair<FileURL, qint64>> files_;
};

}  // namespace

// --- bar -----------------------------------------------------------------

CleanupHistoryBar::CleanupHistoryBar(DeletionHistoryVM& vm, QWidget* parent) : QAbstractButton(parent), vm_(vm) {
    setFont(captionFont(this));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The text depends on the records and its width feeds sizeHint(), so the layout has to ask
    // again, not only repaint.
    connect(&vm_, &DeletionHistoryVM::recordsChanged, this, [this] {
        updateGeometry();
        update();
    });
    connect(&vm_, &DeletionHistoryVM::statsChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, &CleanupHistoryBar::openPopover);
    setAccessibleName(tr("Cleanup History"));
}

QString CleanupHistoryBar::barText(const QList<DeletionHistoryRecord>& records, const DeletionAggregateStats& stats) {
    // This check also guards front() below, which needs at least one record.
    if (records.isEmpty())
        return QStringLiteral("No cleanup history");
    // The newest run is the first of the list: the store puts each new run at the front.
    const DeletionHistoryRecord& last = records.front();
    // A move to the Trash freed nothing yet: it is told as a move.
    QString text = QStringLiteral("Last cleanup: ") + formatDateTime(last.createdDate()) + QStringLiteral(", ") +
                   formatByteCount(last.totalDoneBytes) +
                   (last.permanentlyDelete ? QStringLiteral(" freed") : QStringLiteral(" moved to the Trash"));
    // With a single run the total would add little to the figure just named, so it is told from
    // the second run on.
    if (records.size() >= 2)
        text += QStringLiteral(" ( ") + formatByteCount(stats.allTimeDoneBytes) + QStringLiteral(" total )");
    return text;
}

QString CleanupHistoryBar::text() const { return barText(vm_.records(), vm_.stats()); }

QSize CleanupHistoryBar::sizeHint() const {
    const QFontMetrics fm(font());
    const int symbol = fm.height();
    // From left to right: margin 8, symbol, gap 6, text, margin 8. The symbol counts here with the
    // full font height while paintEvent draws it at 0.85 of that, so at a height of 20 the text
    // has 3 pixels to spare and rounding does not elide it.
    return QSize(8 + symbol + 6 + fm.horizontalAdvance(text()) + 8, 4 + std::max(symbol, fm.height()) + 4);
}

QSize CleanupHistoryBar::minimumSizeHint() const {
    const QFontMetrics fm(font());
    // Room for the symbol and the start of the text only; in a narrow layout paintEvent elides the
    // rest. The height is not allowed to shrink.
    return QSize(8 + fm.height() + 6 + fm.horizontalAdvance(QStringLiteral("Last cleanup…")) + 8, sizeHint().height());
}

void CleanupHistoryBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    p.fillPath(ui::roundedRect(QRectF(rect()), 8), ui::withOpacity(theme.secondary, hovered_ ? 0.18 : 0.12));
    const QFontMetrics fm(font());
    // These margins and the gap of 6 below repeat the numbers in sizeHint(); change them together,
    // or the text is cut or sits loosely.
    const QRectF content = QRectF(rect()).adjusted(8, 4, -8, -4);
    const qreal symbol = fm.height() * 0.85;
    const QRectF symbolRect(content.left(), content.center().y() - symbol / 2, symbol, symbol);
    ui::Symbols::paint(&p, QStringLiteral("clock.arrow.circlepath"), symbolRect, theme.secondary);
    const QRectF textRect = content.adjusted(symbol + 6, 0, 0, 0);
    p.setPen(theme.secondary);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(text(), Qt::ElideRight, int(textRect.width())));
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, QRectF(rect()), 8, theme);
}

void CleanupHistoryBar::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // Runs recorded while the bar was hidden appear this way. The new text arrives through the
    // view model's signals, not from this call's return.
    vm_.reload();
}

void CleanupHistoryBar::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    update();
}

void CleanupHistoryBar::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

void CleanupHistoryBar::openPopover() {
    // One popover at a time. The pointer is a QPointer, so it turns null by itself once the closed
    // popover is deleted, and the next click builds a fresh one.
    if (popover_)
        return;
    auto* content = new CleanupHistoryPopover(vm_);
    popover_ = new ui::Popover(content, ui::Popover::ArrowEdge::None, this);
    // Deferred, because the popover is still running its own code while it emits this signal.
    connect(popover_, &ui::Popover::closed, popover_, &QObject::deleteLater);
    popover_->showFor(this);
}

// --- popover -------------------------------------------------------------

CleanupHistoryPopover::CleanupHistoryPopover(DeletionHistoryVM& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setAccessibleName(tr("Cleanup History"));
    setFixedWidth(kPopoverWidth);
    setMinimumHeight(kPopoverLeastHeight);
    setMaximumHeight(kPopoverHeight);
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(0, 0, 0, 0);
    // A reload while the popover is open shows at once. A reload publishes
    // the totals after the runs, so one rebuild on the totals covers both.
    connect(&vm_, &DeletionHistoryVM::statsChanged, this, &CleanupHistoryPopover::rebuild);
    // The first fill, from what the view model holds already; the connection above covers only
    // later reloads.
    rebuild();
}

QSize CleanupHistoryPopover::sizeHint() const { return QSize(kPopoverWidth, kPopoverHeight); }

QString CleanupHistoryPopover::totalsText(const DeletionAggregateStats& s) {
    // What went to the Trash is told apart: it is freed when the Trash is
    // emptied, and counted then.
    const QString moved = s.allTimeMovedBytes > 0
                              ? QStringLiteral(" (") + formatByteCount(s.allTimeMovedBytes) +
                                    QStringLiteral(" more moved to the Trash)")
                              : QString();
    // Three spans in one sentence. With 12 runs in all, 3 of them this year and 1 this month, it
    // reads "12 cleanups, total cleaned …, 3 cleanups this year (…), 1 cleanups this month (…)".
    return QString::number(s.allTimeOperations) + QStringLiteral(" cleanups, total cleaned ") +
           formatByteCount(s.allTimeDoneBytes) + moved + QStringLiteral(", ") + QString::number(s.ytdOperations) +
           QStringLiteral(" cleanups this year (") + formatByteCount(s.ytdDoneBytes) + QStringLiteral("), ") +
           QString::number(s.mtdOperations) + QStringLiteral(" cleanups this month (") +
           formatByteCount(s.mtdDoneBytes) + QStringLiteral(")");
}

QList<DeletionHistoryRow*> CleanupHistoryPopover::rows() const {
    // There is no content yet during the first rebuild, which then finds no expanded rows.
    return content_ ? content_->findChildren<DeletionHistoryRow*>() : QList<DeletionHistoryRow*>();
}

void CleanupHistoryPopover::rebuild() {
    // Expanded rows stay expanded across a reload.
    QSet<QUuid> expanded;
    // This has to be read before the content is replaced: the expanded state lives only in the old
    // row widgets. The record's id links an old row to its successor, as positions shift when a
    // new run is put in front.
    for (DeletionHistoryRow* row : rows()) {
        if (row->isExpanded())
            expanded.insert(row->property("recordID").toUuid());
    }
    // The old tree, rows included, goes away when control returns to the event loop. content_
    // points to the new tree from here on, so rows() no longer reports the old ones.
    if (content_)
        content_->deleteLater();
    content_ = new QWidget(this);
    body_->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    titleRow->addStretch();
    titleRow->addWidget(label(tr("Cleanup History"), ui::kitFont(this, 0, QFont::DemiBold), false, content_));
    titleRow->addStretch();
    column->addLayout(titleRow);

    const QList<DeletionHistoryRecord>& records = vm_.records();
    if (!records.isEmpty()) {
        // Wider than the popover at a large font: it wraps, never cut.
        QLabel* totals = label(totalsText(vm_.stats()), captionFont(this), true, content_);
        totals->setWordWrap(true);
        totals->setAlignment(Qt::AlignHCenter);
        column->addWidget(totals);
    }
    auto* divider = new QVBoxLayout;
    divider->setContentsMargins(0, 4, 0, 4);
    divider->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, content_));
    column->addLayout(divider);

    // The empty message takes the place of the scroll area: stretches above and below centre it,
    // and nothing after this branch applies.
    if (records.isEmpty()) {
        auto* empty = new QVBoxLayout;
        empty->setSpacing(8);
        empty->addStretch();
        auto* none = label(tr("No cleanup history"), ui::scaledFont(this, 11), true, content_);
        none->setAlignment(Qt::AlignHCenter);
        empty->addWidget(none);
        auto* hint = label(tr("Your cleanup activity will appear here"), captionFont(this), true, content_);
        hint->setAlignment(Qt::AlignHCenter);
        hint->setWordWrap(true);
        empty->addWidget(hint);
        empty->addStretch();
        column->addLayout(empty, 1);
        return;
    }

    auto* scroll = new QScrollArea(content_);
    scroll->setFrameShape(QFrame::NoFrame);
    // Its rows are the stops, not the unnamed area round them.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The list follows the viewport's width. With the horizontal bar off, a wider list would have
    // a part that cannot be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent; setWidget() below hands it to the scroll area, which then owns it and
    // its rows.
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* rowsColumn = new QVBoxLayout(list);
    rowsColumn->setContentsMargins(0, 4, 0, 4);
    rowsColumn->setSpacing(8);
    for (const DeletionHistoryRecord& record : records) {
        auto* row = new DeletionHistoryRow(record, list);
        // rebuild() reads this back to find the same run again after a reload.
        row->setProperty("recordID", record.id);
        if (expanded.contains(record.id))
            row->setExpanded(true);
        rowsColumn->addWidget(row);
    }
    // Takes the spare height, so that a few runs stay at the top instead of spreading out.
    rowsColumn->addStretch();
    scroll->setWidget(list);
    list->setAutoFillBackground(false);  // setWidget turned it on: the rows sit on the popover
    column->addWidget(scroll, 1);
}

// --- row -----------------------------------------------------------------

DeletionHistoryRow::DeletionHistoryRow(const DeletionHistoryRecord& record, QWidget* parent)
    : QWidget(parent), record_(record) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(8, 6, 8, 6);
    column_->setSpacing(6);

    const QFont subheadline = ui::scaledFont(this, 11);
    auto* top = new QHBoxLayout;
    top->addWidget(label(record.module.title(), ui::scaledFont(this, 11, QFont::DemiBold), false, this),
                   0, Qt::AlignBaseline);
    top->addStretch();
    // A permanent deletion shows the bare size; a move says so, because its space is not free yet.
    top->addWidget(label(record.permanentlyDelete ? formatByteCount(record.totalDoneBytes)
                                                  : tr("%1 moved").arg(formatByteCount(record.totalDoneBytes)),
                         subheadline, false, this),
                   0, Qt::AlignBaseline);
    column_->addLayout(top);

    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    const QString summary =
        (record.permanentlyDelete ? tr("%1 items removed, %2") : tr("%1 items moved to the Trash, %2"))
            .arg(record.doneFiles.size())
            .arg(formatDateTime(record.createdDate()));
    second->addWidget(label(summary, captionFont(this), true, this));
    second->addStretch();
    auto* toggle = new QPushButton(this);
    toggle->setFlat(true);
    toggle->setFont(captionFont(this));
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
    toggle_ = toggle;
    // A click only flips the state; setExpanded() does the rest, as it does when rebuild() reopens
    // a row.
    connect(toggle, &QPushButton::clicked, this, [this] { setExpanded(!expanded_); });
    second->addWidget(toggle);
    column_->addLayout(second);
    // Set once toggle_ is assigned. A new row is collapsed, so it starts as "Show details".
    toggle_->setText(detailsButtonText());
}

QString DeletionHistoryRow::detailsButtonText() const { return expanded_ ? tr("Hide details") : tr("Show details"); }

QList<QPair<FileURL, qint64>> DeletionHistoryRow::sortedDoneFiles(const DeletionHistoryRecord& record) {
    QList<QPair<FileURL, qint64>> files;
    for (auto it = record.doneFiles.cbegin(); it != record.doneFiles.cend(); ++it)
        files.append({it.key(), it.value()});
    // Runs of equal size keep the order of the map: sizes 5, 9, 5 become 9, 5, 5 with the two
    // fives as they were.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return files;
}

void DeletionHistoryRow::setExpanded(bool expanded) {
    // Repeating the current state must do nothing: a second expansion would build another list and
    // lose the pointer to the first.
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    toggle_->setText(detailsButtonText());
    // The file lines exist only while the row is expanded.
    if (expanded_) {
        files_ = new QWidget(this);
        auto* inset = new QVBoxLayout(files_);
        inset->setContentsMargins(0, 4, 0, 0);
        // Sorting happens here, on expansion, so collapsed rows never pay for it.
        inset->addWidget(new DoneFilesList(sortedDoneFiles(record_), files_));
        column_->addWidget(files_);
    } else if (files_) {
        files_->deleteLater();
        // Cleared at once, as the widget itself is deleted later; the next expansion builds a new
        // one.
        files_ = nullptr;
    }
}

void DeletionHistoryRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A faint tint of the secondary colour, so the popover's own background shows through.
    p.fillPath(ui::roundedRect(QRectF(rect()), 10), ui::withOpacity(ui::KitTheme::of(this).secondary, 0.08));
}

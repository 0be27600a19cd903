/*
 * Shows a list of result rows drawn by hand, with a popover preview and a view for the empty case.
 * The model keeps only a row count and asks its source for a row each time one is needed. The
 * delegate works out one geometry per cell, which painting and mouse hit tests share. The view
 * turns presses and keys into signals and changes no row itself: the owner updates the source and
 * then tells the model to reset or refresh. After painting, the view reports newly visible keys on
 * a later turn.
 */
#include "ui/results/ResultsList.h"

#include "ui/Helpers.h"

#include "ui/Accessibility.h"
#include "ui/Announce.h"

#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "ui/Checkbox.h"
#include "ui/HoverButton.h"
#include "ui/InUseMark.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/PlainText.h"
#include "ui/StandardButtons.h"
#include "ui/Popover.h"
#include "ui/Symbols.h"
#include "ui/ThumbnailView.h"
#include "ui/results/PreviewPane.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace ui::results {

namespace {

// Row metrics, in device-independent pixels.
constexpr int kOuterV = 6;        // around the row
constexpr int kCheckLeading = 12;
constexpr int kCheckSide = 18;
constexpr int kCheckGap = 8;      // between the box and the content
constexpr int kTrailing = 12;     // after the content
constexpr int kInnerH = 8;        // inside the highlight
constexpr int kInnerV = 6;
constexpr int kColumnGap = 12;
constexpr int kLineGap = 4;
constexpr int kRevealGap = 6;
constexpr int kBadgeGap = 6;     // between the name and a badge, and between badges
constexpr int kBadgePadH = 6;    // inside a framed badge
// Rows kept by the thumbnail loader beyond the ones on screen.
constexpr int kThumbnailRowsKept = 256;
// Cut texts remembered per column before the memory starts over.
constexpr qsizetype kElidedTextsKept = 4096;

QFont bodyFont(const QWidget* w) { return ui::kitFont(w); }
QFont footnoteFont(const QWidget* w) { return ui::scaledFont(w, 10); }
QFont sizeFont(const QWidget* w, bool mono) {
    if (!mono)
        return bodyFont(w);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed font keeps its family but takes its size from the kit's scale, so it follows the
    // widget's text size.
    f.setPointSizeF(ui::scaledFont(w, 12).pointSizeF());
    return f;
}

// A subline that is a path shows the home as "~" (pathForRow); its search
// hits move with the text after the home, and a hit inside the home marks
// the "~". Any other subline stays as it is.
std::pair<QString, QList<std::pair<int, int>>> pathAsShown(const QString& text,
                                                           const QList<std::pair<int, int>>& hits) {
    if (!text.startsWith(QLatin1Char('/')))
        return {text, hits};
    QString shown = pathForRow(text);
    // For "/home/u/docs" shown as "~/docs" the lengths are 12 and 6, so delta is 6 and the home
    // ends at 7. A hit on "docs" at 8 moves to 2 and keeps its length of 4.
    const int delta = int(text.size() - shown.size());
    // Nothing was shortened, so the text and its hits still match as given.
    if (delta <= 0)
        return {text, hits};
    const int homeEnd = delta + 1;  // "~" stands for text[0, homeEnd)
    QList<std::pair<int, int>> moved;
    for (const auto& [start, length] : hits) {
        const int end = start + length;
        if (end <= homeEnd) {
            moved.append({0, 1});
            continue;
        }
        // A hit that starts in the home and runs past it begins at the "~". In the same example
        // "u/d", from 6 to 9, becomes start 0 and length 9 - 6 - 0 = 3, which is "~/d".
        const int from = start < homeEnd ? 0 : start - delta;
        moved.append({from, end - delta - from});
    }
    return {std::move(shown), std::move(moved)};
}

// One line with its search hits semibold in the hit colour, cut with the
// ellipsis (at the end or in the middle) when it does not fit; hits keep
// their characters on both sides of the cut.
void drawHighlightedLine(QPainter* p, const QRectF& rect, const QString& given, const QList<std::pair<int, int>>& hits,
                         const QFont& font, const QColor& colour, const QColor& hitColour, Qt::TextElideMode mode) {
    // A name may hold line breaks: they show as spaces (hits keep their places).
    const QString text = singleLine(given);
    const int width = std::max(0, int(rect.width()));
    if (hits.isEmpty()) {
        p->setFont(font);
        p->setPen(colour);
        p->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(text, mode, width));
        return;
    }
    QFont hitFont = font;
    hitFont.setWeight(QFont::DemiBold);
    // One flag per character, so overlapping hits merge and a hit reaching outside the text is
    // clipped to it.
    std::vector<bool> isHit(text.size(), false);
    for (const auto& [start, length] : hits)
        for (int i = std::max(0, start); i < std::min<int>(text.size(), start + length); ++i)
            isHit[i] = true;
    // The shown characters as indices into text; -1 is the ellipsis.
    const QChar ellipsis(0x2026);
    // The runs of equal look, in order.
    auto runsOf = [&](const std::vector<int>& idx) {
        // Neighbouring characters of equal look are joined and handled as one string. The
        // ellipsis, index -1, is not a hit and takes the plain font.
        std::vector<std::pair<QString, bool>> runs;
        for (int i : idx) {
            const bool hit = i >= 0 && isHit[i];
            if (runs.empty() || runs.back().second != hit)
                runs.emplace_back(QString(), hit);
            runs.back().first += i >= 0 ? text.at(i) : ellipsis;
        }
        return runs;
    };
    // Measured in the same runs and fonts as drawn below, because semibold text is wider than
    // plain.
    auto measure = [&](const std::vector<int>& idx) {
        qreal w = 0;
        for (const auto& [run, hit] : runsOf(idx))
            w += QFontMetricsF(hit ? hitFont : font).horizontalAdvance(run);
        return w;
    };
    std::vector<int> shown;
    for (int i = 0; i < text.size(); ++i)
        shown.push_back(i);
    if (measure(shown) > width) {
        // Keep as many characters as fit, from the end(s) the mode keeps.
        int lo = 0, hi = int(text.size());
        // The ellipsis alone is the fallback when not even one character fits beside it.
        std::vector<int> best{-1};
        // A binary search for the largest number of kept characters, so a long text is measured a
        // few times rather than once per character.
        while (lo <= hi) {
            const int keep = (lo + hi) / 2;
            std::vector<int> candidate;
            // In middle mode the head gets the odd character: 5 kept ones split into 3 and 2. In
            // the other modes the whole share goes to the head, so the cut falls at the end.
            const int head = mode == Qt::ElideMiddle ? (keep + 1) / 2 : keep;
            const int tail = keep - head;
            for (int i = 0; i < head; ++i)
                candidate.push_back(i);
            candidate.push_back(-1);
            for (int i = int(text.size()) - tail; i < text.size(); ++i)
                candidate.push_back(i);
            if (measure(candidate) <= width) {
                best = candidate;
                lo = keep + 1;
            } else {
                hi = keep - 1;
            }
        }
        shown = best;
    }
    qreal x = rect.left();
    for (const auto& [run, hit] : runsOf(shown)) {
        const QFont& f = hit ? hitFont : font;
        p->setFont(f);
        p->setPen(hit ? hitColour : colour);
        const qreal w = QFontMetricsF(f).horizontalAdvance(run);
        // The rectangle has one spare pixel against rounding, but x moves on by the exact advance,
        // so the runs join without a gap.
        p->drawText(QRectF(x, rect.top(), w + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, run);
        x += w;
    }
}

bool textInputHasFocus() {
    QWidget* f = QApplication::focusWidget();
    // qobject_cast gives null for a null widget, so no focus at all counts as no text input.
    return qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f);
}

}  // namespace

// ---- model ------------------------------------------------------------------

ResultsListModel::ResultsListModel(ResultsSource source, QObject* parent)
    : QAbstractListModel(parent), source_(std::move(source)) {
    // The count is a snapshot taken here and in reset(). A source that grows or shrinks is not
    // noticed until the model is told, which keeps rowCount() steady for the views.
    count_ = source_.count ? source_.count() : 0;
}

// A flat list: a row has no children.
int ResultsListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

// The row is fetched from the source on every call and not kept, so changed data shows on the next
// paint. A row outside the snapshot gives a default one.
ResultRow ResultsListModel::rowAt(int row) const {
    if (row < 0 || row >= count_ || !source_.row)
        return {};
    return source_.row(row);
}

int ResultsListModel::indexOfKey(const QString& key) const {
    // The source's own lookup is preferred; without one the rows are searched from the top,
    // building each until the key matches. A missing key gives -1 there.
    if (source_.indexOfKey)
        return source_.indexOfKey(key);
    for (int i = 0; i < count_; ++i)
        if (source_.row(i).key == key)
            return i;
    return -1;
}

// Meant to be applied once to a freshly built row: a second call would add another badge and
// another mark.
void markInUse(ResultRow& row, platform::FilesInUse::Use use) {
    if (use == platform::FilesInUse::Use::none)
        return;
    row.inUse = use;
    // Where the use refuses the choice, the row loses both its box and its tick, so it cannot stay
    // chosen unseen.
    if (platform::FilesInUse::refusesChoice(use)) {
        row.checkable = false;
        row.checked = false;
    }
    // data() finds the tooltip by this "inUse" id, so the two strings must stay the same.
    row.badges.append({QStringLiteral("inUse"), ui::inUseSymbol(use), QColor(), true,
                       platform::FilesInUse::reason(use), false});
    const QString mark = ui::inUseMarkPrefix(use);
    row.subline.prepend(mark);
    // The hits count characters of the old subline, so they move by the length of the mark: with a
    // mark of 8, a hit at 3 goes to 11. paint() later takes the same prefix off again.
    for (auto& [start, length] : row.sublineHits)
        start += int(mark.size());
}

QVariant ResultsListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_)
        return {};
    // The whole row is built whichever role is asked for, so asking for several roles costs
    // several fetches.
    const ResultRow r = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return r.name;
    case KeyRole: return r.key;
    case PathRole: return r.path;
    case SublineRole: return r.subline;
    case DateTextRole: return r.dateText;
    case SizeTextRole: return r.sizeText;
    case ActiveRole: return r.active;
    case Qt::CheckStateRole:
        // An empty value, unlike Unchecked, says that the row has no check state at all.
        if (!r.checkable)
            return {};
        return r.checked ? Qt::Checked : Qt::Unchecked;
    case Qt::AccessibleTextRole: {
        // The name and the figures the row shows; a file in use says why
        // it offers no tick.
        QStringList figures{r.sizeText, r.dateText};
        if (r.inUse != platform::FilesInUse::Use::none)
            figures << platform::FilesInUse::reason(r.inUse);
        return ui::spokenRow(singleLine(r.name), figures,
                             r.checkable ? (r.checked ? ui::RowTick::checked : ui::RowTick::unchecked) : ui::RowTick::none);
    }
    case Qt::ToolTipRole:
        // Why a file in use cannot be chosen, where the person asks.
        for (const RowBadge& badge : r.badges)
            if (badge.id == QLatin1String("inUse"))
                return ui::plainToolTip(badge.toolTip);
        return {};
    default: return {};
    }
}

Qt::ItemFlags ResultsListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A row that ticks says so to a screen reader.
    return rowAt(index.row()).checkable ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren | Qt::ItemIsUserCheckable
                                        : Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void ResultsListModel::reset() {
    beginResetModel();
    // Read between begin and end, so views that answer the reset signal already see the new count.
    count_ = source_.count ? source_.count() : 0;
    endResetModel();
}

void ResultsListModel::reorder() {
    // Placing a hundred thousand rows again for every re-sort held the screen.
    if ((source_.count ? source_.count() : 0) != count_) {
        reset();
        return;
    }
    refresh();
}

void ResultsListModel::refresh() {
    // One signal covers the whole range, which the view answers with a plain repaint. An empty
    // model has no valid index to name and stays silent.
    if (count_ > 0)
        emit dataChanged(index(0), index(count_ - 1));
}

void ResultsListModel::refreshKey(const QString& key) {
    const int row = indexOfKey(key);
    // The source's lookup may already know rows beyond the snapshot, so the index is held against
    // count_ before it is announced.
    if (row >= 0 && row < count_)
        emit dataChanged(index(row), index(row));
}

// ---- delegate ---------------------------------------------------------------

ResultsListDelegate::ResultsListDelegate(ResultsListView* view) : QStyledItemDelegate(view), view_(view) {}

// The taller of thumbnail and text decides. With a thumbnail of 32 and text heights 17 and 13, the
// text block is 17 + 4 + 13 = 34, and the row is 12 + 12 + 34 = 58.
int ResultsListDelegate::rowHeight() const {
    const int name = QFontMetrics(bodyFont(view_)).height();
    const int sub = QFontMetrics(footnoteFont(view_)).height();
    const int content = std::max(view_->resultsLayout().thumbnailSide, name + kLineGap + sub);
    return 2 * kOuterV + 2 * kInnerV + content;
}

QSize ResultsListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The index is not looked at: rows share one height, which the uniform item sizes set in
    // setUpPaintedRows() rely on.
    return QSize(200, rowHeight());
}

// The only place that decides where the parts of a row lie. The view's rectangle methods call it
// with the same cell as painting does, so a click lands on what is drawn.
ResultsListDelegate::Geometry ResultsListDelegate::geometry(const QRect& cell) const {
    const ResultsListLayout& l = view_->resultsLayout();
    Geometry g;
    const QRectF c(cell);
    g.checkbox = QRectF(c.left() + kCheckLeading, c.center().y() + 0.5 - kCheckSide / 2.0, kCheckSide, kCheckSide);
    g.content = QRectF(QPointF(g.checkbox.right() + kCheckGap, c.top() + kOuterV),
                       QPointF(std::max(g.checkbox.right() + kCheckGap, c.right() + 1 - kTrailing), c.bottom() + 1 - kOuterV));
    const QRectF inner = g.content.adjusted(kInnerH, kInnerV, -kInnerH, -kInnerV);
    const qreal side = l.thumbnailSide;
    g.thumbnail = QRectF(inner.left(), inner.center().y() - side / 2, side, side);
    // The columns grow to their longest usual text when the font is large.
    const ColumnWidths& measured = columnWidths();
    // The layout's width is a minimum. At 80 with a sample text 90 wide, the column becomes 94.
    const int sizeWidth = std::max(l.sizeWidth, measured.sizeAdvance + 4);
    const int dateWidth = l.showsDate ? std::max(l.dateWidth, measured.dateAdvance + 4) : 0;
    // The columns are placed from the trailing edge inwards, and the text gets what is left
    // between the thumbnail and them.
    g.size = QRectF(inner.right() - sizeWidth, inner.top(), sizeWidth, inner.height());
    // Without a date the column is an empty rectangle at the size column's left edge, so the
    // text's end can be taken from it in both cases.
    g.date = l.showsDate ? QRectF(g.size.left() - kColumnGap - dateWidth, inner.top(), dateWidth, inner.height())
                         : QRectF(g.size.left(), inner.top(), 0, inner.height());
    const qreal textLeft = g.thumbnail.right() + kColumnGap;
    // In a very narrow cell the text gets zero width, not a negative one.
    const qreal textRight = std::max(textLeft, g.date.left() - kColumnGap);
    const qreal nameH = QFontMetrics(bodyFont(view_)).height();
    const qreal subH = QFontMetrics(footnoteFont(view_)).height();
    const qreal top = inner.center().y() - (nameH + kLineGap + subH) / 2;
    g.name = QRectF(textLeft, top, textRight - textLeft, nameH);
    g.subline = QRectF(textLeft, top + nameH + kLineGap, textRight - textLeft, subH);
    const qreal revealSide = std::max<qreal>(18, nameH + 2);
    qreal buttonsRight = textRight;
    // The ignore button takes the end of the name line and pushes the reveal button inwards. With
    // the text ending at 400 and buttons of 20, ignore spans 380 to 400 and reveal 354 to 374. The
    // subline keeps its full width.
    if (view_->resultsLayout().showIgnore) {
        g.ignore = QRectF(textRight - revealSide, g.name.center().y() - revealSide / 2, revealSide, revealSide);
        buttonsRight = g.ignore.left() - kRevealGap;
        g.name.setRight(std::max(g.name.left(), buttonsRight));
    }
    g.reveal = QRectF(buttonsRight - revealSide, g.name.center().y() - revealSide / 2, revealSide, revealSide);
    return g;
}

const ResultsListDelegate::ColumnWidths& ResultsListDelegate::columnWidths() const {
    const ResultsListLayout& l = view_->resultsLayout();
    QFont body = bodyFont(view_);
    QFont size = sizeFont(view_, l.monospacedSize);
    // Measuring text is costly and geometry() runs for each painted row, so the widths are kept
    // until a font or the date sample changes.
    if (!columnWidths_ || columnWidths_->body != body || columnWidths_->size != size ||
        columnWidths_->dateSample != l.dateSample) {
        ColumnWidths w;
        w.dateAdvance = QFontMetrics(body).horizontalAdvance(l.dateSample);
        w.sizeAdvance = QFontMetrics(size).horizontalAdvance(QStringLiteral("1023.9 MB"));
        w.body = std::move(body);
        w.size = std::move(size);
        w.dateSample = l.dateSample;
        columnWidths_ = std::move(w);
    }
    // The reference points into the cache and holds only until the next new measurement.
    return *columnWidths_;
}

const QString& ResultsListDelegate::ElidedTexts::get(const QString& text, const QFont& font, Qt::TextElideMode mode,
                                                     int width) {
    // Font and cutting mode are not part of the key, so a change of either empties the memory. The
    // columns therefore keep separate memories; sharing one between fonts would empty it again and
    // again.
    if (mode != mode_ || font != font_ || texts_.size() >= kElidedTextsKept) {
        texts_.clear();
        font_ = font;
        mode_ = mode;
    }
    // The width belongs to the key, because the same text is cut differently in a row that is
    // hovered or has badges.
    std::pair<int, QString> key(width, text);
    if (const auto it = texts_.constFind(key); it != texts_.cend())
        return *it;
    // The result is a reference into the table, to be used before the next call, which may clear
    // it.
    return *texts_.insert(std::move(key), QFontMetrics(font).elidedText(text, mode, width));
}

// Gives one rectangle per badge, in the order of row.badges; painting, tooltips and clicks match
// them by index.
QList<QRectF> ResultsListDelegate::badgeRects(const Geometry& g, const ResultRow& row, bool hovered) const {
    QList<QRectF> out;
    if (row.badges.isEmpty())
        return out;
    const qreal side = std::max<qreal>(12, QFontMetrics(footnoteFont(view_)).height() - 2);
    const qreal h = side + 4;
    qreal total = 0;
    QList<qreal> widths;
    for (const RowBadge& b : row.badges) {
        const qreal w = b.framed ? side + 2 * kBadgePadH : side + 4;
        widths.append(w);
        total += kBadgeGap + w;
    }
    // On a hovered row the reveal button needs its place, so the badges stop before it. Their
    // position therefore depends on the hover state.
    const qreal right = hovered ? g.reveal.left() - kRevealGap : g.name.right();
    // Rounded up, with a pixel to spare: a name that fits is never elided.
    const qreal textW = std::ceil(QFontMetricsF(bodyFont(view_)).horizontalAdvance(row.name)) + 1;
    // Badges follow the name's text, or move left when they would pass the end. With the name at
    // 100, an end of 300 and 50 of badges, a text 80 wide starts them at 180; one 180 wide starts
    // them at 250, and paint() cuts the name.
    qreal x = std::min(g.name.left() + textW, right - total);
    // When the badges alone are too wide, they start at the name's left edge, not over the
    // thumbnail.
    x = std::max(x, g.name.left());
    for (qreal w : widths) {
        x += kBadgeGap;
        out.append(QRectF(x, g.name.center().y() - h / 2, w, h));
        x += w;
    }
    return out;
}

void ResultsListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ResultsListModel* model = view_->resultsModel();
    if (!model)
        return;
    // Fetched once and used for the whole row, so its parts agree with each other.
    const ResultRow row = model->rowAt(index.row());
    const ui::KitTheme theme = ui::KitTheme::of(option.palette);
    const Geometry g = geometry(option.rect);
    const bool hovered = view_->hoveredRow_ == index.row();

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Painted first, as it lies under everything else in the row.
    HoverHighlight{row.active, row.checked, 8}.paint(p, g.content, theme, hovered);
    // The keyboard's arrows move the active row: it carries the list's ring.
    if (row.active && ui::showsFocusRing(view_))
        ui::paintFocusRing(p, g.content, 8, theme);
    // A row that cannot be ticked has no box, but geometry() still leaves the space, so the
    // contents of the rows line up.
    if (row.checkable)
        CustomCheckbox::paint(p, g.checkbox, row.checked, false, 4, false, theme);

    // Only rows being painted ask for their thumbnail.
    const QImage thumb = view_->thumbnails_->imageFor(row.key, row.path);
    // With no image yet the place stays empty; the loader's rowChanged signal repaints the row
    // through updateKey().
    if (!thumb.isNull())
        ThumbnailView::paint(*p, g.thumbnail, thumb, ThumbnailView::Mode::fit, 6);

    QRectF nameRect = g.name;
    if (hovered) {
        nameRect.setRight(g.reveal.left() - kRevealGap);
        if (view_->hoveringReveal_ && row.revealable) {
            p->setPen(Qt::NoPen);
            p->setBrush(ui::withOpacity(theme.secondary, 0.12));
            p->drawPath(ui::roundedRect(g.reveal, 5));
        }
        if (row.revealable)
            ui::Symbols::paint(p, QStringLiteral("magnifyingglass"), g.reveal.adjusted(3, 3, -3, -3), theme.secondary);
        if (!g.ignore.isEmpty()) {
            if (view_->hoveringIgnore_) {
                p->setPen(Qt::NoPen);
                p->setBrush(ui::withOpacity(theme.secondary, 0.12));
                p->drawPath(ui::roundedRect(g.ignore, 5));
            }
            ui::Symbols::paint(p, QStringLiteral("nosign"), g.ignore.adjusted(3, 3, -3, -3), theme.secondary);
        }
    }
    const QList<QRectF> badges = badgeRects(g, row, hovered);
    // The name ends before the first badge. badgeRects() has already allowed for the hover
    // buttons, so this replaces the edge set above.
    if (!badges.isEmpty())
        nameRect.setRight(badges.front().left() - kBadgeGap);
    // A line without search hits is cut through the delegate's remembered
    // cuts, as drawHighlightedLine would cut it.
    auto drawLine = [&](ElidedTexts& cut, const QRectF& rect, const QString& text, const QList<std::pair<int, int>>& hits,
                        const QFont& font, const QColor& colour, Qt::TextElideMode mode) {
        if (!hits.isEmpty()) {
            drawHighlightedLine(p, rect, text, hits, font, colour, theme.accent, mode);
            return;
        }
        p->setFont(font);
        p->setPen(colour);
        p->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                    cut.get(singleLine(text), font, mode, std::max(0, int(rect.width()))));
    };
    const QFont body = bodyFont(view_);
    drawLine(nameTexts_, nameRect, row.name, row.nameHits, body, theme.primary, view_->resultsLayout().nameElide);
    for (qsizetype i = 0; i < badges.size(); ++i) {
        const RowBadge& b = row.badges.at(i);
        // A badge without a colour of its own takes the theme's accent.
        const QColor color = b.color.isValid() ? b.color : theme.accent;
        QRectF symbol = badges.at(i).adjusted(2, 2, -2, -2);
        if (b.framed) {
            p->setPen(Qt::NoPen);
            p->setBrush(ui::withOpacity(color, 0.15));
            p->drawPath(ui::roundedRect(badges.at(i), 4));
            symbol = badges.at(i).adjusted(kBadgePadH, 2, -kBadgePadH, -2);
        }
        ui::Symbols::paint(p, b.symbol, symbol, color);
    }
    const QFont foot = footnoteFont(view_);
    // A mark before the subline is read whole: the folder after it gives way.
    QRectF sublineRect = g.subline;
    QString sublineText = row.subline;
    QList<std::pair<int, int>> sublineHitsGiven = row.sublineHits;
    // The mark that markInUse() put in front is drawn separately in its own colour and then taken
    // off the text and the hits.
    if (const QString mark = ui::inUseMarkPrefix(row.inUse); !mark.isEmpty() && sublineText.startsWith(mark)) {
        p->setFont(foot);
        p->setPen(ui::inUseMarkColour(row.inUse, theme));
        p->drawText(sublineRect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(foot).elidedText(mark.trimmed(), Qt::ElideRight, std::max(0, int(sublineRect.width()))));
        sublineRect.setLeft(std::min(sublineRect.right(), sublineRect.left() + QFontMetricsF(foot).horizontalAdvance(mark)));
        sublineText = sublineText.mid(mark.size());
        QList<std::pair<int, int>> moved;
        // The hits are cut to what lies after the mark. With a mark of 8, a hit at 10 of length 4
        // becomes 2 and 4, one at 6 of length 4 becomes 0 and 2, and one at 2 of length 4 is
        // dropped.
        for (const auto& [start, length] : sublineHitsGiven)
            if (start + length > mark.size())
                moved.append({std::max<int>(0, start - int(mark.size())), start + length - std::max<int>(start, int(mark.size()))});
        sublineHitsGiven = std::move(moved);
    }
    // Only after the mark is off does a path begin with "/", which pathAsShown() needs to shorten
    // the home.
    const auto [subline, sublineHits] = pathAsShown(sublineText, sublineHitsGiven);
    drawLine(sublineTexts_, sublineRect, subline, sublineHits, foot, theme.secondary, Qt::ElideMiddle);
    p->setFont(body);
    p->setPen(theme.secondary);
    p->drawText(g.date, Qt::AlignRight | Qt::AlignVCenter,
                dateTexts_.get(row.dateText, body, Qt::ElideRight, int(g.date.width())));
    const QFont& sf = columnWidths().size;
    p->setFont(sf);
    // Sizes are cut on the left, so the unit at the end stays readable.
    p->drawText(g.size, Qt::AlignRight | Qt::AlignVCenter,
                sizeTexts_.get(row.sizeText, sf, Qt::ElideLeft, int(g.size.width())));
    p->restore();
}

// ---- view -------------------------------------------------------------------

void setUpPaintedRows(QListView* list) {
    // Lets the list measure one row and use that height for the others; a row of a different
    // height would be misplaced.
    list->setUniformItemSizes(true);
    // Ticks and the active row come from the row data, so the item view's own selection is
    // switched off.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setFrameShape(QFrame::NoFrame);
    // Without tracking, mouse moves arrive only while a button is held and the hover look would
    // not follow the pointer.
    list->setMouseTracking(true);
    list->viewport()->setMouseTracking(true);
    list->viewport()->setBackgroundRole(QPalette::Window);
    list->setBackgroundRole(QPalette::Window);
}

ResultsListView::ResultsListView(QWidget* parent, ThumbnailProvider* thumbnails)
    : QListView(parent), delegate_(new ResultsListDelegate(this)) {
    thumbnails_ = new ThumbnailRowLoader(QSizeF(layout_.thumbnailSide, layout_.thumbnailSide), thumbnails, this);
    // An arriving thumbnail repaints its own row and not the whole list.
    connect(thumbnails_, &ThumbnailRowLoader::rowChanged, this, &ResultsListView::updateKey);
    setItemDelegate(delegate_);
    setUpPaintedRows(this);
    // One Tab stop. A page that moves its own focused row takes the arrows
    // (setArrowKeysEnabled); otherwise the list moves a current row of its
    // own: Space ticks it, Return does what a click on it does.
    setAccessibleName(QStringLiteral("Results"));
    keys_ = ui::ListKeys::forItemView(
        this,
        [this](int row) {
            if (!model_)
                return;
            const ResultRow r = model_->rowAt(row);
            // The signal carries the wanted state. The tick changes only when the owner updates
            // the source and refreshes the model.
            if (r.checkable)
                emit checkToggled(row, r.key, !r.checked);
        },
        [this](int row) {
            if (model_)
                emit rowClicked(row, model_->rowAt(row).key);
        });
    setViewportMargins(0, layout_.verticalPadding, 0, layout_.verticalPadding);
}

void ResultsListView::placeRowsInBatches() {
    // About a millisecond of placing on a quiet machine.
    constexpr int kRowsPlacedPerTurn = 8192;
    // Rows are placed in portions between other events, so a long list does not hold the window.
    // Until that is done, later rows have no valid rectangle, which reportAppearedRows() allows
    // for.
    setLayoutMode(QListView::Batched);
    setBatchSize(kRowsPlacedPerTurn);
}

void ResultsListView::setArrowKeysEnabled(bool enabled) {
    arrowKeys_ = enabled;
    // Exactly one side handles the arrows: the page through this view's signals, or keys_ with a
    // current row of the list's own.
    keys_->setEnabled(!enabled);
}

// Closed before the members go, so the popover's closed signal cannot reach a view that is half
// destroyed.
ResultsListView::~ResultsListView() { closePreviewQuietly(); }

void ResultsListView::closePreviewQuietly() {
    ui::Popover* old = preview_;
    if (!old)
        return;
    // preview_ is cleared and the signal disconnected before close(). Otherwise the closed handler
    // would run, forget previewKey_ and report a dismissal that the user did not make. That
    // handler also deletes the popover, so it is done here instead.
    preview_ = nullptr;
    disconnect(old, &ui::Popover::closed, this, nullptr);
    old->close();
    old->deleteLater();
}

void ResultsListView::setResultsModel(ResultsListModel* model) {
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    setModel(model);
    if (model) {
        // Connected after setModel(), so the list's own reset handling runs first and the preview
        // is placed by the new rows.
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            // Forgotten, so that the rows on screen are reported as appeared again after a reset.
            shownKeys_.clear();
            // The old number may now belong to another row or to none.
            hoveredRow_ = -1;
            placePreview();
            viewport()->update();
        });
    }
}

void ResultsListView::setResultsLayout(const ResultsListLayout& layout) {
    // The loader is built for one thumbnail size, so only a new size needs a new loader; other
    // changes keep the loaded images.
    const bool thumbChanged = layout.thumbnailSide != layout_.thumbnailSide;
    layout_ = layout;
    if (thumbChanged) {
        delete thumbnails_;
        thumbnails_ = new ThumbnailRowLoader(QSizeF(layout_.thumbnailSide, layout_.thumbnailSide), nullptr, this);
        connect(thumbnails_, &ThumbnailRowLoader::rowChanged, this, &ResultsListView::updateKey);
    }
    setViewportMargins(0, layout_.verticalPadding, 0, layout_.verticalPadding);
    // Row height and columns may have changed, so the rows are placed again, on a later turn.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

int ResultsListView::rowHeight() const { return delegate_->rowHeight(); }

// In viewport coordinates, like the other rectangle methods here. A row that does not exist gives
// an empty rectangle, which contains no point.
QRect ResultsListView::checkboxRect(int row) const {
    if (!model_ || row < 0 || row >= model_->rowCount())
        return {};
    return delegate_->geometry(visualRect(model_->index(row))).checkbox.toAlignedRect();
}

QList<QRect> ResultsListView::badgeRects(int row) const {
    QList<QRect> out;
    if (!model_ || row < 0 || row >= model_->rowCount())
        return out;
    const auto g = delegate_->geometry(visualRect(model_->index(row)));
    // The hover state is passed on, so the rectangles match the badges as last painted.
    for (const QRectF& r : delegate_->badgeRects(g, model_->rowAt(row), row == hoveredRow_))
        out.append(r.toAlignedRect());
    return out;
}

QRect ResultsListView::revealRect(int row) const {
    if (!model_ || row < 0 || row >= model_->rowCount())
        return {};
    return delegate_->geometry(visualRect(model_->index(row))).reveal.toAlignedRect();
}

QRect ResultsListView::ignoreRect(int row) const {
    if (!model_ || row < 0 || row >= model_->rowCount() || !layout_.showIgnore)
        return {};
    return delegate_->geometry(visualRect(model_->index(row))).ignore.toAlignedRect();
}

void ResultsListView::updateKey(const QString& key) {
    if (!model_)
        return;
    const int row = model_->indexOfKey(key);
    // Only the row's own rectangle is repainted. A key without a row is ignored.
    if (row >= 0)
        viewport()->update(visualRect(model_->index(row)));
}

void ResultsListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
    // Rows have one height whatever they show, so changed texts, checks or
    // focus need a repaint only. The list view's own handler places every
    // row again (a hundred thousand for each landed folder size or re-sort,
    // the scroll bar repainted as each batch was placed), and the item
    // view's measures every changed row to find the area to repaint.
    if (topLeft == bottomRight) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    viewport()->update();
}

void ResultsListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // Several paints before the posted call runs lead to one report.
    if (!reportQueued_) {
        reportQueued_ = true;
        // Reported on a later turn: the receiver may change the model.
        platform::MainThread::post(this, [this] {
            reportQueued_ = false;
            reportAppearedRows();
        });
    }
}

void ResultsListView::reportAppearedRows() {
    if (!model_ || model_->rowCount() == 0 || !isVisible())
        return;
    const QRect area = viewport()->rect();
    // The point may lie on no row; the walk then starts at row 0 and skips what is above the area.
    QModelIndex first = indexAt(area.topLeft());
    if (!first.isValid())
        first = model_->index(0);
    QSet<QString> onScreen;
    QStringList appeared;
    // Rows lie top to bottom: the first one below the area, or not placed
    // yet, ends those on screen (a walk to the last row would visit every
    // row of a long list whenever the bottom edge falls between rows).
    for (int r = first.row(); r < model_->rowCount(); ++r) {
        const QRect cell = visualRect(model_->index(r));
        if (!cell.isValid() || cell.top() > area.bottom())
            break;
        if (!cell.intersects(area))
            continue;
        const QString key = model_->rowAt(r).key;
        onScreen.insert(key);
        // Only keys that were not on screen at the last report count as new. A row that scrolls
        // away and later returns is reported again.
        if (!shownKeys_.contains(key))
            appeared.append(key);
    }
    // Stored before the signal, which comes last because its receiver may change the model.
    shownKeys_ = onScreen;
    // Images are allowed to gather up to the limit, so short scrolls back find them; beyond it
    // only the rows on screen are kept.
    if (thumbnails_->rowCount() > kThumbnailRowsKept)
        thumbnails_->retainOnly(onScreen);
    if (!appeared.isEmpty())
        emit rowsAppeared(appeared);
}

void ResultsListView::hoverAt(const QPoint& pos) {
    const QModelIndex index = viewport()->rect().contains(pos) ? indexAt(pos) : QModelIndex();
    const int row = index.isValid() ? index.row() : -1;
    // Must come before the badge test below: badgeRects() reads hoveredRow_, and the badges sit
    // elsewhere on a hovered row.
    setHoveredRow(row, row >= 0 && revealRect(row).contains(pos), row >= 0 && ignoreRect(row).contains(pos));
    // Over a button, setHoveredRow() has already chosen the tooltip and cursor.
    if (row < 0 || hoveringReveal_ || hoveringIgnore_)
        return;
    // A badge under the pointer tells what it means.
    const QList<QRect> rects = badgeRects(row);
    const ResultRow r = model_->rowAt(row);
    for (qsizetype i = 0; i < rects.size() && i < r.badges.size(); ++i)
        if (rects.at(i).contains(pos)) {
            // A badge's tip may carry what a file says of itself (a camera's
            // make and model).
            viewport()->setToolTip(ui::plainToolTip(r.badges.at(i).toolTip));
            viewport()->setCursor(r.badges.at(i).clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
            return;
        }
    viewport()->setToolTip(QString());
    viewport()->setCursor(Qt::ArrowCursor);
}

void ResultsListView::setHoveredRow(int row, bool overReveal, bool overIgnore) {
    if (row == hoveredRow_ && overReveal == hoveringReveal_ && overIgnore == hoveringIgnore_)
        return;
    // The model may have lost rows since the last move, so the old number is checked before its
    // rectangle is asked for.
    if (model_ && hoveredRow_ >= 0 && hoveredRow_ < model_->rowCount())
        viewport()->update(visualRect(model_->index(hoveredRow_)));
    hoveredRow_ = row;
    hoveringReveal_ = overReveal;
    hoveringIgnore_ = overIgnore;
    if (model_ && row >= 0)
        viewport()->update(visualRect(model_->index(row)));
    viewport()->setCursor(overReveal || overIgnore ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (overReveal)
        viewport()->setToolTip(ui::revealInFileManagerText());
    else if (overIgnore)
        viewport()->setToolTip(tr("Ignore this item"));
    else
        viewport()->setToolTip(QString());
}

bool ResultsListView::viewportEvent(QEvent* event) {
    // The list draws its own hover; the style's hover repaint is not needed.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverMove ||
        event->type() == QEvent::HoverLeave)
        return QAbstractScrollArea::viewportEvent(event);
    return QListView::viewportEvent(event);
}

void ResultsListView::mouseMoveEvent(QMouseEvent* event) { hoverAt(event->position().toPoint()); }

void ResultsListView::leaveEvent(QEvent* event) {
    setHoveredRow(-1, false);
    QListView::leaveEvent(event);
}

// A press only records the row and the part under the pointer; the action waits for the release.
// Any other button clears the record.
void ResultsListView::mousePressEvent(QMouseEvent* event) {
    pressedRow_ = -1;
    pressedPart_ = PressPart::none;
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return;
    pressedRow_ = index.row();
    pressedBadge_ = -1;
    const ResultRow pressed = model_->rowAt(pressedRow_);
    const QList<QRect> badges = badgeRects(pressedRow_);
    for (qsizetype i = 0; i < badges.size() && i < pressed.badges.size(); ++i)
        if (pressed.badges.at(i).clickable && badges.at(i).contains(pos))
            pressedBadge_ = int(i);
    // Badges are tested first. The reveal and ignore buttons count only on the hovered row,
    // because they are drawn only there.
    if (pressedBadge_ >= 0)
        pressedPart_ = PressPart::badge;
    else if (pressed.checkable && checkboxRect(pressedRow_).contains(pos))
        pressedPart_ = PressPart::checkbox;
    else if (hoveredRow_ == pressedRow_ && pressed.revealable && revealRect(pressedRow_).contains(pos))
        pressedPart_ = PressPart::reveal;
    else if (hoveredRow_ == pressedRow_ && ignoreRect(pressedRow_).contains(pos))
        pressedPart_ = PressPart::ignore;
    else
        pressedPart_ = PressPart::row;
    setFocus(Qt::MouseFocusReason);
}

void ResultsListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click counts as a click of its own: no double-click action.
    mousePressEvent(event);
}

void ResultsListView::mouseReleaseEvent(QMouseEvent* event) {
    // The press is copied and cleared at once, so a receiver of the signals below finds no press
    // still pending.
    const PressPart part = pressedPart_;
    const int row = pressedRow_;
    pressedPart_ = PressPart::none;
    pressedRow_ = -1;
    if (event->button() != Qt::LeftButton || part == PressPart::none || !model_)
        return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // Letting go over another row cancels the press.
    if (!index.isValid() || index.row() != row)
        return;
    const ResultRow r = model_->rowAt(row);
    switch (part) {
    case PressPart::checkbox:
        // The pointer must still be on the same part; sliding off the box before letting go does
        // nothing. The signal carries the new value.
        if (checkboxRect(row).contains(pos))
            emit checkToggled(row, r.key, CustomCheckbox::nextValue(r.checked, false));
        break;
    case PressPart::reveal:
        if (revealRect(row).contains(pos)) {
            platform::Workspace::shared().revealInFileManager(r.path);
            emit revealed(r.path);
        }
        break;
    case PressPart::ignore:
        if (ignoreRect(row).contains(pos))
            emit ignoreClicked(row, r.key);
        break;
    case PressPart::row:
        // A press on the plain row counts wherever on that row it ends, even over its box.
        emit rowClicked(row, r.key);
        break;
    case PressPart::badge: {
        const QList<QRect> rects = badgeRects(row);
        // The row and its badges are read again, as they may have changed since the press; the
        // index is therefore checked against both lists.
        if (pressedBadge_ < rects.size() && pressedBadge_ < r.badges.size() && rects.at(pressedBadge_).contains(pos)) {
            // From viewport to view coordinates, which differ by the viewport margins, so a
            // receiver can anchor something to the badge.
            const QRect inView(viewport()->mapTo(this, rects.at(pressedBadge_).topLeft()), rects.at(pressedBadge_).size());
            emit badgeClicked(row, r.key, r.badges.at(pressedBadge_).id, inView);
        }
        break;
    }
    case PressPart::none:
        break;
    }
}

void ResultsListView::keyPressEvent(QKeyEvent* event) {
    if (arrowKeys_ && !textInputHasFocus()) {
        switch (event->key()) {
        case Qt::Key_Up:
            // The signal goes first: once the page's slots have moved the active row,
            // tellActiveRow() finds the new one.
            emit upPressed();
            tellActiveRow(false);
            return;
        case Qt::Key_Down:
            emit downPressed();
            tellActiveRow(false);
            return;
        case Qt::Key_Space:
            emit togglePressed();
            tellActiveRow(true);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: emit activatePressed(); return;
        default: break;
        }
    }
    // The list has no keyboard actions of its own: scrolling keys scroll.
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Goes past QListView, whose own handling of these keys moves the current row.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    default:
        // An ignored key goes on to the parent widget, where the page can handle it.
        event->ignore();
    }
}

void ResultsListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // The focus ring sits on the active row and depends on focus, so the rows are repainted when
    // it comes or goes.
    viewport()->update();
    // A page that moves its own focused row: after Qt has told of the list,
    // its focused row is told.
    if (arrowKeys_)
        QMetaObject::invokeMethod(this, [this] { tellActiveRow(false); }, Qt::QueuedConnection);
}

void ResultsListView::tellActiveRow(bool tick) {
    if (!model_ || !hasFocus() || model_->rowCount() == 0)
        return;
    // The page keeps its focused row in view: only the rows on screen are asked.
    const int first = std::max(0, indexAt(QPoint(1, 1)).row());
    int last = indexAt(QPoint(1, viewport()->height() - 1)).row();
    // A short list does not reach the bottom edge, so the search runs to its last row.
    if (last < 0)
        last = model_->rowCount() - 1;
    for (int row = first; row <= last; ++row) {
        if (!model_->rowAt(row).active)
            continue;
        const QModelIndex index = model_->index(row);
        // After a toggle only the new tick state is spoken, since the focused row has not moved.
        if (tick) {
            ui::announce(this, ui::tickWord(ui::rowTickOf(index.data(Qt::CheckStateRole))));
            return;
        }
        // The view's current row follows, so the row it reports focused is
        // this one, and a screen reader is told of it.
        if (selectionModel() && currentIndex() != index)
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
        QAccessibleTableInterface* table = list ? list->tableInterface() : nullptr;
        ui::announceFocus(table ? table->cellAt(row, 0) : nullptr);
        return;
    }
}

void ResultsListView::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    viewport()->update();
}

void ResultsListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The columns are settled before the preview is placed, because they can lay the rows out
    // again.
    applyColumnWidths();
    if (preview_)
        placePreview();
}

void ResultsListView::setColumnWidthsForWidth(ColumnWidths widths) {
    // The function turns the view's width into a date width and a size width. It is asked at once
    // and again after each resize.
    columnWidths_ = std::move(widths);
    applyColumnWidths();
}

void ResultsListView::applyColumnWidths() {
    if (!columnWidths_)
        return;
    const auto [date, size] = columnWidths_(width());
    // Compared first, so a resize that leaves both widths as they are causes no new layout.
    if (layout_.dateWidth != date || layout_.sizeWidth != size) {
        ResultsListLayout layout = layout_;
        layout.dateWidth = date;
        layout.sizeWidth = size;
        setResultsLayout(layout);
    }
}

void ResultsListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    // The pointer now stands over another row.
    hoverAt(viewport()->mapFromGlobal(QCursor::pos()));
}

void ResultsListView::scrollToKey(const QString& key) {
    if (!model_)
        return;
    const int row = model_->indexOfKey(key);
    // Scrolls only as far as needed to bring the row into view.
    if (row >= 0)
        scrollTo(model_->index(row), QAbstractItemView::EnsureVisible);
}

void ResultsListView::setPreviewKey(const std::optional<QString>& key) {
    // The same key with its popover open only moves it. The same key without one goes on, so a
    // preview that could not be shown earlier gets another try.
    if (key == previewKey_ && (preview_ || !key)) {
        placePreview();
        return;
    }
    closePreviewQuietly();
    previewKey_ = key;
    placePreview();
}

void ResultsListView::placePreview() {
    // Can be called at any time to bring the popover in line with previewKey_. Since the key
    // outlives a missing row, a reset that brings the row back opens the preview again.
    const int row = model_ && previewKey_ ? model_->indexOfKey(*previewKey_) : -1;
    if (row < 0) {
        // No shown row has that item: no popover, the key stays.
        closePreviewQuietly();
        return;
    }
    const QRect cell = visualRect(model_->index(row));
    // The popover is anchored in the view's coordinates, while visualRect() answers in the
    // viewport's.
    const QRect anchor(viewport()->mapTo(this, cell.topLeft()), cell.size());
    if (preview_) {
        if (!isVisible())
            return;
        preview_->showFor(this, anchor);
        return;
    }
    // A hidden list opens no popover; the key is kept for a later call.
    if (!isVisible())
        return;
    // A page can supply its own content for a key. With no factory, or a null answer, the standard
    // file preview is built.
    QWidget* content = previewFactory_ ? previewFactory_(*previewKey_) : nullptr;
    if (!content) {
        content = new QWidget;
        content->setAccessibleName(model_->rowAt(row).name);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(8, 8, 8, 8);
        column->addWidget(new PreviewPane(model_->rowAt(row).path, QSize(520, 360)));
    }
    auto* popover = new ui::Popover(content, ui::Popover::ArrowEdge::Trailing, this);
    preview_ = popover;
    connect(popover, &ui::Popover::closed, this, [this, popover] {
        // Deleted later, because this runs inside the popover's own signal.
        popover->deleteLater();
        // A popover that has since been replaced must not clear the newer one.
        if (preview_ != popover)
            return;
        preview_ = nullptr;
        // The user closed it, so the key is forgotten; otherwise the next reset would open the
        // preview again.
        previewKey_.reset();
        emit previewDismissed();
    });
    popover->showFor(this, anchor);
}

// ---- empty state ------------------------------------------------------------

ListOrEmpty::ListOrEmpty(QWidget* list, const QString& emptyText, QWidget* parent)
    : QStackedWidget(parent), list_(list), empty_(new EmptyResultsView(emptyText, this)) {
    // Added first, so the stack starts by showing the list. Both pages become children of the
    // stack.
    addWidget(list_);
    addWidget(empty_);
}

EmptyResultsView::EmptyResultsView(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void EmptyResultsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const QFont font = ui::kitFont(this);
    const int textH = QFontMetrics(font).height();
    const qreal side = 44;
    // Symbol, gap and text are centred as one block. With a text height of 17 it is 44 + 8 + 17 =
    // 69, so in a view 269 high it starts at 100.
    const qreal total = side + 8 + textH;
    const qreal top = height() / 2.0 - total / 2;
    ui::Symbols::paint(&p, QStringLiteral("magnifyingglass"), QRectF(width() / 2.0 - side / 2, top, side, side),
                       theme.secondary);
    p.setFont(font);
    p.setPen(theme.secondary);
    p.drawText(QRectF(0, top + side + 8, width(), textH), Qt::AlignCenter, text_);
}

}  // namespace ui::results

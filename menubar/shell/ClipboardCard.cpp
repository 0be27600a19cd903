/*
 * Shows the clipboard state in a clickable tile and keeps it in step with a ClipboardCardSource.
 * The constructor builds a header and a stack of three rows; refresh() then reads the source,
 * picks one row and sets its texts and height. It runs again on the source's changed() signal and
 * on each resize, because the thumbnail and the cut texts depend on the width. Switching history
 * on or off goes the other way: the card calls the source and redraws when changed() comes back.
 * The history itself opens in a popup frame that deletes itself on closing and is tracked by a
 * QPointer.
 */
#include "menubar/shell/ClipboardCard.h"

#include "assets/icons/Icons.h"
#include "ui/Accessibility.h"
#include "ui/HoverButton.h"
#include "ui/Popover.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTextLayout>

#include <algorithm>

namespace {

// pointSizeF() is -1 when the application font is set in pixels; the base is then 13 and sizes are
// used as given.
QFont scaledFont(const QWidget* w, double points, QFont::Weight weight) {
    QFont f = w->font();
    // Sizes are given on a 13-point scale; follow the person's font size.
    const double base = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 13;
    // With an application font of 26 points, 12 becomes 12 * 26 / 13 = 24; at 13 points it stays
    // 12.
    f.setPointSizeF(points * base / 13.0);
    f.setWeight(weight);
    return f;
}

QPixmap roundedThumbnail(const QImage& image, QSize size, qreal radius) {
    QPixmap out(size);
    // A new QPixmap holds undefined pixels, and the clip keeps the corners from being painted, so
    // they must be cleared first.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    p.setClipPath(clip);
    // Stretched to fill the frame, as the card shows a strip of the image.
    p.drawImage(QRect(QPoint(0, 0), size), image);
    return out;
}

// At most two lines, the second cut with an ellipsis when more text follows.
QString twoLines(const QString& text, const QFont& font, int width) {
    // Without a usable width nothing can be wrapped, so the text goes back uncut.
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // Marks where the laid-out part ends: if the second line stops after character 40 of 60,
        // consumed is 40 and the last 20 characters are still unshown.
        consumed = line.textStart() + line.textLength();
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // elidedText() adds an ellipsis only to text wider than the limit, so the unshown rest is
    // appended to the last line before cutting.
    if (consumed < text.size() && !lines.isEmpty()) {
        const QFontMetrics fm(font);
        lines.last() = fm.elidedText(lines.last().trimmed() + text.mid(consumed), Qt::ElideRight, width);
    }
    // A wrapped line keeps the space it was broken at.
    for (QString& l : lines)
        l = l.trimmed();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// These strings are labels and keys at once: the menu ticks its entry by comparing them, and the
// picked title is what enableRecording() receives. Rewording one also changes what a saved title
// is matched against.
QStringList ClipboardCardSource::retentionTitles() {
    return {QStringLiteral("Keep 100 items"), QStringLiteral("Keep 1 day"),   QStringLiteral("Keep 1 week"),
            QStringLiteral("Keep 1 month"),   QStringLiteral("Keep 1 year"),  QStringLiteral("Keep forever")};
}

// There is no default case, so a compiler can warn when a new Kind is left out; empty leaves the
// switch and shares the final return.
QString ClipboardCardSource::symbolFor(Kind kind) {
    switch (kind) {
    case Kind::text:
        return QStringLiteral("text.alignleft");
    case Kind::image:
        return QStringLiteral("photo");
    case Kind::files:
        return QStringLiteral("doc.on.doc");
    case Kind::rich:
        return QStringLiteral("square.stack.3d.up");
    case Kind::empty:
        break;
    }
    return QStringLiteral("minus");
}

// The detail label and the tile's accessible value both use this, so "a" and "b" on two lines read
// as "a, b" in either.
QString ClipboardCardView::detailText(const QString& detail) {
    QString out = detail;
    out.replace(QLatin1Char('\n'), QStringLiteral(", "));
    return out;
}

// The card keeps a reference to the source, which must therefore outlive it. refresh() touches
// nearly every widget made here, so it can only be called at the end.
ClipboardCardView::ClipboardCardView(ClipboardCardSource& source, QWidget* parent)
    : QWidget(parent), source_(source) {
    setObjectName(QStringLiteral("clipboardCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    OverviewTileButtonStyle style;
    style.cornerRadius = 12;
    tile_ = new ui::OverviewTileButton(style, this);
    // Heard by its heading, with what the pasteboard holds (or that history
    // is off) as its value.
    tile_->setAccessibleName(QStringLiteral("Clipboard"));
    // Built from the source and not from the labels, whose texts may be cut with an ellipsis and
    // are not updated while history is off.
    ui::setAccessibleValueText(tile_, [this] {
        if (!source_.isRecording())
            return QStringLiteral("Clipboard History is off");
        const QString detail = detailText(source_.currentDetail());
        return detail.isEmpty() ? source_.currentTitle() : source_.currentTitle() + QStringLiteral(", ") + detail;
    });
    outer->addWidget(tile_);
    connect(tile_, &QAbstractButton::clicked, this, &ClipboardCardView::cardClicked);

    auto* column = tile_->contentLayout();
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* symbol = new QLabel(tile_);
    symbol->setFixedWidth(22);
    symbol->setAlignment(Qt::AlignCenter);
    // The icon is as high as a 16-point line of text, so it grows with the person's font size.
    const int symbolSide = QFontMetrics(scaledFont(this, 16, QFont::DemiBold)).height();
    symbol->setPixmap(tw::icons::symbolPixmap(QStringLiteral("doc.on.clipboard"), QSize(symbolSide, symbolSide),
                                              palette().color(QPalette::WindowText)));
    auto* heading = new QLabel(QStringLiteral("Clipboard"), tile_);
    heading->setFont(scaledFont(this, 13, QFont::DemiBold));
    turnOffButton_ = new ui::HoverButton(HoverButtonVisualPreset::standard,
                                         QStringLiteral("Turn Off Clipboard History"), tile_);
    turnOffButton_->setObjectName(QStringLiteral("turnOffClipboardHistory"));
    turnOffButton_->setFont(scaledFont(this, 12, QFont::DemiBold));
    connect(turnOffButton_, &QAbstractButton::clicked, this, &ClipboardCardView::turnOff);
    header->addWidget(symbol);
    header->addWidget(heading);
    header->addStretch(1);
    header->addWidget(turnOffButton_);
    column->addLayout(header);

    rows_ = new QStackedWidget(tile_);
    // It shows one row at a time; no place of its own to a screen reader.
    ui::setAccessibleRole(rows_, QAccessible::Grouping);
    enableButton_ = new ui::HoverButton(HoverButtonVisualPreset::filledGray,
                                        QStringLiteral("Enable Clipboard History"), rows_);
    enableButton_->setObjectName(QStringLiteral("enableClipboardHistory"));
    enableButton_->setSymbol(QStringLiteral("chevron.down"), ui::HoverButton::SymbolTint::secondary, 0.8);
    connect(enableButton_, &QAbstractButton::clicked, this, [this] {
        // Built anew on each click so that the tick matches the current retention. popup() returns
        // at once, so the menu lives on the heap and deletes itself when it closes.
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("retentionMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const QString& title : ClipboardCardSource::retentionTitles()) {
            QAction* a = menu->addAction(title);
            a->setCheckable(true);
            a->setChecked(title == source_.retentionTitle());
            connect(a, &QAction::triggered, this, [this, title] { pickRetention(title); });
        }
        menu->popup(enableButton_->mapToGlobal(QPoint(0, enableButton_->height())));
    });
    rows_->addWidget(enableButton_);

    thumbnail_ = new QLabel(rows_);
    thumbnail_->setFixedHeight(56);
    rows_->addWidget(thumbnail_);

    auto* iconRow = new QWidget(rows_);
    auto* iconLayout = new QHBoxLayout(iconRow);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->setSpacing(10);
    kindIcon_ = new QLabel(iconRow);
    kindIcon_->setFixedSize(56, 42);
    kindIcon_->setAlignment(Qt::AlignCenter);
    kindIcon_->setAutoFillBackground(false);
    kindIcon_->setStyleSheet(QStringLiteral("QLabel { background: rgba(127,127,127,0.14); border-radius: 8px; }"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = new QLabel(iconRow);
    title_->setFont(scaledFont(this, 12, QFont::DemiBold));
    // By default QLabel guesses the format, and copied text such as "<b>x</b>" would be drawn as
    // markup instead of being shown as it is.
    title_->setTextFormat(Qt::PlainText);
    detail_ = new QLabel(iconRow);
    detail_->setFont(scaledFont(this, 12, QFont::Normal));
    detail_->setTextFormat(Qt::PlainText);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    // With the width hint ignored, a long text cannot widen the card; refresh() cuts the text to
    // the card's width, not the reverse.
    detail_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    texts->addStretch(1);
    iconLayout->addWidget(kindIcon_, 0, Qt::AlignTop);
    iconLayout->addLayout(texts, 1);
    // This must stay the third page, after the button and the thumbnail, because refresh() fetches
    // it as widget(2).
    rows_->addWidget(iconRow);
    column->addWidget(rows_);

    connect(&source_, &ClipboardCardSource::changed, this, &ClipboardCardView::refresh);
    refresh();
}

// The popup is a child and would go with the base class anyway, but by then this class's members
// are gone; here the card is still whole. If the popup has already been deleted, the pointer is
// null and delete does nothing.
ClipboardCardView::~ClipboardCardView() { delete popover_.data(); }

ClipboardCardView::Row ClipboardCardView::currentRow() const {
    if (rows_->currentWidget() == enableButton_)
        return Row::enableControl;
    return rows_->currentWidget() == thumbnail_ ? Row::thumbnail : Row::iconRow;
}

QString ClipboardCardView::shownTitle() const { return title_->text(); }
QString ClipboardCardView::shownDetail() const { return detail_->text(); }
// isHidden() reports the button's own flag, so the answer holds even while the card is not on
// screen; isVisible() would then be false.
bool ClipboardCardView::turnOffVisible() const { return !turnOffButton_->isHidden(); }

// History off shows the enable button, a usable image the thumbnail, and everything else the icon
// with its texts. Each branch also fixes the stack's height, since a QStackedWidget's own hint is
// that of its largest page.
void ClipboardCardView::refresh() {
    const bool recording = source_.isRecording();
    // History just turned on from its button (its menu gives the focus
    // back to it as it closes): the button goes, and the focus goes to the
    // one that turns it off, not to the row's unnamed holder.
    if (recording && rows_->currentWidget() == enableButton_) {
        // Waits for the next turn of the event loop, when the row has been switched and the
        // closing menu has handed back the focus. The focus is taken only if nobody holds it, or
        // its holder is in the rows, hidden or unable to take focus; a visible control elsewhere
        // keeps it. With the button as context, the call is dropped if the button is destroyed
        // first.
        QTimer::singleShot(0, turnOffButton_, [button = turnOffButton_, rows = rows_] {
            QWidget* focus = QApplication::focusWidget();
            if (button->isVisible() && (!focus || focus == rows || rows->isAncestorOf(focus) ||
                                        focus->focusPolicy() == Qt::NoFocus || !focus->isVisible()))
                button->setFocus(Qt::OtherFocusReason);
        });
    }
    turnOffButton_->setHidden(!recording);
    if (!recording) {
        rows_->setCurrentWidget(enableButton_);
        rows_->setFixedHeight(enableButton_->sizeHint().height());
        return;
    }
    const QImage image = source_.currentImage();
    // An image entry without a decoded picture falls through to the icon row and gets the "photo"
    // symbol.
    if (source_.currentKind() == ClipboardCardSource::Kind::image && !image.isNull()) {
        // The tile's margins take 10 on each side: a card 320 wide gives a strip of 300. The floor
        // of 200 covers a card that has no real width yet.
        const int stripWidth = std::max(width() - 20, 200);
        thumbnail_->setPixmap(roundedThumbnail(image, QSize(stripWidth, 56), 8));
        rows_->setCurrentWidget(thumbnail_);
        rows_->setFixedHeight(56);
        return;
    }
    // Set on this path only, so shownSymbol() keeps its last value while another row is shown.
    shownSymbol_ = ClipboardCardSource::symbolFor(source_.currentKind());
    const int side = QFontMetrics(scaledFont(this, 14, QFont::DemiBold)).height();
    kindIcon_->setPixmap(tw::icons::symbolPixmap(shownSymbol_, QSize(side, side),
                                                 palette().color(QPalette::PlaceholderText)));
    const QFontMetrics titleMetrics(title_->font());
    // Takes off the margins (20), the icon (56) and the gap beside it (10): a width of 320 leaves
    // 234, and below 246 the floor of 160 applies.
    const int textWidth = std::max(width() - 20 - 56 - 10, 160);
    title_->setText(titleMetrics.elidedText(source_.currentTitle(), Qt::ElideRight, textWidth));
    detail_->setText(twoLines(detailText(source_.currentDetail()), detail_->font(), textWidth));
    rows_->setCurrentWidget(rows_->widget(2));
    // The row's own hint counts its layout's spacing and the labels' line
    // spacing, which grow with the font; the sum alone cut the second line.
    QWidget* textRow = rows_->widget(2);
    // Room for two detail lines is kept even when there is one, so the height does not jump
    // between entries. With a title height of 15 and a line spacing of 15 this is 15 + 4 + 30 =
    // 49, more than the icon's 42.
    const int lines = titleMetrics.height() + 4 + 2 * QFontMetrics(detail_->font()).lineSpacing();
    rows_->setFixedHeight(std::max({42, lines, textRow->sizeHint().height()}));
}

void ClipboardCardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

// With history off and no entries there is nothing to open. Entries recorded earlier can still be
// browsed while it is off.
void ClipboardCardView::cardClicked() {
    if (!source_.isRecording() && source_.entryCount() == 0)
        return;
    setPopoverShown(!isPopoverShown());
}

void ClipboardCardView::turnOff() {
    source_.setRecording(false);
    setPopoverShown(false);
}

void ClipboardCardView::pickRetention(const QString& title) { source_.enableRecording(title); }

// Closing deletes the frame through WA_DeleteOnClose, which clears popover_, so a later opening
// builds a new frame and asks the source for a new view.
void ClipboardCardView::setPopoverShown(bool shown) {
    if (!shown) {
        if (popover_)
            popover_->close();
        return;
    }
    if (popover_) {
        popover_->show();
        return;
    }
    // A popup of this application: the panel stays open while it shows.
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setObjectName(QStringLiteral("clipboardHistoryPopover"));
    frame->setAccessibleName(QStringLiteral("Clipboard History"));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 14, 14, 14);
    // The view keeps this callback and may call it late; the guard turns null with the frame,
    // which makes such a call harmless.
    QPointer<QFrame> guard(frame);
    if (QWidget* view = source_.makeHistoryView([guard] { if (guard) guard->close(); }, frame))
        layout->addWidget(view);
    popover_ = frame;
    // The size must be settled first, as the position below uses the frame's width.
    frame->adjustSize();
    // Centred under the card with a gap of 4: for a card 320 wide and a frame of 400, x is 160 -
    // 200 = -40, so it sticks out 40 on both sides.
    const QPoint below = mapToGlobal(QPoint(width() / 2 - frame->width() / 2, height() + 4));
    frame->move(below);
    frame->show();
    // It opens on its first control, as every popover does.
    if (QWidget* stop = ui::Popover::openingStop(frame))
        stop->setFocus(Qt::PopupFocusReason);
}

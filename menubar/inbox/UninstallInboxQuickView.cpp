/*
 * Shows the inbox list as a page of self-painted cells. The constructor builds the lasting frame
 * once (header, empty text, scroll area, action button) and then calls rebuild(), which runs again
 * on each pendingChanged and replaces the whole grid. Both ways through rebuild() end in settle(),
 * so the size hints are fresh when the panel asks for a height. A cell measures and draws its
 * caption with the same font, so the height it reserves matches what it paints.
 */
#include "menubar/inbox/UninstallInboxQuickView.h"
#include "ui/Announce.h"

#include "menubar/inbox/UninstallInboxVM.h"
#include "ui/GradientDivider.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int kIcon = 64;
constexpr int kCaptionHeight = 32;
constexpr int kCellSpacing = 4;

QFont captionFont(const QWidget* w) {
    QFont f = w->font();
    f.setPointSizeF(11);
    f.setWeight(QFont::Normal);
    return f;
}

// 32 points, or two lines where the font's lines are taller than that.
int captionHeight(const QWidget* w) {
    // With a line spacing of 14 two lines need 28 and the result stays 32; with 17.5 they need 35
    // and the cell grows to 35.
    return std::max(kCaptionHeight, int(std::ceil(QFontMetricsF(captionFont(w)).lineSpacing() * 2)));
}
}  // namespace

UninstallInboxCell::UninstallInboxCell(const QImage& icon, const QString& caption, QWidget* parent)
    : QWidget(parent), icon_(icon), caption_(caption) {
    // Takes the full width of its grid column, while the height stays at the hint, for example 64
    // + 4 + 32 = 100.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize UninstallInboxCell::sizeHint() const {
    return {kIcon + 36, kIcon + kCellSpacing + captionHeight(this)};
}

QSize UninstallInboxCell::minimumSizeHint() const {
    // The tiny width lets the columns shrink to the viewport; the horizontal scroll bar is off, so
    // anything wider would be cut off.
    return {10, kIcon + kCellSpacing + captionHeight(this)};
}

// Lets QTextLayout find where the first line breaks, then gives all text after that break to the
// second line.
QStringList UninstallInboxCell::captionLines(int width) const {
    const QFontMetricsF fm(captionFont(this));
    QTextLayout layout(caption_, captionFont(this));
    QTextOption option(Qt::AlignHCenter);
    // Breaks between words where possible, and inside a word that alone is wider than the cell, so
    // a long name without spaces still wraps.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before textLength() is read: it decides how many characters this
        // line holds, and so where the next one starts.
        line.setLineWidth(width);
        if (i == 1) {
            // The second line takes the rest, cut with an ellipsis.
            lines << fm.elidedText(caption_.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << caption_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

void UninstallInboxCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Centred across the cell: at a width of 140 the icon starts at (140 - 64) / 2 = 38.
    const QRectF iconRect((width() - kIcon) / 2.0, 0, kIcon, kIcon);
    QPainterPath clip;
    clip.addRoundedRect(iconRect, 14, 14);
    p.save();
    // The clip rounds the icon's corners; save() and restore() keep it from cutting off the
    // caption drawn below.
    p.setClipPath(clip);
    if (!icon_.isNull())
        p.drawImage(iconRect, icon_);
    p.restore();

    const ui::KitTheme theme = ui::KitTheme::of(this);
    p.setFont(captionFont(this));
    p.setPen(theme.primary);
    const QFontMetricsF fm(captionFont(this));
    qreal y = kIcon + kCellSpacing;
    for (const QString& line : captionLines(width())) {
        p.drawText(QRectF(0, y, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, line);
        y += fm.lineSpacing();
    }
}

UninstallInboxQuickView::UninstallInboxQuickView(UninstallInboxVM& vm, std::function<void()> onBack,
                                                 std::function<void()> onClose,
                                                 std::function<void(const QList<PendingApp>&)> onOpenMainAndScan,
                                                 QWidget* parent)
    : QWidget(parent),
      vm_(&vm),
      onBack_(std::move(onBack)),
      onClose_(std::move(onClose)),
      onOpenMainAndScan_(std::move(onOpenMainAndScan)) {
    setFixedWidth(kWidth);
    setMinimumHeight(kMinimumHeight);
    setMaximumHeight(kMaximumHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* back = new ui::HoverButton(HoverButtonVisualPreset::standard);
    back->setSymbol(QStringLiteral("chevron.left"));
    back->setTitleShown(false);
    back->setAccessibleName(tr("Back"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (onBack_)
            onBack_();
    });
    back_ = back;
    auto* title = new QLabel(tr("Apps Removed"));
    QFont headline = title->font();
    headline.setPointSizeF(13);
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    header->addWidget(back, 0, Qt::AlignVCenter);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal));

    empty_ = new QLabel(tr("No recent removals."));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setMinimumHeight(120);
    QPalette secondary = empty_->palette();
    secondary.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
    empty_->setPalette(secondary);
    ui::makeStatusLine(empty_);
    column->addWidget(empty_, 1);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // The grid is stretched to the viewport's width, which is what lets its columns share that
    // width.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal));

    auto* footer = new QHBoxLayout;
    action_ = new QPushButton(tr("Open Tarnwick to Scan Leftovers"));
    action_->setDefault(true);
    // Hands over the list as it stands at the moment of the click; the view model itself is left
    // unchanged here.
    connect(action_, &QPushButton::clicked, this, [this] {
        if (onOpenMainAndScan_ && vm_)
            onOpenMainAndScan_(vm_->pending());
    });
    footer->addStretch(1);
    footer->addWidget(action_);
    footer->addStretch(1);
    column->addLayout(footer);

    // Return and the keypad's Enter are separate keys. Both need a shortcut because a default
    // button answers them by itself only inside a dialog; the context limits them to the time when
    // the focus is within this page.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, action_, &QPushButton::click);
    }

    connect(&vm, &UninstallInboxVM::pendingChanged, this, &UninstallInboxQuickView::rebuild);
    rebuild();
}

bool UninstallInboxQuickView::showsEmptyText() const {
    // isHidden() reflects the explicit hide() and show() in rebuild(), so the answer also holds
    // before the page is on screen, when isVisible() would be false.
    return !empty_->isHidden();
}

// The panel asks for the new height as soon as the list changes, before any
// posted layout request has run: the size hints must be current by then.
void UninstallInboxQuickView::settle() {
    layout()->invalidate();
    updateGeometry();
}

void UninstallInboxQuickView::rebuild() {
    // A fresh grid each time: a grid layout never gives back columns.
    gridHost_ = new QWidget;
    grid_ = new QGridLayout(gridHost_);
    grid_->setContentsMargins(20, 12, 20, 12);
    grid_->setHorizontalSpacing(0);
    grid_->setVerticalSpacing(20);
    const QList<PendingApp> apps = vm_ ? vm_->pending() : QList<PendingApp>{};
    // The old grid is replaced even when the list is empty, so no stale cells stay behind and
    // grid_ still points to a live layout.
    if (apps.isEmpty()) {
        scroll_->setWidget(gridHost_);  // deletes the previous one
        scroll_->hide();
        empty_->show();
        settle();
        return;
    }
    const int columns = UninstallInboxVM::columnCount(apps.size());
    for (int c = 0; c < columns; ++c)
        grid_->setColumnStretch(c, 1);
    for (qsizetype i = 0; i < apps.size(); ++i) {
        auto* cell = new UninstallInboxCell(apps[i].icon, UninstallInboxVM::caption(apps[i].name));
        cell->setObjectName(apps[i].id);
        // Fills row by row: with seven entries and 3 columns, index 5 goes to row 5 / 3 = 1,
        // column 5 % 3 = 2.
        grid_->addWidget(cell, int(i / columns), int(i % columns));
    }
    // Handed to the scroll area once filled: it takes its size hint from
    // the grid at that moment.
    scroll_->setWidget(gridHost_);  // deletes the previous one
    empty_->hide();
    scroll_->show();
    // Up to 320 high, as tall as the grid; it gives way first when the
    // panel's height cap is reached (large fonts), and then scrolls.
    const int gridHeight = gridHost_->sizeHint().height();
    // Two rows of cells 100 high make 200 + 20 spacing + 24 margins = 244, which becomes the
    // maximum. Three rows make 364, are held to 320 and scroll.
    scroll_->setMaximumHeight(std::min(gridHeight, kGridMaximumHeight));
    scroll_->setMinimumHeight(std::min(gridHeight, 96));
    settle();
}

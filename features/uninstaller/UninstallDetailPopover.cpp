/*
 * Builds the detail panel of one application: a header with icon, name, version and vendor above a
 * scrolling list of its related files. The files come from the view model's cache; each time
 * details change, the panel orders them and replaces the rows if the list differs. Ticks belong to
 * the view model: a click asks it to toggle a file, and its selection signal makes the rows read
 * their state back. Showing the panel requests the details, so it can open with an empty cache and
 * fill in later.
 */
#include "features/uninstaller/UninstallDetailPopover.h"

#include "catalog/AppOrdering.h"
#include "platform/Workspace.h"
#include "ui/Checkbox.h"
#include "ui/FileIcons.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PlainText.h"
#include "ui/StandardButtons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kMargin = 26;
constexpr int kFileIcon = 26;

// Plain text is forced because vendor names, reasons and paths come from outside and could
// otherwise be taken for rich text. The colour is read from the parent's theme once, when the
// label is made.
QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
    l->setPalette(pal);
    return l;
}

// An image drawn into a rounded square.
class RoundedImage final : public QWidget {
public:
    RoundedImage(QPixmap pixmap, int side, qreal radius, QWidget* parent)
        : QWidget(parent), pixmap_(std::move(pixmap)), radius_(radius) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The clip has to be set before drawing. The pixmap is then stretched to the whole square,
        // whatever its own size.
        p.setClipPath(ui::roundedRect(QRectF(rect()), radius_));
        if (!pixmap_.isNull())
            p.drawPixmap(rect(), pixmap_);
    }

private:
    QPixmap pixmap_;
    qreal radius_;
};

// Scales to device pixels and records the ratio, so a side of 56 at ratio 2 gives up to 112 pixels
// shown as 56. Without an icon of its own the application gets the theme's, which may be null;
// RoundedImage then draws nothing.
QPixmap appPixmap(const UninstallAppItem& app, int side, qreal ratio) {
    if (!app.icon.isNull()) {
        QPixmap pm = QPixmap::fromImage(app.icon.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio,
                                                        Qt::SmoothTransformation));
        pm.setDevicePixelRatio(ratio);
        return pm;
    }
    return QIcon::fromTheme(QStringLiteral("application-x-executable")).pixmap(QSize(side, side), ratio);
}

// One related file: checkbox, icon, name (with the reveal button under the
// pointer), reason, path and size. A click anywhere on it toggles the file.
class RelatedFileRow final : public QWidget {
public:
    RelatedFileRow(UninstallerVM* vm, const UninstallAppItem& app, const UninstallRelatedFile& file, QWidget* parent)
        : QWidget(parent), vm_(vm), file_(file) {
        // Makes Qt send the HoverEnter and HoverLeave events that event() turns into the hovered
        // state.
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        setObjectName(QStringLiteral("relatedFileRow"));
        const QString path = file.path();
        // The application itself can be among its related files; that row shows the application's
        // icon instead of one looked up by path.
        const bool isBundle = file.url == app.url;
        const qreal ratio = devicePixelRatioF();
        icon_ = isBundle ? appPixmap(app, kFileIcon, ratio) : ui::workspaceIcon(path).pixmap(QSize(kFileIcon, kFileIcon), ratio);

        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 5, 0, 5);
        row->setSpacing(8);
        box_ = new CustomCheckbox(false, false, 16, 3, false, this);
        box_->setAccessibleName(file.name());
        // Covers clicks on the box itself; clicks on the rest of the row arrive in
        // mouseReleaseEvent(). Both end in the same toggle.
        QObject::connect(box_, &CustomCheckbox::isOnChanged, this, [this](bool) { vm_->toggleRelatedFile(file_.url); });
        row->addWidget(box_, 0, Qt::AlignVCenter);
        // Keeps 26 + 16 = 42 pixels free for the icon that paintEvent() draws, so changing the
        // icon's size or place means changing both.
        row->addSpacing(kFileIcon + 16);  // the icon is painted

        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* nameLine = new QHBoxLayout;
        nameLine->setSpacing(4);
        name_ = new QLabel(this);
        name_->setTextFormat(Qt::PlainText);
        name_->setFont(ui::scaledFont(this, 13));
        name_->setMinimumWidth(40);
        // The text's width is ignored, so a long name cannot widen the row; resizeEvent() fits the
        // text to the width it gets.
        name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        nameLine->addWidget(name_, 1);
        // The button holds its own copy of the path and does not depend on the row's data.
        reveal_ = new RevealButton([path] { platform::Workspace::shared().revealInFileManager(path); }, this);
        reveal_->setVisible(false);
        reveal_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto* revealSlot = new QWidget(this);  // keeps the line's height when the button hides
        revealSlot->setFixedSize(reveal_->sizeHint());
        // Moved into the slot after its size hint was read; showing and hiding it then leaves the
        // name line's layout alone.
        reveal_->setParent(revealSlot);
        nameLine->addWidget(revealSlot, 0, Qt::AlignVCenter);
        texts->addLayout(nameLine);
        reason_ = secondaryLabel(file.reason, ui::scaledFont(this, 10), this);
        texts->addWidget(reason_);
        // Starts empty, since the width to elide to is known only in resizeEvent(); the tooltip
        // carries the whole path.
        path_ = secondaryLabel(QString(), ui::scaledFont(this, 10), this);
        path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        path_->setToolTip(ui::plainToolTip(path));
        texts->addWidget(path_);
        row->addLayout(texts, 1);
        size_ = secondaryLabel(formatByteCount(file.size), ui::scaledFont(this, 13), this);
        size_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(size_, 0, Qt::AlignVCenter);
        row->addSpacing(8);
        refresh();
    }

    const UninstallRelatedFile& file() const { return file_; }
    bool isTicked() const { return box_->isOn(); }
    QAbstractButton* revealButton() const { return reveal_; }

    // Takes the tick from the view model, so a selection changed elsewhere, such as by the list's
    // checkbox, shows here too.
    void refresh() {
        box_->setOn(vm_->selectedRelatedURLs().contains(file_.url));
        update();
    }

    void setHovered(bool hovered) {
        if (hovered_ == hovered)
            return;
        hovered_ = hovered;
        reveal_->setVisible(hovered);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Painted by the row itself, so the highlight lies beneath the labels, which are child
        // widgets.
        HoverHighlight look;
        look.cornerRadius = 6;
        look.paint(&p, QRectF(contentRect()), ui::KitTheme::of(this), hovered_);
        // Starts 8 pixels inside the highlight and is centred by height: a row 60 high puts it at
        // 30 - 13 = 17.
        const QRect icon(contentRect().left() + 8, height() / 2 - kFileIcon / 2, kFileIcon, kFileIcon);
        p.save();
        p.setClipPath(ui::roundedRect(QRectF(icon), 4));
        p.drawPixmap(icon, icon_);
        p.restore();
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Elides anew from the stored file and not from the label's text, so a wider row gets its
        // characters back.
        name_->setText(QFontMetrics(name_->font()).elidedText(singleLine(file_.name()), Qt::ElideRight, name_->width()));
        // Cut in the middle, so that both the start of the path and the file's own name tend to
        // stay readable.
        path_->setText(QFontMetrics(path_->font()).elidedText(singleLine(file_.path()), Qt::ElideMiddle, path_->width()));
    }

    bool event(QEvent* event) override {
        if (event->type() == QEvent::HoverEnter)
            setHovered(true);
        else if (event->type() == QEvent::HoverLeave)
            setHovered(false);
        return QWidget::event(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that took the press even when the pointer has left
        // it, so the position is checked: letting go outside the row cancels the click.
        if (event->button() == Qt::LeftButton && contentRect().contains(event->position().toPoint()))
            vm_->toggleRelatedFile(file_.url);
    }

private:
    // The part right of the checkbox, used for the highlight, the icon's place and the click test.
    // Leaving the box out keeps one click from toggling twice.
    QRect contentRect() const { return rect().adjusted(box_->width() + 4, 0, 0, 0); }

    UninstallerVM* vm_;
    // A copy, so the row stays valid while rebuild() replaces the list and the row waits for its
    // deletion.
    UninstallRelatedFile file_;
    QPixmap icon_;
    CustomCheckbox* box_;
    QLabel* name_;
    RevealButton* reveal_;
    QLabel* reason_;
    QLabel* path_;
    QLabel* size_;
    bool hovered_ = false;
};

}  // namespace

UninstallDetailPopover::UninstallDetailPopover(UninstallerVM* vm, UninstallAppItem app, QWidget* parent)
    : QWidget(parent), vm_(vm), app_(std::move(app)) {
    setAccessibleName(app_.name);
    setMinimumSize(520, 380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(10);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->setAlignment(Qt::AlignHCenter);
    header->addWidget(new RoundedImage(appPixmap(app_, 56, devicePixelRatioF()), 56, 12, this), 0, Qt::AlignHCenter);
    auto* name = new ui::WrappingLabel(app_.name, this);
    name->setTextFormat(Qt::PlainText);
    name->setFont(ui::scaledFont(this, 15, QFont::Bold));
    name->setAlignment(Qt::AlignHCenter);
    // At the minimum width of 520 the two margins of 26 leave 468 for the name.
    name->setMinimumWrapWidth(520 - 2 * kMargin);
    header->addWidget(name);
    auto* facts = new QHBoxLayout;
    facts->setSpacing(8);
    facts->addStretch(1);
    facts->addWidget(secondaryLabel(QStringLiteral("v") + app_.version, ui::scaledFont(this, 10), this));
    facts->addWidget(secondaryLabel(app_.vendor, ui::scaledFont(this, 10), this));
    facts->addStretch(1);
    header->addLayout(facts);
    column->addLayout(header);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, this));

    auto* title = new QLabel(tr("Related Files"), this);
    title->setFont(ui::scaledFont(this, 13, QFont::DemiBold));
    column->addWidget(title);
    loading_ = secondaryLabel(tr("Loading…"), ui::scaledFont(this, 10), this);
    column->addWidget(loading_);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Its rows are the stops (it scrolls to the one with the focus), not the
    // unnamed area round them.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The list follows the viewport's width, so with the horizontal bar off the rows elide their
    // texts instead of running out of view.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    list_ = new QWidget(scroll_);
    list_->setAutoFillBackground(false);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    // The stretch stays the last item and pushes the rows to the top; rebuild() inserts ahead of
    // it.
    rows_->addStretch(1);
    scroll_->setWidget(list_);
    list_->setAutoFillBackground(false);  // setWidget turns it on; rows sit on the popover
    column->addWidget(scroll_, 1);
    column->addStretch(0);

    connect(vm_, &UninstallerVM::detailsChanged, this, &UninstallDetailPopover::rebuild);
    connect(vm_, &UninstallerVM::selectionChanged, this, [this] {
        // The cast holds because rebuild() is the one place that puts widgets into this layout,
        // and it adds RelatedFileRow objects.
        for (QWidget* w : fileRows())
            static_cast<RelatedFileRow*>(w)->refresh();
    });
    // Comes last, as it uses the label, the scroll area and the layout made above. Details already
    // in the cache show at once.
    rebuild();
}

QSize UninstallDetailPopover::sizeHint() const {
    return QSize(560, 460);
}

void UninstallDetailPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a window is restored; they
    // request nothing.
    if (!event->spontaneous())
        vm_->loadDetails(app_);
}

QList<QWidget*> UninstallDetailPopover::fileRows() const {
    QList<QWidget*> out;
    for (int i = 0; i < rows_->count(); ++i) {
        // The trailing stretch has no widget and is skipped here, so the result holds file rows in
        // display order.
        if (QWidget* w = rows_->itemAt(i)->widget())
            out << w;
    }
    return out;
}

bool UninstallDetailPopover::showsLoading() const {
    // Asks for the label's own hidden flag, not isVisible(), so the answer also holds before the
    // panel is on screen.
    return !loading_->isHidden();
}

void UninstallDetailPopover::rebuild() {
    // An application not yet in the cache yields an empty list, which shows the loading label in
    // place of the scroll area.
    const std::vector<UninstallRelatedFile> files = detailFileOrder(app_, vm_->relatedCache().value(app_.id));
    loading_->setVisible(files.empty());
    scroll_->setVisible(!files.empty());
    // An unchanged list keeps its rows, and with them the hover state and the scroll position. The
    // visibility is set before this return so that it is also right for an empty list that stays
    // empty.
    if (files == shown_)
        return;
    shown_ = files;
    for (QWidget* w : fileRows()) {
        rows_->removeWidget(w);
        // Deletion waits for the event loop, so a row with an event handler still running is not
        // destroyed under it. Being out of the layout already, it no longer appears in fileRows().
        w->deleteLater();
    }
    // Counts up from the front, so two files land at 0 and 1 and the stretch moves to 2.
    int at = 0;
    for (const UninstallRelatedFile& f : files)
        rows_->insertWidget(at++, new RelatedFileRow(vm_, app_, f, list_));
}

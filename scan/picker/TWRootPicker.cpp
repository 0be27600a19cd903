/*
 * Draws a compact control showing the current scan location and opens a popover of alternatives
 * from it. The choice is read and written through a binding, which is either the caller's or one
 * backed by the picker's own field, while the last choice and recent folder are loaded and saved
 * under persistenceID_. Opening builds fresh rows from displayedChoices(); clicking a row closes
 * the popover and posts pick() or chooseFolder() for a later turn. Both end in writeBinding(),
 * which stores the value, refreshes the cached title and icon, and signals a change. Volumes enter
 * the list only once a non-spontaneous show event has run restoreOnAppear().
 */
#include "scan/picker/TWRootPicker.h"

#include "platform/Roots.h"
#include "platform/MainThread.h"
#include "platform/Volumes.h"
#include "ui/Accessibility.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PlainText.h"
#include "ui/Popover.h"
#include "ui/StandardButtons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Lightness runs from 0 to 255, so the window background counts as dark in the lower half of that
// range.
bool isDark(const QWidget* w) { return w->palette().color(QPalette::Window).lightness() < 128; }

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// One line of the popover: icon, title, and a soft highlight under the pointer
// or the keyboard focus.
class RootMenuRow final : public QAbstractButton {
public:
    RootMenuRow(const QIcon& icon, const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setIcon(icon);
        setText(title);
        setToolTip(QString());
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        // A long folder name is elided rather than widening the popover.
        const int text = qMin(fontMetrics().horizontalAdvance(text_()), 320);
        // Left padding, icon frame, gap, text and right padding: a title 100 wide gives 152 by 32.
        // With the text capped at 320, the hint is never wider than 372.
        return {12 + 20 + 8 + text + 12, 6 + 20 + 6};
    }

protected:
    void enterEvent(QEnterEvent* e) override {
        hover_ = true;
        update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        hover_ = false;
        update();
        QAbstractButton::leaveEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        // Only focus moved by the keyboard lights a row: the row focused when
        // the popover opens is not marked as if it were the current choice.
        keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
        update();
        QAbstractButton::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        keyboardFocus_ = false;
        update();
        QAbstractButton::focusOutEvent(e);
    }
    // The base class presses a button on Space, so Return and Enter are turned into a click here.
    // Returning early keeps the base class from handling the same key as well.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = isDark(this);
        // The pointer's row wins; the focus shows only while the pointer is
        // over no row, so that one row is lit at a time.
        bool lit = hover_;
        if (!lit && keyboardFocus_ && hasFocus()) {
            lit = true;
            for (QWidget* sibling : parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (sibling != this && sibling->underMouse())
                    lit = false;
            }
        }
        if (lit) {
            p.setPen(Qt::NoPen);
            p.setBrush(dark ? withAlpha(Qt::white, 0.10) : withAlpha(Qt::black, 0.07));
            p.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        const QRect iconFrame(12, (height() - 20) / 2, 20, 20);
        // The integer centre of a 20-pixel span lies just left of its middle, hence 7 and not 8.
        // For a frame from x 12 to 31 the centre is 21, so the icon starts at 14 and keeps 2
        // pixels free on both sides.
        const QRect iconRect(iconFrame.center().x() - 7, iconFrame.center().y() - 7, 16, 16);
        icon().paint(&p, iconRect, Qt::AlignCenter);
        // QRect::right() is the last pixel inside the rectangle, so the extra 1 steps past it. The
        // frame ends at 31 and the text starts at 40, which matches the 12 + 20 + 8 in sizeHint().
        const QRect textRect(iconFrame.right() + 1 + 8, 0, width() - (iconFrame.right() + 1 + 8) - 12, height());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    }

private:
    // sizeHint() declares a local called text, which hides the inherited text() even inside its
    // own initialiser. This wrapper gives it another way to reach the title.
    QString text_() const { return text(); }
    bool hover_ = false;
    bool keyboardFocus_ = false;
};

// A one-pixel rule with 4 pixels of space above and below. Drawing at y 4.5 centres the line on
// the middle pixel row of the 9, which keeps it crisp under a one-pixel pen.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(4 + 1 + 4); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(isDark(this) ? withAlpha(Qt::white, 0.12) : withAlpha(Qt::black, 0.10));
        p.drawLine(QPointF(8, 4.5), QPointF(width() - 8, 4.5));
    }
};

// The popover's list. Up and Down move between rows.
class RootPopoverContent final : public QWidget {
public:
    RootPopoverContent(const QList<TWRootChoice>& choices, std::function<void(const TWRootChoice&)> onPick,
                       std::function<void()> onChooseFolder, QWidget* parent = nullptr)
        : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->setSpacing(0);
        for (const TWRootChoice& choice : choices) {
            auto* row = new RootMenuRow(choice.iconImage(), choice.displayTitle(), this);
            // The lambda holds its own copies of the callback and the choice, because the
            // constructor's arguments are gone by the time a row is clicked.
            connect(row, &QAbstractButton::clicked, this, [onPick, choice] { onPick(choice); });
            layout->addWidget(row);
            rows_.append(row);
        }
        layout->addWidget(new Divider(this));
        // The last row is an action and not a location: its placeholder supplies only an icon and
        // a title, and a click goes to onChooseFolder without passing a choice.
        const TWRootChoice placeholder = TWRootChoice::chooseFolderPlaceholder();
        auto* choose = new RootMenuRow(placeholder.iconImage(), placeholder.displayTitle(), this);
        connect(choose, &QAbstractButton::clicked, this, [onChooseFolder] { onChooseFolder(); });
        layout->addWidget(choose);
        rows_.append(choose);
        setMinimumWidth(260);
    }

    // The popup reason leaves the row unlit, since focusInEvent() lights a row only for Tab and
    // Backtab reasons. The popover must already be shown for the focus to take effect at once.
    void focusFirst() {
        if (!rows_.isEmpty())
            rows_.first()->setFocus(Qt::PopupFocusReason);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // When the focus is on no row, the cast yields null and the index is -1; the first arrow
        // key then goes to row 0.
        const int at = rows_.indexOf(dynamic_cast<RootMenuRow*>(focusWidget()));
        if ((e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) && !rows_.isEmpty()) {
            const int step = e->key() == Qt::Key_Down ? 1 : -1;
            // Adding the row count keeps the left operand of % from going negative. With 4 rows,
            // Up from row 0 gives (0 - 1 + 4) % 4 = 3, and Down from row 3 gives 8 % 4 = 0.
            const int next = at < 0 ? 0 : (at + step + int(rows_.size())) % int(rows_.size());
            // The Tab reason is passed on purpose: it makes focusInEvent() treat the move as a
            // keyboard one and light the row.
            rows_[next]->setFocus(Qt::TabFocusReason);
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    // Rows in visual order, with the folder action last. The pointers do not own the rows; the
    // content widget does, as their parent.
    QList<RootMenuRow*> rows_;
};

}  // namespace

TWRootPicker::TWRootPicker(Binding binding, QString persistenceID, bool showPhotosLibrary, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)), persistenceID_(std::move(persistenceID)),
      showPhotosLibrary_(showPhotosLibrary) {
    setFixedSize(fixedWidth, controlHeight);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Scan location"));
    // It opens a menu of the places to scan.
    ui::setAccessibleRole(this, QAccessible::ButtonMenu);
    // Only fills the cached title and icon. Nothing is written to the binding until the picker is
    // shown.
    refresh();
}

// Delegates with an empty binding, so the first refresh() falls back to the saved choice. The
// accessors are installed afterwards and capture this, which ties them to the picker's lifetime.
TWRootPicker::TWRootPicker(QString persistenceID, bool showPhotosLibrary, QWidget* parent)
    : TWRootPicker(Binding{}, std::move(persistenceID), showPhotosLibrary, parent) {
    binding_.get = [this] { return ownChoice_; };
    binding_.set = [this](const TWRootChoice& c) { ownChoice_ = c; };
}

// The connection is cut before the popover is deleted, so that a closed signal sent during its
// teardown cannot run the handler on a picker that is being destroyed.
TWRootPicker::~TWRootPicker() {
    if (popover_) {
        popover_->disconnect(this);
        delete popover_.data();
    }
}

std::optional<TWRootChoice> TWRootPicker::choice() const {
    return binding_.get ? binding_.get() : std::nullopt;
}

// A bound value wins over the saved one, and whichever is used goes through validation. Unlike
// restoreOnAppear(), this stores nothing.
TWRootChoice TWRootPicker::currentChoice() const {
    const std::optional<TWRootChoice> bound = choice();
    return TWRootChoice::validatedChoice(bound ? bound : TWRootChoice::loadLastChoice(persistenceID_));
}

// Looks at the disk on each call, so a library folder that appears or vanishes is noticed the next
// time the list is built.
bool TWRootPicker::offersPhotosLibrary() const {
    return showPhotosLibrary_ && QFileInfo(TWRootChoice::photosLibraryPath()).isDir();
}

// Order matters: home, photos library, recent folder, then the rest. A folder that is both recent
// and in baseChoices_ is listed once, at its earlier place.
QList<TWRootChoice> TWRootPicker::displayedChoices() const {
    QList<TWRootChoice> out{TWRootChoice::home()};
    if (offersPhotosLibrary())
        out.append(TWRootChoice::photosLibrary());
    if (recentFolder_) {
        const TWRootChoice recent = TWRootChoice::folder(*recentFolder_);
        if (!out.contains(recent))
            out.append(recent);
    }
    // Home and the photos library were settled above. Skipping them here also stops a library
    // entry left in baseChoices_ from showing after its folder has gone.
    for (const TWRootChoice& c : baseChoices_) {
        if (c.kind() == TWRootChoice::Kind::home || c.kind() == TWRootChoice::Kind::photosLibrary)
            continue;
        if (!out.contains(c))
            out.append(c);
    }
    return out;
}

// Rebuilds the list from nothing, which drops folders that chooseFolder() inserted. The latest of
// them can still be offered through recentFolder_.
void TWRootPicker::reloadBaseChoices() {
    QList<TWRootChoice> base{TWRootChoice::home()};
    if (offersPhotosLibrary())
        base.append(TWRootChoice::photosLibrary());
    // A replaced system root (the sample system of the demo) stands for the
    // file system: the machine's own disks are never offered beside it.
    const QString systemRoot = platform::Roots::systemRoot();
    if (systemRoot != QLatin1String("/")) {
        base.append(TWRootChoice::volume(systemRoot));
    } else {
        for (const platform::MountedVolume& v : platform::Volumes::mounted())
            base.append(TWRootChoice::volume(v.path));
    }
    baseChoices_ = base;
}

void TWRootPicker::restoreOnAppear() {
    reloadBaseChoices();
    const std::optional<QString> recent = TWRootChoice::loadRecentFolder(persistenceID_);
    // A remembered folder that no longer exists is not offered, but its saved entry is left
    // untouched.
    recentFolder_ = recent && QFileInfo::exists(*recent) ? recent : std::nullopt;
    const std::optional<TWRootChoice> bound = choice();
    // With nothing bound yet, this pushes the saved choice into the binding and so emits
    // choiceChanged. If the validated value equals the bound one, no signal follows.
    writeBinding(TWRootChoice::validatedChoice(bound ? bound : TWRootChoice::loadLastChoice(persistenceID_)));
}

// Validation comes first so that the binding and the saved choice receive the same value, even if
// the location changed while the popover was open.
void TWRootPicker::pick(const TWRootChoice& picked) {
    const TWRootChoice c = TWRootChoice::validatedChoice(picked);
    writeBinding(c);
    TWRootChoice::saveLastChoice(c, persistenceID_);
    closePopover();
}

void TWRootPicker::chooseFolder() {
    closePopover();
    FolderPrompt prompt;
    prompt.startIn = recentFolder_.value_or(DirectoryAccessManager::shared().realHomeURL());
    prompt.title = QStringLiteral("Choose Folder");
    prompt.acceptLabel = QStringLiteral("Choose");
    prompt.canCreateFolders = false;
    if (QWidget* w = window()) {
        w->raise();
        w->activateWindow();
    }
    // The local shared pointer keeps the prompter alive through the call, even if the picker that
    // also holds it is destroyed meanwhile.
    const std::shared_ptr<FolderPrompter> chooser = chooser_ ? chooser_ : DirectoryAccessManager::dialogPrompter();
    // The dialog runs an event loop of its own, in which the screen may close
    // and take this picker with it.
    const QPointer<TWRootPicker> self(this);
    const std::optional<QString> url = chooser ? chooser->chooseFolder(prompt) : std::nullopt;
    if (!self)
        return;
    // Cancelling returns the binding to the last saved choice. The validated result is saved
    // again, so a stored value that validation replaced does not linger.
    if (!url || url->isEmpty()) {
        const TWRootChoice last = TWRootChoice::validatedChoice(TWRootChoice::loadLastChoice(persistenceID_));
        writeBinding(last);
        TWRootChoice::saveLastChoice(last, persistenceID_);
        return;
    }
    TWRootChoice::saveRecentFolder(*url, persistenceID_);
    recentFolder_ = *url;
    const TWRootChoice folder = TWRootChoice::folder(*url);
    // Inserts just after home, or at 0 while the list is still empty. Choosing A and then B leaves
    // home, B, A, so A stays on offer until the next reload.
    if (!baseChoices_.contains(folder))
        baseChoices_.insert(qMin<qsizetype>(1, baseChoices_.size()), folder);
    writeBinding(folder);
    TWRootChoice::saveLastChoice(folder, persistenceID_);
}

bool TWRootPicker::isOpen() const { return popover_ && popover_->isVisible(); }

void TWRootPicker::setOpen(bool open) {
    if (open == isOpen())
        return;
    if (!open) {
        closePopover();
        return;
    }
    // The rows are a snapshot of the choices at this moment; a later change to the list appears
    // the next time the popover is opened.
    auto* content = new RootPopoverContent(
        displayedChoices(),
        [this](const TWRootChoice& c) {
            // Close first, apply on a later turn.
            closePopover();
            // The choice is captured by value because the reference points into the clicked row's
            // handler, which may be gone when the posted call runs.
            platform::MainThread::post(this, [this, c] { pick(c); });
        },
        [this] {
            closePopover();
            platform::MainThread::post(this, [this] { chooseFolder(); });
        });
    content->setAccessibleName(accessibleName());
    auto* popover = new ui::Popover(content, ui::Popover::ArrowEdge::Bottom, this);
    // A click on the control that closes the popover must not open it again.
    popover->setAttribute(Qt::WA_NoMouseReplay);
    popover_ = popover;
    // Deletion is deferred because the popover is still emitting its signal. The pointer is
    // cleared only if it still names this popover, so a newer one is not lost.
    connect(popover, &ui::Popover::closed, this, [this, popover] {
        popover->deleteLater();
        if (popover_ == popover)
            popover_.clear();
        update();
        emit openChanged(false);
    });
    popover->showFor(this, rect());
    content->focusFirst();
    update();
    emit openChanged(true);
}

// Only hides the popover; the closed handler set up in setOpen() does the deletion and the
// signalling. Calling this with nothing open is harmless, which pick() relies on.
void TWRootPicker::closePopover() {
    if (popover_ && popover_->isVisible())
        popover_->hide();
}

// Passing null restores the default, since chooseFolder() then uses the standard dialog prompter.
void TWRootPicker::setFolderChooser(std::shared_ptr<FolderPrompter> chooser) { chooser_ = std::move(chooser); }

void TWRootPicker::writeBinding(const TWRootChoice& c) {
    // Must be read before the setter runs, or the comparison below would see the new value on both
    // sides. An unset binding differs from every choice, so the first write emits.
    const std::optional<TWRootChoice> before = choice();
    if (binding_.set)
        binding_.set(c);
    refresh();
    if (before != c)
        emit choiceChanged(c);
}

// Caches what paintEvent() draws, so painting never loads or validates a choice. A value changed
// behind the binding stays invisible until this runs again.
void TWRootPicker::refresh() {
    shown_ = currentChoice();
    shownTitle_ = shown_.displayTitle();
    shownIcon_ = shown_.iconImage();
    setToolTip(ui::plainToolTip(shown_.folderPath().value_or(QString())));
    update();
}

void TWRootPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; those do not reload the choices.
    if (!event->spontaneous())
        restoreOnAppear();
}

void TWRootPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(this);
    // The half-pixel inset puts the one-pixel outline on pixel centres and keeps it inside the
    // widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    constexpr double cornerRadius = 6;
    if (isHovering_ || pressed_ || isOpen()) {
        p.setPen(Qt::NoPen);
        p.setBrush(dark ? withAlpha(Qt::white, pressed_ ? 0.10 : 0.06) : withAlpha(Qt::black, pressed_ ? 0.09 : 0.05));
        p.drawRoundedRect(frame, cornerRadius, cornerRadius);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(dark ? withAlpha(Qt::white, 0.28) : QColor::fromRgbF(0.7f, 0.7f, 0.7f), 1.0));
    p.drawRoundedRect(frame, cornerRadius, cornerRadius);
    if (ui::showsFocusRing(this) && !isOpen())
        ui::paintFocusRing(&p, QRectF(rect()), cornerRadius + 1, ui::KitTheme::of(this));

    constexpr int horizontalPadding = 8;
    constexpr int spacing = 6;
    const int chevronWidth = 9;
    int x = horizontalPadding;
    const QRect iconFrame(x, (height() - 18) / 2, 18, 18);
    shownIcon_.paint(&p, iconFrame.adjusted(1, 1, -1, -1), Qt::AlignCenter);
    // The icon frame spans x 8 to 25, so the text starts at 32. The chevron takes the last 17
    // pixels including padding, which leaves width() - 55 for the title before it is elided.
    x = iconFrame.right() + 1 + spacing;
    const int chevronLeft = width() - horizontalPadding - chevronWidth;
    const QRect textRect(x, 0, chevronLeft - spacing - x, height());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(shownTitle_, Qt::ElideRight, textRect.width()));

    // "chevron.down" in the secondary colour.
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.55f);
    QPen pen(secondary, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const double cy = height() / 2.0;
    QPainterPath chevron;
    chevron.moveTo(chevronLeft + 0.5, cy - 2.2);
    chevron.lineTo(chevronLeft + chevronWidth / 2.0, cy + 2.3);
    chevron.lineTo(chevronLeft + chevronWidth - 0.5, cy - 2.2);
    p.drawPath(chevron);
}

void TWRootPicker::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void TWRootPicker::leaveEvent(QEvent* event) {
    isHovering_ = false;
    // Forgetting the press here means that a release arriving afterwards does not toggle the
    // popover.
    pressed_ = false;
    update();
    QWidget::leaveEvent(event);
}

void TWRootPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

// Toggles only when the left button was pressed on the control and released inside it, so dragging
// off before letting go cancels the click.
void TWRootPicker::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    if (event->button() == Qt::LeftButton && wasPressed && rect().contains(event->position().toPoint()))
        setOpen(!isOpen());
    update();
    QWidget::mouseReleaseEvent(event);
}

void TWRootPicker::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        // These keys only open. If the popover is already showing, setOpen() returns without doing
        // anything.
        setOpen(true);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Builds a centred column of an optional sentence, the picker and a Scan button. The picker must
// not be null, and an empty sentence leaves no gap because no label is created.
QWidget* rootPickerLanding(TWRootPicker* picker, std::function<void()> onScan, const QString& whatItDoes) {
    QVBoxLayout* column = nullptr;
    QWidget* w = ui::centredColumn(16, column);
    if (!whatItDoes.isEmpty()) {
        auto* sentence = new ui::WrappingLabel(whatItDoes, w);
        sentence->setObjectName(QStringLiteral("whatItDoes"));
        sentence->setAlignment(Qt::AlignHCenter);
        ui::setSecondaryText(sentence);
        sentence->fixToWidth(420);
        column->addWidget(sentence, 0, Qt::AlignHCenter);
    }
    // Reparenting hands ownership of the picker to the returned widget, so destroying that widget
    // destroys the picker too.
    picker->setParent(w);
    column->addWidget(picker, 0, Qt::AlignHCenter);
    column->addWidget(new ScanButton(QStringLiteral("Scan"), std::move(onScan), w), 0, Qt::AlignHCenter);
    return w;
}

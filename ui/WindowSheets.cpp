#include "ui/WindowSheets.h"

#include "ui/KitTheme.h"
#include "ui/SheetChrome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <optional>

namespace {

constexpr int kWindowMargin = 12;  // least room between the sheet and the window's edges
constexpr int kShadow = 16;        // the frame's padding, where its shadow is drawn
constexpr qreal kCornerRadius = 10;

QPainterPath sheetShape(const QRectF& rect) { return ui::roundedRect(rect, kCornerRadius); }

// The sheet's own surface: a rounded card in the window's colour with a soft
// shadow around it, holding the dialog.
class SheetFrame final : public QWidget {
public:
    explicit SheetFrame(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("sheetFrame"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kShadow, kShadow, kShadow, kShadow);
        layout->setSpacing(0);
    }
    QRect surface() const { return rect().adjusted(kShadow, kShadow, -kShadow, -kShadow); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = surface();
        const bool dark = ui::KitTheme::isDark(palette());
        ui::paintSoftShadow(&p, card, kCornerRadius, dark ? 0.5 : 0.25, kShadow * 0.75, QPointF(0, 4));
        p.fillPath(sheetShape(card), palette().color(QPalette::Window));
        p.setPen(QPen(dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30), 1));
        p.drawPath(sheetShape(card.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
};

constexpr char kSheetExitProperty[] = "twSheetExit";
constexpr char kDestructiveProperty[] = "twDestructive";

bool isStopOf(const QWidget* dialog, const QWidget* w) {
    return dialog->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
}

// Where a sheet opens: its first control that takes Tab and acts, the close
// button only where nothing else does. Never on what destroys: a sheet that
// shows such a control opens on its Cancel.
QWidget* openingStop(QDialog* dialog) {
    QWidget* first = nullptr;
    QWidget* cancel = nullptr;
    QWidget* close = nullptr;
    bool destroys = false;
    for (QWidget* w = dialog->nextInFocusChain(); w && w != dialog; w = w->nextInFocusChain()) {
        if (!isStopOf(dialog, w))
            continue;
        if (ui::isDestructive(w)) {
            destroys = true;
            continue;
        }
        const int exit = w->property(kSheetExitProperty).toInt();
        if (exit == int(ui::SheetExit::close)) {
            close = close ? close : w;
            continue;
        }
        if (exit == int(ui::SheetExit::cancel) && !cancel)
            cancel = w;
        first = first ? first : w;
    }
    if (destroys && cancel)
        return cancel;
    return first ? first : close;
}

// The focus goes to the sheet's focused control (as it opens, not one that
// destroys), else to its opening stop, else to the sheet itself. It shows
// the ring at once: a sheet opens where the keyboard goes on.
void focusInto(QDialog* dialog, bool opening) {
    QWidget* target = dialog->focusWidget();
    if (!target || target == dialog || !target->isVisible() || (opening && ui::isDestructive(target)))
        target = openingStop(dialog);
    if (target) {
        target->setFocus(Qt::OtherFocusReason);
        ui::showFocusRing(target);
    } else {
        dialog->setFocus(Qt::OtherFocusReason);
    }
}

QList<ui::SheetScrim*> scrimsOf(const QWidget* window) {
    QList<ui::SheetScrim*> out;
    if (!window)
        return out;
    // Children keep their order of creation; each new layer is raised on top.
    for (QObject* child : window->children()) {
        auto* scrim = qobject_cast<ui::SheetScrim*>(child);
        if (scrim && scrim->dialog() && !scrim->isFinished())
            out.append(scrim);
    }
    return out;
}

// Tab or Backtab, as the window would take them to move the focus.
std::optional<bool> focusStep(const QKeyEvent* key) {
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier)))
        return false;
    if (key->key() == Qt::Key_Tab)
        return true;
    return std::nullopt;
}

bool takesTabItself(const QWidget* w) {
    if (qobject_cast<const QGraphicsView*>(w))
        return true;
    if (auto* edit = qobject_cast<const QTextEdit*>(w))
        return !edit->tabChangesFocus() && !edit->isReadOnly();
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(w))
        return !edit->tabChangesFocus() && !edit->isReadOnly();
    return false;
}

// The next control of the sheet after (or before) `from` that takes Tab,
// round from its last to its first.
QWidget* nextInSheet(QWidget* sheet, QWidget* from, bool forward) {
    for (QWidget* w = forward ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (isStopOf(sheet, w))
            return w;
    }
    return nullptr;
}

// The first control after `from` in the focus chain that takes Tab and is
// in sight, looked for in from's nearest container that holds one.
QWidget* nearestStop(QWidget* from, QWidget* window) {
    auto takesTab = [](const QWidget* w) {
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            return false;
        for (const QWidget* at = w; at; at = at->parentWidget())
            if (qobject_cast<const ui::SheetScrim*>(at))
                return false;
        return true;
    };
    for (QWidget* scope = from->parentWidget(); scope; scope = scope->parentWidget()) {
        for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain())
            if (scope->isAncestorOf(w) && takesTab(w))
                return w;
        if (scope == window)
            break;
    }
    return nullptr;
}

bool isPlainEscape(const QKeyEvent* key) {
    return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

namespace ui {

void markDestructive(QAbstractButton* control, bool on) {
    control->setProperty(kDestructiveProperty, on);
    if (auto* push = qobject_cast<QPushButton*>(control); push && on) {
        push->setAutoDefault(false);
        push->setDefault(false);
    }
}

bool isDestructive(const QWidget* control) { return control && control->property(kDestructiveProperty).toBool(); }

void markSheetExit(QAbstractButton* button, SheetExit kind) {
    button->setProperty(kSheetExitProperty, int(kind));
}

QAbstractButton* sheetExitButton(const QWidget* sheet) {
    if (!sheet)
        return nullptr;
    QAbstractButton* best = nullptr;
    int bestKind = 0;
    for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>()) {
        const int kind = b->property(kSheetExitProperty).toInt();
        if (kind > bestKind && b->isVisibleTo(sheet) && b->isEnabled()) {
            best = b;
            bestKind = kind;
        }
    }
    return best;
}

bool leaveSheetByKeyboard(QWidget* sheet) {
    QAbstractButton* exit = sheetExitButton(sheet);
    if (!exit)
        return false;
    exit->click();
    return true;
}

SheetScrim::SheetScrim(QWidget* window, QWidget* opener, QDialog* dialog)
    : QWidget(window), window_(window), opener_(opener), dialog_(dialog) {
    setObjectName(QStringLiteral("sheetScrim"));
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::NoFocus);
    QWidget* focus = window->focusWidget();
    previousFocus_ = focus ? focus : opener;
    previousFocusByKeyboard_ = previousFocus_ && showsFocusRing(previousFocus_);

    auto* frame = new SheetFrame(this);
    frame_ = frame;
    // A child, not a window: no title bar, no window-manager buttons, and it
    // moves with its window.
    dialog->setParent(frame, Qt::Widget);
    // A dialog places itself on its first show unless told it has been placed.
    dialog->setAttribute(Qt::WA_Moved);
    frame->layout()->addWidget(dialog);

    window->installEventFilter(this);
    frame->installEventFilter(this);
    dialog->installEventFilter(this);
    qApp->installEventFilter(this);
    connect(dialog, &QDialog::finished, this, &SheetScrim::finish);
    connect(dialog, &QObject::destroyed, this, &SheetScrim::finish);
    setGeometry(window->rect());
    raise();
}

QDialog* SheetScrim::dialog() const { return dialog_.data(); }

SheetScrim::~SheetScrim() {
    qApp->removeEventFilter(this);
    // The dialog ends with our children, when this is only a QWidget any more:
    // its "destroyed" must not reach finish() then.
    if (dialog_)
        disconnect(dialog_, nullptr, this, nullptr);
    // The sheet may go while its caller still waits (the window closed, or
    // a nested event loop deleted it first): a dialog the caller owns must
    // not go with our children, or the caller frees it a second time.
    if (dialog_ && !ownsDialog_ && isAncestorOf(dialog_)) {
        dialog_->hide();
        dialog_->setParent(nullptr);
    }
}

void SheetScrim::finish() {
    if (finished_)
        return;
    finished_ = true;
    qApp->removeEventFilter(this);
    // Whether the keyboard is still in the sheet (not moved on by whoever
    // closed it, such as its card giving the focus back as it hides).
    QWidget* focus = QApplication::focusWidget();
    const bool focusInSheet = !focus || isAncestorOf(focus);
    if (dialog_)
        dialog_->removeEventFilter(this);
    // Back to the control the keyboard was at, in the window or in the sheet
    // now on top (an alert closed over its sheet); where it is gone (greyed
    // or hidden by what the sheet did), to the nearest one that takes Tab,
    // in the same card or pane before the rest of the window. Before the
    // layer hides: hidden with the focus inside, it would hand the focus to
    // the next control of the window first, which a screen reader hears on
    // the way.
    QWidget* back = previousFocus_ ? previousFocus_.data() : opener_.data();
    const QList<SheetScrim*> below = scrimsOf(window_);
    if (back && window_ && (below.isEmpty() || below.last()->isAncestorOf(back))) {
        if (!back->isVisible() || !back->isEnabled())
            back = focusInSheet ? nearestStop(back, window_) : nullptr;
        if (back)
            back->setFocus(previousFocusByKeyboard_ ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
    }
    hide();
    deleteLater();
}

void SheetScrim::place() {
    if (!window_ || !dialog_ || placing_)
        return;
    placing_ = true;
    setGeometry(window_->rect());
    frame_->layout()->activate();
    const QRect room = rect().adjusted(kWindowMargin - kShadow, kWindowMargin - kShadow, kShadow - kWindowMargin,
                                       kShadow - kWindowMargin);
    QSize size = frame_->sizeHint().expandedTo(frame_->minimumSizeHint()).boundedTo(room.size());
    QRect r(QPoint(), size);
    QPoint centre = rect().center();
    if (opener_ && opener_ != window_ && opener_->isVisible() && window_->isAncestorOf(opener_))
        centre = opener_->mapTo(window_.data(), opener_->rect().center());
    r.moveCenter(centre);
    r.moveLeft(std::clamp(r.left(), room.left(), std::max(room.left(), room.right() - r.width() + 1)));
    r.moveTop(std::clamp(r.top(), room.top(), std::max(room.top(), room.bottom() - r.height() + 1)));
    frame_->setGeometry(r);
    frame_->layout()->activate();
    // The dialog's own backgrounds end at the rounded corners.
    const QRectF inner(QPointF(0, 0), QSizeF(dialog_->size()));
    dialog_->setMask(QRegion(sheetShape(inner).toFillPolygon().toPolygon()));
    placing_ = false;
}

void SheetScrim::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KitTheme::isDark(palette()) ? QColor(0, 0, 0, 115) : QColor(0, 0, 0, 64));
}

void SheetScrim::keepFocusInside(QWidget* target) {
    Q_UNUSED(target);
    // On the next turn, while the sheet still shows: one that closed
    // meanwhile takes no focus. Qt tells a screen reader that a hidden widget
    // asked for the focus has it, and the closed sheet would be the last
    // thing it hears, after the control the focus went back to.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Back inside meanwhile (a closed alert gave it back): left there.
            QWidget* focus = QApplication::focusWidget();
            if (!finished_ && dialog_ && dialog_->isVisible() && !(focus && dialog_->isAncestorOf(focus)))
                focusInto(dialog_, false);
        },
        Qt::QueuedConnection);
}

bool SheetScrim::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        if (watched == window_ || watched == dialog_ || watched == frame_)
            QMetaObject::invokeMethod(this, &SheetScrim::place, Qt::QueuedConnection);
        break;
    case QEvent::Hide:
        // Hidden by its owner (not with its window): the sheet is over.
        if (watched == dialog_ && dialog_->isHidden())
            finish();
        break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        // Tab goes round the top sheet's controls, never to the window behind
        // it. Controls that take Tab themselves (text editors, scenes) keep it.
        if (auto* w = qobject_cast<QWidget*>(watched); w && dialog_ && event->type() == QEvent::KeyPress &&
                                                       w == QApplication::focusWidget() && dialog_->isAncestorOf(w) &&
                                                       !takesTabItself(w)) {
            const std::optional<bool> forward = focusStep(static_cast<QKeyEvent*>(event));
            const QList<SheetScrim*> layers = scrimsOf(window_);
            if (forward && !layers.isEmpty() && layers.last() == this) {
                if (QWidget* next = nextInSheet(dialog_, w, *forward))
                    next->setFocus(*forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                event->accept();
                return true;
            }
        }
        // Escape leaves the top sheet from wherever the focus is inside it,
        // before a shortcut of the window behind can take the key.
        auto* w = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (!w || !dialog_ || !isPlainEscape(key) || (w != dialog_ && !dialog_->isAncestorOf(w)))
            break;
        const QList<SheetScrim*> layers = scrimsOf(window_);
        if (layers.isEmpty() || layers.last() != this || !sheetExitButton(dialog_))
            break;
        event->accept();
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
            leaveSheetByKeyboard(dialog_);
        return true;
    }
    case QEvent::FocusIn: {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !window_ || !dialog_ || w->window() != window_)
            break;
        const QList<SheetScrim*> layers = scrimsOf(window_);
        if (layers.isEmpty() || layers.last() != this || isAncestorOf(w))
            break;
        keepFocusInside(w);
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void SheetScrim::mousePressEvent(QMouseEvent* event) { event->accept(); }
void SheetScrim::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void SheetScrim::wheelEvent(QWheelEvent* event) { event->accept(); }

void nameSheet(QDialog* dialog, const QString& title, const QString& subject) {
    const QString name = subject.isEmpty() ? title : QStringLiteral("%1: %2").arg(title, subject);
    // Told to a screen reader at every call: only a new name.
    if (dialog && dialog->accessibleName() != name)
        dialog->setAccessibleName(name);
}

QString sheetTitle(const QDialog* dialog) {
    if (!dialog->windowTitle().isEmpty())
        return dialog->windowTitle();
    const SheetChrome* chrome = dialog->findChild<const SheetChrome*>();
    return chrome ? chrome->title() : QString();
}

namespace {

// Whether `window` is wide enough for the sheet inside it, its margins kept.
bool holdsSheet(const QWidget* window, const QDialog* dialog) {
    const int least = std::max(dialog->minimumSizeHint().width(), dialog->minimumWidth());
    return least + 2 * kWindowMargin <= window->width();
}

// `frame` moved into `room`, as little as it takes.
QPoint movedInto(const QRect& frame, const QRect& room) {
    return {std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() + 1 - frame.width())),
            std::clamp(frame.top(), room.top(), std::max(room.top(), room.bottom() + 1 - frame.height()))};
}

// A sheet as a window of its own, over `window` as far as its screen allows.
void openOver(QWidget* window, QDialog* dialog) {
    dialog->setWindowModality(Qt::WindowModal);
    const QScreen* screen = window ? window->screen() : nullptr;
    if (screen) {
        dialog->adjustSize();
        QRect place(QPoint(), dialog->size());
        place.moveCenter(window->frameGeometry().center());
        dialog->move(movedInto(place, screen->availableGeometry()));
    }
    dialog->open();
    // Its frame, where the window system has drawn one by now, stays inside too.
    if (screen && dialog->frameGeometry() != dialog->geometry())
        dialog->move(movedInto(dialog->frameGeometry(), screen->availableGeometry()));
}

}  // namespace

void presentInWindow(QWidget* opener, QDialog* dialog) {
    // A dialog without a name is heard as "dialog" and nothing more.
    if (dialog->accessibleName().isEmpty())
        nameSheet(dialog, sheetTitle(dialog));
    QWidget* window = opener ? opener->window() : nullptr;
    if (!window || window == dialog) {
        openOver(nullptr, dialog);
        return;
    }
    // A window narrower than the sheet (the menu-bar panel) would cut it: it
    // shows as a window of its own over that window, on the control a sheet
    // opens on. Not over a popup, which closes as another window shows.
    if (!holdsSheet(window, dialog) && window->windowType() != Qt::Popup) {
        openOver(window, dialog);
        focusInto(dialog, true);
        return;
    }
    auto* scrim = new SheetScrim(window, opener, dialog);
    scrim->show();
    dialog->show();
    scrim->place();
    focusInto(dialog, true);
}

int execInWindow(QWidget* opener, QDialog* dialog) {
    QWidget* window = opener ? opener->window() : nullptr;
    if (!window || window == dialog)
        return dialog->exec();
    int result = QDialog::Rejected;
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, [&](int r) {
        result = r;
        loop.quit();
    });
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    // The sheet takes the dialog among its children while it shows; after
    // the wait it goes back to the parent its caller gave it, which frees it
    // (or to none, where that parent went meanwhile).
    const QPointer<QDialog> guard(dialog);
    const QPointer<QWidget> parentBefore = dialog->parentWidget();
    const Qt::WindowFlags flagsBefore = dialog->windowFlags();
    presentInWindow(opener, dialog);
    for (SheetScrim* scrim : scrimsOf(window))
        if (scrim->dialog() == dialog) {
            scrim->leaveDialogToItsOwner();
            // Its window gone, the sheet goes and leaves the dialog: a cancel.
            QObject::connect(scrim, &QObject::destroyed, &loop, &QEventLoop::quit);
        }
    loop.exec(QEventLoop::DialogExec);
    if (guard && guard->parentWidget() != parentBefore) {
        guard->hide();
        guard->setParent(parentBefore, flagsBefore);
    }
    return result;
}

QList<QDialog*> openSheets(const QWidget* window) {
    QList<QDialog*> out;
    for (SheetScrim* scrim : scrimsOf(window))
        out.append(scrim->dialog());
    return out;
}

bool hasOpenSheet(const QWidget* window) { return !scrimsOf(window).isEmpty(); }

}  // namespace ui

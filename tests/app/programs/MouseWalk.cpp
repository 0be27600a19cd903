// The main window by mouse alone, with real clicks under a real window
// manager on a 1024 by 600 screen: in each hub, each module's card and each
// sheet, every control a person can click (a button, a switch, a check box,
// a tab, a menu button) is read from the accessibility bus as a screen
// reader reads it, with where it is drawn, and clicked by the X server
// (XTest) at the centre of that place. The click must do what the control's
// accessibility action does: open a popover or a window, show a sheet, open
// or close a card, change the section, flip a switch, open an address, or
// change the page. A control whose click does nothing fails with its name,
// and so does every popover or window a click opens outside the screen's
// visible frame. Lists are one control each here: their rows have walks of
// their own (a real double click on Space Analyzer's folder rows below).
//
// `mouse_walk [gtest options]` starts an X server (1024 by 600), openbox and
// a session bus of its own (OwnDesktop) and runs its cases there, on xcb
// with the accessibility bridge on, on a sample home of its own. Each place
// is a case of its own (MouseWalk.EveryControlAnswersARealClick/<place>),
// each short alone.

#include "tests/app/programs/AtspiListener.h"
#include "tests/app/programs/OwnDesktop.h"
#include "tests/app/programs/RealInput.h"
#include "tests/app/programs/SampleVaults.h"

#include "app/shell/AppSymbols.h"
#include "app/window/ContentView.h"
#include "app/window/MainWindow.h"
#include "deletion/DeletionSheetView.h"
#include "deletion/SelectionBar.h"
#include "features/cleanup/PurgeableOptimizeCard.h"
#include "features/junk/JunkCleanupView.h"
#include "features/junk/JunkRows.h"
#include "ui/HoverButton.h"
#include "features/space/SpaceAnalyzerView.h"
#include "features/vaults/VaultCard.h"
#include "features/vaults/VaultSheets.h"
#include "features/vaults/VaultsView.h"
#include "pages/DockedSidebarController.h"
#include "platform/HttpClient.h"
#include "platform/Roots.h"
#include "platform/Workspace.h"
#include "scan/TWRootChoice.h"
#include "tests/common/GalleryShots.h"
#include "tests/features/overview/OverviewSample.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/Popover.h"
#include "ui/Accessibility.h"
#include "ui/ScaledPage.h"
#include "ui/ScreenFit.h"
#include "ui/WindowSheets.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QDataStream>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

atspi::Listener* listener = nullptr;
QString sampleRoot;

void settle() {
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool pumpUntil(const std::function<bool()>& done, int limitMs = 60000) {
    return tw::gallery::waitFor(done, limitMs);
}

// A card's reveal or conceal has ended: the layer that draws it, which takes
// the clicks meant for the card meanwhile, has gone.
bool cardsAtRest() {
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("revealLayer") && w->isVisible())
            return false;
    return true;
}

void writeFile(const QString& path, qint64 size) {
    tw::gallery::writeFile(path, QByteArray(size, 'x'));
}

// Addresses, reveals and launches asked for, recorded: nothing outside the
// test is opened.
class RecordingWorkspace final : public platform::Workspace {
public:
    int asked = 0;
    bool openURL(const QUrl&) override { return ++asked, true; }
    void revealInFileManager(const QString&) override { ++asked; }
    QList<platform::RunningApplication> runningApplications(const QString&) override { return {}; }
    void activate(const platform::RunningApplication&) override { ++asked; }
    bool launchApplication(const QString&) override { return ++asked, true; }
    QString applicationPath(const QString&) override { return {}; }
    platform::ApplicationRegistration registerApplication(const QString&, std::function<void()>) override {
        return platform::ApplicationRegistration::NoBus;
    }
    QString ownBusName() override { return {}; }
};
RecordingWorkspace* workspace = nullptr;

// The network as the walk's clicks reach it: every request goes through a
// proxy on this machine that counts it and hangs up, so nothing leaves the
// machine and a request fails at once.
class DeadProxy final : public QObject {
public:
    int asked = 0;
    bool listen() {
        if (!server_.listen(QHostAddress::LocalHost, 0))
            return false;
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++asked;
                s->abort();
                s->deleteLater();
            }
        });
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server_.serverPort()));
        return true;
    }

private:
    QTcpServer server_;
};
DeadProxy* network = nullptr;

// What a click or an action did, by kind.
enum Kind : int {
    window = 1,    // a popover, a menu or a window of its own appeared
    sheet = 2,     // a sheet appeared
    card = 4,      // a module's card opened or closed
    section = 8,   // the window shows another section
    flipped = 16,  // the control's own checked state changed
    outside = 32,  // an address, a reveal, another application or the network was asked for
    page = 64,     // what the window shows changed otherwise
    pressed = 128, // the button told it was clicked (what it does may not show)
};
QString kindsText(int kinds) {
    QStringList out;
    const std::pair<int, const char*> names[] = {{window, "a popover or window"}, {sheet, "a sheet"},
                                                 {card, "a card"}, {section, "another section"},
                                                 {flipped, "a switch flipped"}, {outside, "an address or the network asked for"},
                                                 {page, "the page changed"}, {pressed, "its button clicked"}};
    for (const auto& [k, n] : names)
        if (kinds & k)
            out << QString::fromLatin1(n);
    return out.isEmpty() ? QStringLiteral("nothing") : out.join(QStringLiteral(", "));
}
constexpr int majorKinds = window | sheet | card | section | flipped | outside;

DockedSidebarController* shownCard() {
    for (DockedSidebarController* c : DockedSidebarController::registry())
        if (c->isShown())
            return c;
    return nullptr;
}

// Whether the vaults page shown has work under way for a vault (asking the
// keyring, unlocking, refreshing).
bool vaultsAtWork() {
    DockedSidebarController* card = shownCard();
    QWidget* hosted = card ? card->hostedView() : nullptr;
    if (!hosted)
        return false;
    auto* page = qobject_cast<vaults::VaultsView*>(hosted);
    if (!page)
        page = hosted->findChild<vaults::VaultsView*>();
    return page && page->vm() && (!page->vm()->busyIDs().isEmpty() || !page->vm()->refreshingIDs().isEmpty());
}

// Windows and sheets that show while a click or an action is handled,
// recorded as they show and closed again: a dialog run in a loop of its own
// (exec) would otherwise hold the walk inside that loop.
class Appearances final : public QObject {
public:
    int kinds = 0;
    QStringList what;
    QStringList outside;  // windows and popovers that showed outside the visible frame
    bool armed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!armed || event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        const Qt::WindowType type = w->windowType();
        // A page drawn at a scale shows as a window in its scene: no window
        // of its own. A popover of a control in such a page is drawn in that
        // scene too, and counts.
        const bool popover = qobject_cast<ui::Popover*>(w) != nullptr;
        if (w->isWindow() && (type == Qt::ToolTip || (w->graphicsProxyWidget() && !popover) || type == Qt::Desktop))
            return false;
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && !w->isWindow() && w->parentWidget()) {
            kinds |= sheet;
            what << QStringLiteral("sheet %1").arg(ui::sheetTitle(dialog));
        } else if (w->isWindow()) {
            kinds |= window;
            what << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->accessibleName();
        } else {
            return false;
        }
        // Looked at where it was placed, then closed: a dialog may be
        // running a loop of its own.
        const QPointer<QWidget> guard(w);
        QMetaObject::invokeMethod(
            w,
            [this, guard] {
                if (!guard || !guard->isVisible())
                    return;
                if (guard->isWindow()) {
                    // Placed by its frame, which the window manager may not
                    // have drawn yet; one drawn in a scene, where it is drawn.
                    // A frame is trusted once the window shows: framed but
                    // not yet placed, it may lie at the screen's corner for
                    // a moment.
                    const bool framed = guard->frameGeometry() != guard->geometry() && guard->windowHandle() &&
                                        guard->windowHandle()->isExposed();
                    const QRect outer = guard->graphicsProxyWidget() ? ui::drawnRect(guard)
                                        : framed                     ? guard->frameGeometry()
                                                                     : QRect(guard->geometry().topLeft(),
                                                                             guard->size().grownBy(ui::windowDecoration(guard)));
                    const QRect frame = ui::visibleFrame(guard);
                    if (!frame.contains(outer))
                        outside << QStringLiteral("%1 at %2,%3 %4x%5")
                                       .arg(QString::fromLatin1(guard->metaObject()->className()))
                                       .arg(outer.x())
                                       .arg(outer.y())
                                       .arg(outer.width())
                                       .arg(outer.height());
                }
                if (auto* d = qobject_cast<QDialog*>(guard.data()))
                    d->reject();
                else
                    guard->close();
            },
            Qt::QueuedConnection);
        return false;
    }
};

// Counts the button presses and releases the window system delivered.
class Arrivals final : public QObject {
public:
    int presses = 0;
    int releases = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!event->spontaneous())
            return false;
        presses += event->type() == QEvent::MouseButtonPress;
        releases += event->type() == QEvent::MouseButtonRelease;
        return false;
    }
};

// The state of everything shown, to tell whether anything changed: every
// shown widget of every shown window, hidden branches left out.
void shownUnder(QWidget* w, QList<QWidget*>& out) {
    out << w;
    for (QObject* child : w->children())
        if (child->isWidgetType()) {
            auto* c = static_cast<QWidget*>(child);
            if (!c->isWindow() && c->isVisible())
                shownUnder(c, out);
        }
}

QByteArray look() {
    QList<QWidget*> shown;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowType() != Qt::ToolTip)
            shownUnder(top, shown);
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    for (QWidget* w : shown) {
        s << quintptr(w) << w->isEnabled();
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            s << b->isChecked() << b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            s << l->text();
        else if (auto* st = qobject_cast<QStackedWidget*>(w))
            s << st->currentIndex();
        else if (auto* v = qobject_cast<QAbstractItemView*>(w))
            s << (v->model() ? v->model()->rowCount() : -1);
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            s << e->text();
        else if (auto* sl = qobject_cast<QAbstractSlider*>(w))
            s << sl->value();
    }
    return out;
}

// A control of the place: its role and name, and which of the controls of
// that role and name it is in reading order (the same in a new window).
struct Control {
    uint role = 0;
    QString name;
    int nth = 0;
    QString kind;  // the class of its widget, to tell unnamed controls apart
    QString label() const {
        return QStringLiteral("'%1' (role %2, %3%4)").arg(name).arg(role).arg(kind, nth ? QStringLiteral(", #%1").arg(nth + 1) : QString());
    }
    bool operator==(const Control& o) const { return role == o.role && name == o.name && nth == o.nth; }
};

const QList<uint> clickableRoles{atspi::rolePushButton, 62 /* toggle button */, atspi::roleCheckBox,
                                 44 /* radio button */,  atspi::rolePageTab, atspi::rolePushButtonMenu,
                                 11 /* combo box */,     88 /* link */};
// Lists are walked by their own tests: their rows are not read here.
const QList<uint> leafRoles{atspi::roleList, atspi::roleTable, 65 /* tree table */, 64 /* tree */};
constexpr uint stateEnabled = 8, stateVisible = 30;

class MouseWalk;

// A place of the window: how a new window is brought to it, and the widget
// whose controls are walked there.
struct Place {
    std::string name;
    std::function<QWidget*(MouseWalk&)> open;
};

class MouseWalk : public ::testing::TestWithParam<Place> {
public:
    std::unique_ptr<MainWindow> window_;

    ContentView& view() { return *window_->contentView(); }

    void SetUp() override {
        qApp->installEventFilter(&arrivals_);
        qApp->installEventFilter(&appearances_);
        ui::setAnimationsEnabled(false);
    }
    void TearDown() override {
        qApp->removeEventFilter(&arrivals_);
        qApp->removeEventFilter(&appearances_);
        closeWindow();
    }

    void closeWindow() {
        if (!window_)
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != window_.get() && w->isVisible() && !w->graphicsProxyWidget()) {
                if (auto* d = qobject_cast<QDialog*>(w))
                    d->reject();
                else
                    w->close();
            }
        DockedSidebarController::hideAll(true);
        settle();
        window_.reset();
        settle();
    }

    // A new window opened as the application opens it, active, at the place.
    QWidget* fresh(const Place& place) {
        closeWindow();
        window_ = std::make_unique<MainWindow>();
        window_->show();
        window_->activateWindow();
        if (!pumpUntil([&] { return window_->isActiveWindow(); }))
            return nullptr;
        settle();
        QWidget* root = place.open(*this);
        settle();
        // What the place lists on its own (a Trash, the applications) has
        // come once the window has stayed the same over a few turns.
        QByteArray was;
        for (int turn = 0; turn < 100 && look() != was; ++turn) {
            was = look();
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 200);
            settle();
        }
        root_ = root;
        dirty_ = false;
        return root;
    }

    // The application's name on the accessibility bus.
    QString sender() {
        if (sender_.isEmpty()) {
            listener->drain();
            for (const atspi::Heard& h : listener->focusEvents())
                sender_ = h.sender;
        }
        return sender_;
    }

    // The place's controls a person can click, as the bus tells them.
    QList<std::pair<Control, atspi::Listener::Node>> controls() {
        listener->drain();
        QList<std::pair<Control, atspi::Listener::Node>> out;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(root_);
        if (!iface)
            return out;
        const QList<atspi::Listener::Node> nodes = listener->subtree(sender(), atspi::pathOf(iface), 3000, leafRoles);
        QHash<QString, int> seen;
        for (const atspi::Listener::Node& n : nodes) {
            if (!clickableRoles.contains(n.role))
                continue;
            const QString key = QString::number(n.role) + QLatin1Char('|') + n.name;
            const int nth = seen.value(key);
            seen[key] = nth + 1;
            if (!n.has(atspi::stateShowing) || !n.has(stateVisible) || !n.has(stateEnabled) || n.extents.isEmpty())
                continue;
            // The section or tab shown already: a click on it has nothing to do.
            if (n.role == atspi::rolePageTab && n.has(atspi::stateSelected))
                continue;
            QAccessibleInterface* iface = interfaceAt(n.path);
            const QString kind = iface && iface->object() ? QString::fromLatin1(iface->object()->metaObject()->className()) : QString();
            out.append({Control{n.role, n.name, nth, kind}, n});
        }
        return out;
    }

    static QAccessibleInterface* interfaceAt(const QString& path) {
        bool ok = false;
        const uint id = path.section(QLatin1Char('/'), -1).toUInt(&ok);
        return ok ? QAccessible::accessibleInterface(QAccessible::Id(id)) : nullptr;
    }

    // Brings a control scrolled away into sight, and tells where it is drawn now.
    std::optional<QRect> inSight(const atspi::Listener::Node& node) {
        QAccessibleInterface* iface = interfaceAt(node.path);
        QWidget* w = iface ? qobject_cast<QWidget*>(iface->object()) : nullptr;
        for (QWidget* at = w ? w->parentWidget() : nullptr; at; at = at->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(at); scroll && scroll->widget() && scroll->widget()->isAncestorOf(w)) {
                scroll->ensureWidgetVisible(w, 4, 4);
                settle();
            }
        listener->drain();
        const QList<atspi::Listener::Node> again = listener->subtree(sender(), node.path, 1);
        if (again.isEmpty() || again.first().extents.isEmpty())
            return std::nullopt;
        return again.first().extents;
    }

    bool checkedOf(const QString& path) {
        QAccessibleInterface* iface = interfaceAt(path);
        return iface && iface->state().checked;
    }

    // Counts the clicks a control that is a button tells of.
    int clicks_ = 0;
    QMetaObject::Connection clicked_;
    void countClicks(const QString& path) {
        QObject::disconnect(clicked_);
        QAccessibleInterface* iface = interfaceAt(path);
        if (auto* b = iface ? qobject_cast<QAbstractButton*>(iface->object()) : nullptr)
            clicked_ = QObject::connect(b, &QAbstractButton::clicked, [this] { ++clicks_; });
    }

    struct Before {
        QByteArray look;
        DockedSidebarController* card;
        SidebarItem section;
        int sheets;
        bool checked;
        int asked;
        int clicks;
        int network;
    };
    Before before(const QString& path) {
        settle();
        countClicks(path);
        return {look(), shownCard(), view().selection(), int(ui::openSheets(window_.get()).size()), checkedOf(path),
                workspace->asked, clicks_, network->asked};
    }

    // What changed since `b`: waits for a first change a little while, as a
    // control that does nothing changes nothing however long one waits.
    int changes(const Before& b, const QString& path) {
        auto kinds = [&]() {
            int k = appearances_.kinds;
            if (shownCard() != b.card)
                k |= card;
            if (view().selection() != b.section)
                k |= section;
            if (int(ui::openSheets(window_.get()).size()) != b.sheets)
                k |= sheet;
            if (interfaceAt(path) && checkedOf(path) != b.checked)
                k |= flipped;
            if (workspace->asked != b.asked || network->asked != b.network)
                k |= outside;
            if (clicks_ != b.clicks)
                k |= pressed;
            if (look() != b.look)
                k |= page;
            return k;
        };
        // What it does may show a moment after the button tells of its click.
        pumpUntil([&] { return (kinds() & ~pressed) != 0; }, 3000);
        // Work the page set off in the background (a vault's keyring asked
        // before its Unlock sheet shows) is waited for to its end, however
        // busy the machine: what it brings shows then.
        pumpUntil([] { return !vaultsAtWork(); }, 60000);
        // A click that asked the network (an update check) shows its answer
        // once the request has failed: waited for, so it is not taken for
        // what the next click did.
        if (network->asked != b.network)
            pumpUntil([&] { return (kinds() & (window | sheet | page)) != 0; }, 15000);
        // Once something changed, what the control set off may go on a few
        // turns (a sheet that opens once the keyring has answered): until
        // the window stays as it is over a turn with events to wait for.
        if (kinds() != 0)
            for (int turn = 0; turn < 15; ++turn) {
                const QByteArray was = look();
                const int had = appearances_.kinds;
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 200);
                settle();
                if (look() == was && appearances_.kinds == had)
                    break;
            }
        return kinds();
    }

    // Back to the state before: what appeared closed, a switch flipped back;
    // where anything else stays changed, the next control gets a new window.
    void restore(const Before& b, int kinds, const QString& path) {
        appearances_.armed = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != window_.get() && w->isVisible() && !w->graphicsProxyWidget() && w->windowType() != Qt::ToolTip) {
                if (auto* d = qobject_cast<QDialog*>(w))
                    d->reject();
                else
                    w->close();
            }
        for (QDialog* d : ui::openSheets(window_.get()))
            d->reject();
        settle();
        if ((kinds & flipped) && interfaceAt(path) && checkedOf(path) != b.checked) {
            if (QAccessibleActionInterface* a = interfaceAt(path)->actionInterface())
                a->doAction(a->actionNames().value(0));
            settle();
        }
        // A card opened over the place is closed, another section left.
        if (!b.card && shownCard())
            DockedSidebarController::hideAll(true);
        if (view().selection() != b.section)
            view().selectSection(b.section);
        pumpUntil(cardsAtRest, 10000);
        settle();
        // A page left fades out a moment: back as it was once that is over.
        pumpUntil([&] { return look() == b.look; }, 2000);
        if (look() != b.look || shownCard() != b.card || view().selection() != b.section)
            dirty_ = true;
    }

    int clickOn(const QRect& at, const QString& path) {
        const Before b = before(path);
        appearances_.kinds = 0;
        appearances_.what.clear();
        appearances_.armed = true;
        const int presses = arrivals_.presses, releases = arrivals_.releases;
        walkinput::click(at.center().x(), at.center().y());
        pumpUntil([&] { return arrivals_.releases > releases || (arrivals_.presses > presses && QApplication::activePopupWidget()); }, 30000);
        walkinput::move(0, 0);
        const int k = changes(b, path);
        restore(b, k, path);
        return k;
    }

    int actOn(const QString& path) {
        const Before b = before(path);
        appearances_.kinds = 0;
        appearances_.what.clear();
        appearances_.armed = true;
        QAccessibleInterface* iface = interfaceAt(path);
        QAccessibleActionInterface* a = iface ? iface->actionInterface() : nullptr;
        if (!a || a->actionNames().isEmpty()) {
            appearances_.armed = false;
            return -1;
        }
        a->doAction(a->actionNames().value(0));
        const int k = changes(b, path);
        restore(b, k, path);
        return k;
    }

    // Why a control that acts nowhere else does nothing here, where that is
    // by design; empty otherwise.
    static QString inertByDesign(const QString& path) {
        QAccessibleInterface* iface = interfaceAt(path);
        // The card's one action is its Free Up button's, which has nothing
        // to free while the purgeable space is not known (as on this desktop).
        if (auto* purgeable = iface ? qobject_cast<PurgeableOptimizeCard*>(iface->object()) : nullptr)
            if (!purgeable->freeUpButton()->isEnabled())
                return QStringLiteral("the purgeable space is not known, so its Free Up is off");
        return {};
    }

    // Walks every control of the place; the failures, one line each.
    QStringList walk(const Place& place) {
        QStringList failures;
        const QString name = QString::fromStdString(place.name);
        if (!fresh(place))
            return {QStringLiteral("the place %1 never opened").arg(name)};
        const auto all = controls();
        if (all.isEmpty())
            return {QStringLiteral("the place %1 shows no control a person can click").arg(name)};
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QElapsedTimer timer;
        timer.start();
        // The controls of the window in use, read again in each new window.
        auto current = all;
        auto lookUp = [&current](const Control& c) -> std::optional<atspi::Listener::Node> {
            for (const auto& [control, node] : current)
                if (control == c)
                    return node;
            return std::nullopt;
        };
        auto renew = [&]() {
            if (!dirty_)
                return true;
            if (!fresh(place))
                return false;
            current = controls();
            return true;
        };
        for (const auto& [control, unused] : all) {
            if (!renew())
                return failures << QStringLiteral("the place %1 never opened again").arg(name);
            const std::optional<atspi::Listener::Node> node = lookUp(control);
            if (!node) {
                failures << control.label() + QStringLiteral(" is no longer shown in a new window");
                continue;
            }
            const std::optional<QRect> at = inSight(*node);
            if (!at || !screen.contains(at->center())) {
                failures << control.label() + QStringLiteral(" is drawn off the screen");
                continue;
            }
            appearances_.outside.clear();
            const int clicked = clickOn(*at, node->path);
            const QString saw = appearances_.what.join(QStringLiteral("; "));
            for (const QString& o : appearances_.outside)
                failures << control.label() + QStringLiteral(" opened ") + o + QStringLiteral(", outside the visible frame");
            if (clicked == 0) {
                if (const QString why = inertByDesign(node->path); !why.isEmpty())
                    std::printf("[mouse-walk] %s does nothing here: %s\n", qPrintable(control.label()), qPrintable(why));
                else
                    failures << control.label() + QStringLiteral(" does nothing when clicked");
                continue;
            }
            if (!renew())
                return failures << QStringLiteral("the place %1 never opened again").arg(name);
            const std::optional<atspi::Listener::Node> again = lookUp(control);
            if (!again)
                continue;
            const int acted = actOn(again->path);
            if (acted < 0)
                continue;  // no action: the click alone counts
            std::printf("[mouse-walk] %s: a click did %s; its action %s (%lld ms)\n", qPrintable(control.label()),
                        qPrintable(kindsText(clicked)), qPrintable(kindsText(acted)), qint64(timer.restart()));
            if ((clicked & majorKinds) != (acted & majorKinds))
                failures << control.label() + QStringLiteral(": a click did %1 (%2), its accessibility action %3")
                                                  .arg(kindsText(clicked), saw, kindsText(acted));
        }
        return failures;
    }

    // Waits until `count` more button releases than `since` have come.
    bool released(int since, int count) {
        return pumpUntil([&] { return arrivals_.releases >= since + count; }, 30000);
    }
    int releases() const { return arrivals_.releases; }

private:
    QPointer<QWidget> root_;
    bool dirty_ = false;
    QString sender_;
    Arrivals arrivals_;
    Appearances appearances_;
};

// --- the places ---------------------------------------------------------------

QWidget* hub(MouseWalk& t, SidebarItem item) {
    t.view().selectSection(item);
    settle();
    return item == SidebarItem::overview ? static_cast<QWidget*>(t.window_.get()) : t.view().page(item);
}

QWidget* moduleCard(MouseWalk& t, BarModule module) {
    t.view().openModule(module);
    DockedSidebarController* card = nullptr;
    if (!pumpUntil([&] { return (card = shownCard()) && card->cardView() && card->cardView()->isVisible() && cardsAtRest(); }))
        return nullptr;
    settle();
    return card->cardView();
}

template <typename Page>
Page* pageIn(DockedSidebarController* card) {
    if (!card || !card->hostedView())
        return nullptr;
    if (auto* page = qobject_cast<Page*>(card->hostedView()))
        return page;
    return card->hostedView()->findChild<Page*>();
}

QWidget* vaultSheet(MouseWalk& t, bool create) {
    if (!moduleCard(t, BarModule::vaults))
        return nullptr;
    auto* page = pageIn<vaults::VaultsView>(shownCard());
    if (!page || !pumpUntil([page] { return page->cards().size() == 2; }))
        return nullptr;
    if (create)
        page->showCreateSheet();
    else
        page->cards().first()->openCloseButton()->click();
    QDialog* sheet = nullptr;
    pumpUntil([&] { return !ui::openSheets(t.window_.get()).isEmpty() && (sheet = ui::openSheets(t.window_.get()).first())->isVisible(); });
    return sheet;
}

void writeJunk() {
    const QString home = sampleRoot + QStringLiteral("/home");
    writeFile(home + QStringLiteral("/Library/Caches/com.example.Editor/blob"), 16384);
    writeFile(home + QStringLiteral("/Library/Caches/note.cache"), 12288);
    writeFile(home + QStringLiteral("/Library/Logs/app.log"), 8192);
}

QWidget* reviewSheet(MouseWalk& t) {
    // A Delete clicked in an earlier window removed what it listed.
    writeJunk();
    if (!moduleCard(t, BarModule::junkFiles))
        return nullptr;
    auto* page = pageIn<JunkCleanupView>(shownCard());
    if (!page || !pumpUntil([page] { return page->shown() == JunkCleanupView::Shown::results && page->itemModel()->rowCount() >= 2; }))
        return nullptr;
    page->flushRefresh();
    settle();
    ui::HoverButton* remove = page->bottomBar()->deleteButton();
    if (!pumpUntil([remove] { return remove->isEnabled(); }))
        return nullptr;
    remove->click();
    if (!pumpUntil([page] { return page->deletionSheet() && page->deletionSheet()->isVisible(); }))
        return nullptr;
    settle();
    return page->deletionSheet();
}

QList<Place> places() {
    QList<Place> out;
    for (SidebarItem item : SidebarItem::allCases())
        out.append({(item.rawValue() + QStringLiteral("Hub")).toStdString(), [item](MouseWalk& t) { return hub(t, item); }});
    for (int i = 0; i < BarModule::caseCount; ++i) {
        const BarModule module{BarModule::Case(i)};
        if (module == BarModule::browser)
            continue;  // no card of its own: its cleaning is Junk Files'
        out.append({(module.rawValue() + QStringLiteral("Card")).toStdString(),
                    [module](MouseWalk& t) { return moduleCard(t, module); }});
    }
    out.append({"createVaultSheet", [](MouseWalk& t) { return vaultSheet(t, true); }});
    out.append({"unlockVaultSheet", [](MouseWalk& t) { return vaultSheet(t, false); }});
    out.append({"reviewSheet", [](MouseWalk& t) { return reviewSheet(t); }});
    return out;
}

}  // namespace

TEST_P(MouseWalk, EveryControlAnswersARealClick) {
    const QStringList failures = walk(GetParam());
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(, MouseWalk, ::testing::ValuesIn(places()),
                         [](const ::testing::TestParamInfo<Place>& info) { return info.param.name; });

// Space Analyzer: a real double click on a folder's row opens the folder
// and ticks nothing, though the first click's opening puts a file of that
// folder under the pointer for the second.
class SpaceDoubleClick : public MouseWalk {};

TEST_F(SpaceDoubleClick, OnAFolderRowOpensItAndTicksNothing) {
    // "Dokumente" is the largest row, and its largest file takes its row
    // once it is open.
    writeFile(sampleRoot + QStringLiteral("/home/Dokumente/Fotos 2019.tar"), 3 << 20);
    writeFile(sampleRoot + QStringLiteral("/home/Dokumente/Brief.txt"), 1 << 20);
    const Place place{"spaceAnalyzer", [](MouseWalk& t) { return moduleCard(t, BarModule::spaceAnalyzer); }};
    ASSERT_TRUE(fresh(place));
    auto* page = pageIn<SpaceAnalyzerView>(shownCard());
    ASSERT_TRUE(page);
    SpaceAnalyzerVM* vm = page->vm();
    vm->setRootChoice(TWRootChoice::home());
    page->scan();
    ASSERT_TRUE(pumpUntil([vm] { return vm->stage() == SpaceAnalyzerVM::Stage::results; }));
    settle();
    auto* rows = page->findChild<QListView*>();
    ASSERT_TRUE(rows);
    ASSERT_FALSE(page->shownRows().empty());
    const std::uint32_t folder = page->shownRows().front();
    ASSERT_TRUE(page->crumbs().size() == 1);
    // What the folder holds is judged removable before the double click, so
    // a tick would take.
    page->rowClicked(folder);
    settle();
    ASSERT_EQ(page->crumbs().size(), 2u);
    const std::uint32_t file = page->shownRows().front();
    ASSERT_TRUE(pumpUntil([vm, file] { return vm->isDeletabilityKnown(file); }));
    ASSERT_TRUE(vm->isDeletable(file));
    page->goUp();
    settle();
    ASSERT_EQ(page->shownRows().front(), folder);

    // The middle of the folder's name, where a person double-clicks.
    const QRect cell = rows->visualRect(rows->model()->index(0, 0));
    const QPoint at = rows->viewport()->mapToGlobal(QPoint(cell.left() + cell.width() / 3, cell.center().y()));
    const int since = releases();
    walkinput::doubleClick(at.x(), at.y());
    ASSERT_TRUE(released(since, 2)) << "the double click never arrived";
    walkinput::move(0, 0);
    settle();
    EXPECT_EQ(page->crumbs().size(), 2u) << "the double click opened more than the folder";
    EXPECT_TRUE(vm->selection().isEmpty()) << "the double click ticked " << vm->selection().size() << " rows";
    EXPECT_EQ(vm->selectionState(file), 0);
    vm->reset();
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("TW_MOUSE_WALK")) {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return owndesktop::runOnOwnDesktop(argc, argv,
                                           {QStringLiteral("[mouse-walk]"), QStringLiteral("1024x600x24"),
                                            QStringLiteral("TW_MOUSE_WALK"), arguments, 280000});
    }
    // A home and a system of the run's own, the desktop's folders in them.
    QTemporaryDir root;
    sampleRoot = root.path();
    const QString home = root.path() + QStringLiteral("/home");
    qputenv("HOME", QFile::encodeName(home));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, QFile::encodeName(root.path() + QStringLiteral("/xdg/") + QString::fromLatin1(name).toLower()));
    qputenv("XDG_CONFIG_DIRS", "/etc/xdg");
    qputenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setCursorFlashTime(0);
    DeadProxy proxy;
    if (!proxy.listen()) {
        std::printf("[mouse-walk] FAIL: no port on this machine for the walk's proxy\n");
        return 1;
    }
    network = &proxy;
    // The application's network client starts its thread and its manager on
    // its first request: started here, so a click's request fails as fast as
    // any later one.
    auto warmed = std::make_shared<std::atomic<bool>>(false);
    platform::HttpRequest first;
    first.url = QUrl(QStringLiteral("http://127.0.0.1:1/"));
    platform::HttpClient::shared().getAsync(first, [warmed](platform::HttpResponse) { warmed->store(true); });
    if (!pumpUntil([warmed] { return warmed->load(); })) {
        std::printf("[mouse-walk] FAIL: the network client never answered its first request\n");
        return 1;
    }
    RecordingWorkspace recording;
    workspace = &recording;
    platform::Workspace::setSharedForTesting(&recording);
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(root.path() + QStringLiteral("/system"));
    // Junk to review, a Trash with a file, and two locked vaults.
    writeJunk();
    writeFile(home + QStringLiteral("/.Trash/Rechnung März.pdf"), 20000);
    if (!sample::writeVaults()) {
        std::printf("[mouse-walk] FAIL: the sample vaults could not be written\n");
        return 1;
    }
    installBundledSymbols();
    std::string noInput;
    if (!walkinput::open(&noInput)) {
        std::printf("[mouse-walk] FAIL: %s\n", noInput.c_str());
        return 1;
    }
    atspi::Listener ears;
    QString why;
    if (!ears.start(&why)) {
        std::printf("[mouse-walk] FAIL: %s\n", qPrintable(why));
        return 1;
    }
    if (!pumpUntil([] { return QAccessible::isActive(); })) {
        std::printf("[mouse-walk] FAIL: Qt's accessibility bridge did not switch on (at-spi2-core installed?)\n");
        return 1;
    }
    listener = &ears;
    tw::gallery::showSampleMachineInTheOverview();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    platform::Workspace::setSharedForTesting(nullptr);
    return result;
}

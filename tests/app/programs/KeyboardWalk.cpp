// The main window from the keyboard alone, with real key events under a real
// window manager: from the Overview to every hub, into every module card and
// out again, then Junk Files on a sample home: a category, a result row and
// a row of the review sheet ticked and unticked, and the review confirmed by
// Return on its Delete button, which removes only the item chosen.
//
// `keyboard_walk <folder> [--small] [--part NAME]` starts its own X server
// (Xvfb, on a display it picks itself) and openbox on it, then runs itself
// again there on the xcb platform as the walk: the whole walk, or one part of
// it on a window of its own that ends where the next part begins. Every key
// and click is made by the X server (XTest) and reaches the window through
// the window manager, as a person's would. Every Tab must show the kit's
// ring around the new focus, and after every step the focus must be on a
// control in sight. A picture of the screen at each hub and card step goes
// into <folder>.
//
// The walk also checks the reading order (the first Tab after a hub's
// sidebar entry lands on its first card; Junk Files' top row runs left to
// right), that Junk Files opened twice has the same stops, that a button
// reached by Tab in Duplicates, Large & Old and Similar Photos keeps the
// focus while a scan reports progress, and that every stop of Startup Items
// with twenty autostart entries is seen, and of Uninstall Apps, Recent Items
// and Secure Vaults too; that Escape on the unlock sheet, and its own Unlock,
// give the focus back to the vault's Unlock; that Space Analyzer's results
// take the focus after a scan and are walked by keys (a folder opened by
// Return, a row ticked by Space, Backspace back).
//
// It listens as a screen reader does: on a session bus of its own it starts
// the accessibility bus, Qt's bridge switches itself on, and the walk takes
// the bridge's events. After every Tab the control a screen reader was told
// of last is the one with the ring, named, with the role of a control; the
// review sheet's rows are told as the arrows move among them, each named
// with its folder and size and heard ticked. With --small the screen is 1024 by
// 600, the palette dark and the font 11 points, and the window opens as the
// application opens it: within the screen.

#include "tests/app/programs/KeyLedger.h"
#include "tests/app/programs/OwnDesktop.h"
#include "tests/app/programs/RealInput.h"
#include "tests/app/programs/SampleVaults.h"

#include "app/shell/AppSymbols.h"
#include "app/window/MainWindow.h"
#include "deletion/DeletionSheetView.h"
#include "deletion/SelectionBar.h"
#include "features/duplicates/DuplicateFinderVM.h"
#include "features/duplicates/DuplicateFinderView.h"
#include "features/junk/JunkCleanupView.h"
#include "features/junk/JunkRows.h"
#include "features/largeold/LargeOldVM.h"
#include "features/largeold/LargeOldView.h"
#include "features/overview/OverviewViewModel.h"
#include "features/similar/SimilarPhotosVM.h"
#include "features/similar/SimilarPhotosView.h"
#include "features/space/SpaceAnalyzerView.h"
#include "features/startup/StartupItemsView.h"
#include "features/vaults/VaultCard.h"
#include "features/vaults/VaultRegistry.h"
#include "features/vaults/VaultSheets.h"
#include "features/vaults/VaultsView.h"
#include "pages/DockedSidebarController.h"
#include "pages/RevealAnimation.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "scan/TWRootChoice.h"
#include "scan/TWScanOperation.h"
#include "system/SystemPollingController.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/FocusWalk.h"
#include "tests/common/GalleryShots.h"
#include "tests/common/Gate.h"
#include "tests/features/overview/OverviewSample.h"
#include "ui/Cards.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/ScaledPage.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/WindowSheets.h"

#include <QAbstractItemView>
#include <QListView>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

QTextStream& out() { return tw::gallery::console(); }

bool smallScreenAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--small") == 0)
            return true;
    return false;
}

// The value after `--part`, empty when none was given.
QString partAsked(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--part") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return {};
}

// The walk in parts, each short enough for a busy machine, each on a desktop
// and a window of its own: in this order they take every step of the whole
// walk once (the steps are named in Walk::steps()). tests/app/programs/
// CMakeLists.txt registers a test for each part by its name.
struct Part {
    const char* name;
    const char* first;
    const char* last;
};
constexpr Part walkParts[] = {
    {"mouse-and-overview-hub", "mouse", "hub-overview"},
    {"cleanup-hub", "hub-cleanup", "hub-cleanup"},
    {"optimize-hub", "hub-optimize", "hub-optimize"},
    {"privacy-hub", "hub-privacy", "hub-privacy"},
    {"applications-hub", "hub-applications", "hub-applications"},
    {"files-hub-first-cards", "hub-files", "hub-files"},
    {"files-hub-last-cards", "hub-files-from-card-4", "hub-files-from-card-4"},
    {"junk-stops", "junk-stops", "junk-stops"},
    {"junk-removal", "junk-removal", "junk-removal"},
    {"duplicates-and-large-old", "duplicates", "large-old"},
    {"similar-photos", "similar-photos", "similar-photos"},
    {"space-analyzer", "space-analyzer", "space-analyzer"},
    {"startup-items", "startup-items", "startup-items"},
    {"uninstall-apps", "uninstall-apps", "uninstall-apps"},
    {"recent-items-and-secure-vaults", "recent-items", "secure-vaults"},
    {"vault-sheet-ends", "vault-sheet-ends", "vault-sheet-ends"},
};

const Part* findPart(const QString& name) {
    for (const Part& p : walkParts)
        if (name == QLatin1String(p.name))
            return &p;
    return nullptr;
}

// ---- the walk ------------------------------------------------------------------

// Counts the key releases and button releases the window system delivered:
// a real event has arrived once its release has. Counted where the window
// system hands it over, at its window: from there it travels on to a widget
// and up to the parents that ignore it, the same event again each time.
class Arrivals final : public QObject {
public:
    quint64 count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type t = event->type();
        if ((t == QEvent::KeyRelease || t == QEvent::MouseButtonRelease) && event->spontaneous() &&
            watched->isWindowType())
            ++count;
        return false;
    }
};

// What a screen reader was last told had the focus, as Qt's bridge tells
// it: the interface of the last focus event.
struct Heard {
    QPointer<QObject> object;  // the widget, or for a row of an item view its list
    bool row = false;          // a row of an item view (a cell, no object of its own)
    QString name;
    QAccessible::Role role = QAccessible::NoRole;
    QAccessible::State state;
    quint64 count = 0;
};

Heard& heard() {
    static Heard h;
    return h;
}

void hear(QAccessibleEvent* event) {
    if (event->type() != QAccessible::Focus)
        return;
    QAccessibleInterface* iface = event->accessibleInterface();
    if (!iface)
        return;
    Heard& h = heard();
    h.row = !iface->object();
    QAccessibleInterface* owner = h.row ? iface->parent() : iface;
    h.object = owner ? owner->object() : nullptr;
    h.name = iface->text(QAccessible::Name);
    h.role = iface->role();
    h.state = iface->state();
    ++h.count;
}

QList<ui::SectionCardButton*> hubCards(ContentView* view, SidebarItem section) {
    QWidget* root = view->page(section);
    if (auto* scaled = root->findChild<ui::ScaledPage*>())
        root = scaled->content();
    QList<ui::SectionCardButton*> cards;
    for (auto* c : root->findChildren<ui::SectionCardButton*>())
        if (c->isVisibleTo(root) && c->isEnabled())
            cards << c;
    return cards;
}

DockedSidebarController* shownCard() {
    for (DockedSidebarController* c : DockedSidebarController::registry())
        if (c->isShown())
            return c;
    return nullptr;
}

class Walk {
public:
    Walk(MainWindow* window, QString folder, QString home)
        : window_(window), view_(window->contentView()), folder_(std::move(folder)), home_(std::move(home)) {
        qApp->installEventFilter(&arrivals_);
    }

    int failures() const { return failures_; }

    // Empty when the parts, one after the other, take every step once; else
    // what they leave out or take twice.
    QString partsLeaveOut() {
        QStringList names;
        for (const Step& s : steps())
            names << s.name;
        qsizetype next = 0;
        for (const Part& p : walkParts) {
            const qsizetype first = names.indexOf(QLatin1String(p.first)), last = names.indexOf(QLatin1String(p.last));
            if (first != next || last < first)
                return QStringLiteral("go on at %1 after %2, not at %3")
                    .arg(names.value(next), names.value(next - 1, QStringLiteral("the start")), QLatin1String(p.first));
            next = last + 1;
        }
        return next == names.size() ? QString() : QStringLiteral("end before %1").arg(names.at(next));
    }

    // The whole walk's steps in order, each with the section it begins in.
    struct Step {
        QString name;
        SidebarItem section;
        std::function<bool()> run;
    };
    QList<Step> steps() {
        QList<Step> all{{QStringLiteral("mouse"), SidebarItem::cleanup, [this] { return mouseSteps(); }}};
        // Files has the most cards: its hub is walked in two steps.
        for (SidebarItem section : SidebarItem::allCases())
            if (section == SidebarItem::files)
                all += QList<Step>{
                    {QStringLiteral("hub-files"), section, [this, section] { return walkHub(section, 0, 3); }},
                    {QStringLiteral("hub-files-from-card-4"), section, [this, section] { return walkHub(section, 3); }},
                };
            else
                all.append({QStringLiteral("hub-") + section.rawValue(), section, [this, section] { return walkHub(section); }});
        all += QList<Step>{
            {QStringLiteral("junk-stops"), SidebarItem::cleanup, [this] { return junkStops(); }},
            {QStringLiteral("junk-removal"), SidebarItem::cleanup, [this] { return junkRemoval(); }},
            {QStringLiteral("duplicates"), SidebarItem::files, [this] { return duplicates(); }},
            {QStringLiteral("large-old"), SidebarItem::files, [this] { return largeOld(); }},
            {QStringLiteral("similar-photos"), SidebarItem::files, [this] { return similarPhotos(); }},
            {QStringLiteral("space-analyzer"), SidebarItem::files, [this] { return spaceAnalyzer(); }},
            {QStringLiteral("startup-items"), SidebarItem::optimize, [this] { return startupItems(); }},
            {QStringLiteral("uninstall-apps"), SidebarItem::applications,
             [this] {
                 return roundACard(SidebarItem::applications, QStringLiteral("hubCard.uninstallApps"),
                                   QStringLiteral("Uninstall Apps"), QStringLiteral("Kartenleser"));
             }},
            {QStringLiteral("recent-items"), SidebarItem::privacy,
             [this] {
                 return roundACard(SidebarItem::privacy, QStringLiteral("privacyCard.recentItems"),
                                   QStringLiteral("Recent Items"), QStringLiteral("Bericht.bin"));
             }},
            {QStringLiteral("secure-vaults"), SidebarItem::privacy, [this] { return secureVaults(); }},
            {QStringLiteral("vault-sheet-ends"), SidebarItem::privacy, [this] { return vaultSheetEnds(); }},
        };
        return all;
    }

    // Walks the steps from `first` to `last` (all of them when both are
    // empty), then on to the section of the step after `last`: the way from
    // one part of the walk into the next is walked too.
    bool run(const QString& first = {}, const QString& last = {}) {
        const QList<Step> all = steps();
        auto at = [&all](const QString& name, qsizetype otherwise) {
            for (qsizetype i = 0; i < all.size(); ++i)
                if (all.at(i).name == name)
                    return i;
            return name.isEmpty() ? otherwise : qsizetype(-1);
        };
        const qsizetype from = at(first, 0), to = at(last, all.size() - 1);
        if (from < 0 || to < from)
            return fail(QStringLiteral("the walk has no steps from '%1' to '%2'").arg(first, last));
        if (!start() || !withinScreen())
            return false;
        if (from == 0) {
            shoot(QStringLiteral("overview"));
            // The first Tab puts the ring somewhere in sight.
            if (!tab())
                return false;
        }
        for (qsizetype i = from; i <= to; ++i)
            if (!all.at(i).run())
                return false;
        if (to + 1 == all.size())
            return true;
        step_ = QStringLiteral("on to ") + all.at(to + 1).name;
        return toSection(all.at(to + 1).section);
    }

private:
    bool fail(const QString& what) {
        ++failures_;
        out() << "[keyboard-walk] FAIL " << what << " (" << step_ << "; focus: "
              << tw::focuswalk::describe(tw::focuswalk::focused()) << ", before it " << previous_ << ")" << Qt::endl;
        shoot(QStringLiteral("failure-%1").arg(failures_));
        return false;
    }

    void settle() {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    bool waitFor(const std::function<bool()>& done, const QString& what, int limitMs = 60000) {
        if (tw::gallery::waitFor(done, limitMs)) {
            settle();
            return true;
        }
        return fail(QStringLiteral("waiting for %1").arg(what));
    }

    QImage screen() {
        settle();
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    }

    void shoot(const QString& name) {
        tw::gallery::savePng(screen(), QStringLiteral("%1/%2.png").arg(folder_, name));
    }

    // The widget's place on the screen, also inside a page drawn at a scale.
    static QRect onScreen(const QWidget* w) {
        if (!w)
            return {};
        const QWidget* top = w;
        while (top) {
            QGraphicsProxyWidget* proxy = top->window()->graphicsProxyWidget();
            if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
                break;
            top = proxy->scene()->views().first();
        }
        top = top ? top->window() : nullptr;
        if (!top)
            return {};
        const QRect r = tw::focuswalk::areaIn(w, top);
        return r.isEmpty() ? QRect() : QRect(top->mapToGlobal(r.topLeft()), r.size()).adjusted(-4, -4, 4, 4);
    }

    // The focus is on a control a person can see: shown, with a size, on the
    // screen, not under a card or a sheet.
    bool focusInSight(const QString& after) {
        QWidget* w = tw::focuswalk::focused();
        const QWidget* top = w ? w->window() : nullptr;
        for (const QWidget* at = w; at;) {
            QGraphicsProxyWidget* proxy = at->window()->graphicsProxyWidget();
            if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty()) {
                top = at->window();
                break;
            }
            at = proxy->scene()->views().first();
        }
        // A scaled page's view is no control: the focus is in sight when it
        // is on a widget of its scene.
        const bool shown = w && !qobject_cast<QGraphicsView*>(w) && w->hasFocus() && w->isVisible() &&
                           !w->rect().isEmpty() && w->isEnabled() && tw::focuswalk::inView(w) &&
                           !onScreen(w).intersected(QGuiApplication::primaryScreen()->geometry()).isEmpty() &&
                           top && top->isActiveWindow() && !tw::focuswalk::covered(w, top);
        return shown || fail(QStringLiteral("after %1 the focus is on no control in sight").arg(after));
    }

    bool press(const char* key, bool shift = false) {
        previous_ = tw::focuswalk::describe(tw::focuswalk::focused());
        const quint64 before = arrivals_.count;
        walkinput::key(key, shift);
        return waitFor([&] { return arrivals_.count > before; }, QStringLiteral("the key %1 to arrive").arg(key),
                       30000);
    }

    bool click(const QWidget* w) {
        const QRect r = onScreen(w);
        const quint64 before = arrivals_.count;
        walkinput::click(r.center().x(), r.center().y());
        const bool ok = waitFor([&] { return arrivals_.count > before; }, QStringLiteral("a click to arrive"), 30000);
        walkinput::move(0, 0);  // no hover look in the next pictures
        settle();
        return ok;
    }

    // One Tab (Shift+Tab with back): the focus moves to a control in sight and
    // the screen around the old and the new focus changes.
    bool tab(bool back = false) {
        const QRect from = onScreen(tw::focuswalk::focused());
        const QImage before = last_.isNull() ? screen() : last_;
        if (!press("Tab", back))
            return false;
        const QString label = back ? QStringLiteral("Shift+Tab") : QStringLiteral("Tab");
        if (!focusInSight(label))
            return false;
        last_ = screen();
        const QRect around = from.united(onScreen(tw::focuswalk::focused())).intersected(last_.rect());
        const int changed = around.isEmpty() ? 0 : tw::gallery::differingPixels(before.copy(around), last_.copy(around));
        if (changed < 20)
            return fail(QStringLiteral("%1 changed %2 pixels around the focus").arg(label).arg(changed));
        // Counted, and the walk goes on: it names every stop without a ring.
        if (const int ring = ringPixels(before, last_); ring < 12)
            fail(QStringLiteral("%1 showed no ring around the focus (%2 pixels of the accent)").arg(label).arg(ring));
        heardAsShown(label);
        return true;
    }

    // What a screen reader was told last is the control that shows the
    // ring (for a list, the list or its current row), named, with the role
    // of a control. Counted, and the walk goes on.
    bool heardAsShown(const QString& after) {
        settle();
        QWidget* w = tw::focuswalk::focused();
        const Heard& h = heard();
        QObject* o = h.object.data();
        const bool same = o == w || (o && w && o->isWidgetType() && ui::ListKeys::of(w) &&
                                     w->isAncestorOf(static_cast<QWidget*>(o)));
        const bool control = h.role != QAccessible::Client && h.role != QAccessible::Grouping &&
                             h.role != QAccessible::Pane && h.role != QAccessible::Window && h.role != QAccessible::NoRole;
        if (same && control && !h.name.trimmed().isEmpty())
            return true;
        return fail(QStringLiteral("after %1 a screen reader hears %2 '%3' (role %4), not the control with the ring")
                        .arg(after, o ? QString::fromLatin1(o->metaObject()->className()) : QStringLiteral("nothing"),
                             h.name)
                        .arg(int(h.role)));
    }

    // Pixels of the kit's ring that came around the focus: near the accent in
    // `after` and not in `before`. A page drawn at a scale draws it thinner,
    // and round a button filled with the accent only its outer edge is new.
    static int ringPixels(const QImage& before, const QImage& after) {
        QWidget* w = tw::focuswalk::focused();
        const QRect area = onScreen(w).intersected(after.rect());
        if (area.isEmpty())
            return 0;
        const QColor accent = ui::KitTheme::of(w).accent;
        auto near = [&](QRgb c) {
            return std::abs(qRed(c) - accent.red()) + std::abs(qGreen(c) - accent.green()) +
                       std::abs(qBlue(c) - accent.blue()) <
                   60;
        };
        const QImage a = before.convertToFormat(QImage::Format_RGB32), b = after.convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += near(b.pixel(x, y)) && !near(a.pixel(x, y));
        if (count >= 12)
            return count;
        // A list scrolled by one row brings the next row, ring and all, to
        // where the last one was: then the ring is the accent all along the
        // edge of the control.
        const QRect edge = area.adjusted(4, 4, -4, -4), inside = edge.adjusted(3, 3, -3, -3);
        int onEdge = 0, band = 0;
        for (int y = edge.top(); y <= edge.bottom(); ++y)
            for (int x = edge.left(); x <= edge.right(); ++x)
                if (!inside.contains(x, y)) {
                    ++band;
                    onEdge += near(b.pixel(x, y));
                }
        return band > 0 && onEdge * 10 >= band * 4 ? onEdge : count;
    }

    // The sidebar is one stop: Tab to it, then the arrows to the section.
    bool toSection(SidebarItem section) {
        QWidget* entry = view_->findChild<QWidget*>(QStringLiteral("sidebar.") + section.rawValue());
        if (!tabTo([](QWidget* w) { return w && w->objectName().startsWith(QStringLiteral("sidebar.")); },
                   QStringLiteral("the sidebar")))
            return false;
        for (int i = 0; i < SidebarItem::caseCount && tw::focuswalk::focused() != entry; ++i) {
            int from = 0;
            for (SidebarItem item : SidebarItem::allCases())
                if (tw::focuswalk::focused()->objectName() == QStringLiteral("sidebar.") + item.rawValue())
                    from = item.index();
            if (!act(from < section.index() ? "Down" : "Up", QStringLiteral("an arrow in the sidebar")))
                return false;
        }
        if (tw::focuswalk::focused() != entry)
            return fail(QStringLiteral("the arrows never reached the section %1").arg(section.rawValue()));
        if (!act("Return", QStringLiteral("Return on the section %1").arg(section.rawValue())))
            return false;
        return waitFor([&] { return view_->selection() == section; }, QStringLiteral("the section %1").arg(section.rawValue()));
    }

    // Opens a hub's card by Tab and Return, and waits until it has opened.
    DockedSidebarController* openCard(SidebarItem section, const QString& cardName) {
        if (!toSection(section))
            return nullptr;
        QWidget* opener = nullptr;
        for (auto* c : hubCards(view_, section))
            if (c->objectName() == cardName)
                opener = c;
        if (!opener) {
            fail(QStringLiteral("the hub %1 has no card %2").arg(section.rawValue(), cardName));
            return nullptr;
        }
        if (!tabTo([opener](QWidget* w) { return w == opener; }, cardName) || !press("Return"))
            return nullptr;
        last_ = QImage();
        if (!waitFor([] { return shownCard() && !cards::isAnimating(shownCard()->cardView()); },
                     QStringLiteral("%1 to open").arg(cardName)))
            return nullptr;
        return shownCard();
    }

    // Tab round the open card until the focus is back where it started: its
    // stops in order, each seen (with a picture named after `shots`).
    std::optional<QWidgetList> cardStops(DockedSidebarController* card, const QString& shots = {}) {
        QWidget* first = tw::focuswalk::focused();
        QWidgetList stops{first};
        for (int i = 0; i < 120; ++i) {
            if (!tab())
                return std::nullopt;
            QWidget* now = tw::focuswalk::focused();
            // The screen the Tab was checked on.
            if (!shots.isEmpty())
                tw::gallery::savePng(last_, QStringLiteral("%1/%2-%3.png").arg(folder_, shots).arg(i + 1, 2, 10, QLatin1Char('0')));
            if (now == first)
                return stops;
            if (card->cardView()->isAncestorOf(now))
                stops << now;
        }
        fail(QStringLiteral("Tab never came back round the card"));
        return std::nullopt;
    }

    bool closeCard(const QString& what) {
        return act("Escape", QStringLiteral("Escape closed %1").arg(what), noCardShown) && tab();
    }

    // The window lies within the screen's available area, its frame too,
    // once the window manager has framed it.
    bool withinScreen() {
        const QRect area = window_->screen()->availableGeometry();
        if (waitFor([&] { return area.contains(window_->frameGeometry()) && window_->frameGeometry() != window_->geometry(); },
                    QStringLiteral("the window framed within the screen"), 20000))
            return true;
        return fail(QStringLiteral("the window (%1,%2 %3x%4 with its frame) lies outside the screen's area %5x%6")
                        .arg(window_->frameGeometry().x())
                        .arg(window_->frameGeometry().y())
                        .arg(window_->frameGeometry().width())
                        .arg(window_->frameGeometry().height())
                        .arg(area.width())
                        .arg(area.height()));
    }

    // Tabs until `is` holds for the focus.
    bool tabTo(const std::function<bool(QWidget*)>& is, const QString& what, int limit = 120) {
        for (int i = 0; i < limit; ++i) {
            if (is(tw::focuswalk::focused()))
                return true;
            if (!tab())
                return false;
        }
        return fail(QStringLiteral("Tab never reached %1").arg(what));
    }

    // A key that changes what is shown: the next Tab compares with the new
    // screen. The focus is checked once `until` holds (what the key started
    // has ended).
    bool act(const char* key, const QString& what, const std::function<bool()>& until = {}) {
        if (!press(key))
            return false;
        if (until && !waitFor(until, what))
            return false;
        last_ = QImage();
        return focusInSight(what);
    }
    static bool noCardShown() {
        for (DockedSidebarController* c : DockedSidebarController::registry())
            if (c->isShown() || (c->cardView() && c->cardView()->isVisible()))
                return false;
        return true;
    }

    bool start() {
        walkinput::move(0, 0);
        window_->activateWindow();
        return waitFor([&] { return window_->isActiveWindow(); }, QStringLiteral("the window to become active"));
    }

    // The reported ways of losing the focus, by mouse and keyboard together.
    bool mouseSteps() {
        step_ = QStringLiteral("a click on a Cleanup card, Escape, Tab");
        view_->selectSection(SidebarItem::cleanup);
        settle();
        ui::SectionCardButton* junk = nullptr;
        for (auto* c : hubCards(view_, SidebarItem::cleanup))
            if (c->objectName().contains(QStringLiteral("junk"), Qt::CaseInsensitive) ||
                c->accessibleName().contains(QStringLiteral("Junk")))
                junk = c;
        if (!junk && !hubCards(view_, SidebarItem::cleanup).isEmpty())
            junk = hubCards(view_, SidebarItem::cleanup).first();
        if (!junk)
            return fail(QStringLiteral("the Cleanup hub shows no cards"));
        if (!click(junk) || !waitFor([] { return shownCard() != nullptr; }, QStringLiteral("the clicked card")))
            return false;
        if (!act("Escape", QStringLiteral("Escape closed the clicked card"), noCardShown))
            return false;
        for (int i = 0; i < 3; ++i)
            if (!tab())
                return false;
        step_ = QStringLiteral("Optimize, Tab Tab, a click on Cleanup, Tab three times");
        view_->selectSection(SidebarItem::optimize);
        last_ = QImage();
        settle();
        if (!tab() || !tab())
            return false;
        auto* cleanup = view_->findChild<QWidget*>(QStringLiteral("sidebar.") + SidebarItem(SidebarItem::cleanup).rawValue());
        if (!click(cleanup))
            return false;
        last_ = QImage();
        if (!focusInSight(QStringLiteral("a click on Cleanup")))
            return false;
        for (int i = 0; i < 3; ++i)
            if (!tab())
                return false;
        return true;
    }

    // The hub's cards from the `from`th (counted from 0) on, `count` of them
    // (all with -1), each opened by Return and closed by Escape.
    bool walkHub(SidebarItem section, int from = 0, int count = -1) {
        const QString name = section.rawValue();
        step_ = QStringLiteral("the hub ") + name;
        if (!toSection(section))
            return false;
        shoot(from == 0 ? QStringLiteral("hub-%1").arg(name) : QStringLiteral("hub-%1-from-card-%2").arg(name).arg(from + 1));
        QList<ui::SectionCardButton*> cards = hubCards(view_, section);
        // Reading order: the first Tab after the sidebar lands on the card a
        // person reads first, top left.
        std::sort(cards.begin(), cards.end(), [](QWidget* a, QWidget* b) {
            const QRect ra = onScreen(a), rb = onScreen(b);
            return std::pair(ra.top() / 8, ra.left()) < std::pair(rb.top() / 8, rb.left());
        });
        if (from > 0 && from >= cards.size())
            return fail(QStringLiteral("the hub %1 has %2 cards, no card %3").arg(name).arg(cards.size()).arg(from + 1));
        if (!cards.isEmpty() && from == 0) {
            if (!tab())
                return false;
            if (tw::focuswalk::focused() != cards.first())
                return fail(QStringLiteral("the first Tab after the sidebar is not on the hub's first card"));
        }
        const int end = count < 0 ? int(cards.size()) : std::min(int(cards.size()), from + count);
        for (int i = from; i < end; ++i) {
            QPointer<ui::SectionCardButton> card = cards.at(i);
            const QString label = QStringLiteral("%1 card %2").arg(name).arg(i + 1);
            step_ = label;
            if (!tabTo([card](QWidget* w) { return w && w == card; }, label))
                return false;
            if (!press("Return"))
                return false;
            DockedSidebarController* shown = shownCard();
            if (shown && !waitFor([shown] { return !cards::isAnimating(shown->cardView()); },
                                  QStringLiteral("the %1 to open").arg(label)))
                return false;
            if (!shown) {
                // A card that opens no module card (a window of its own, or
                // nothing on this desktop): whatever came, Escape leaves it.
                shoot(QStringLiteral("card-%1-%2").arg(name).arg(i + 1));
                if (QApplication::activeModalWidget() || ui::hasOpenSheet(window_)) {
                    if (!act("Escape", QStringLiteral("Escape after the %1").arg(label)))
                        return false;
                }
                if (!tab())
                    return false;
                continue;
            }
            // The focus lands in the page that opened.
            if (!waitFor([&] {
                    QWidget* f = tw::focuswalk::focused();
                    return f && shown->cardView() && shown->cardView()->isAncestorOf(f);
                }, QStringLiteral("the focus in the %1's page").arg(label), 20000))
                return false;
            settle();
            shoot(QStringLiteral("card-%1-%2").arg(name).arg(i + 1));
            last_ = QImage();
            if (!focusInSight(QStringLiteral("the %1 opened").arg(label)))
                return false;
            // Opened by Return: the next Return acts where the ring shows.
            if (!ui::showsFocusRing(tw::focuswalk::focused()))
                fail(QStringLiteral("the %1 opened by Return shows no ring where the focus landed").arg(label));
            if (!tab())
                return false;
            if (!act("Escape", QStringLiteral("Escape closed the %1").arg(label), noCardShown) || !tab())
                return false;
        }
        return true;
    }

    QStringList homeFiles() const {
        QStringList files;
        QDirIterator it(home_, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        return files;
    }

    JunkCleanupView* openJunkFiles() {
        DockedSidebarController* card = openCard(SidebarItem::cleanup, QStringLiteral("hubCard.junkFiles"));
        if (!card)
            return nullptr;
        auto* page = card->hostedView() ? card->hostedView()->findChild<JunkCleanupView*>() : nullptr;
        if (!page && card->hostedView())
            page = qobject_cast<JunkCleanupView*>(card->hostedView());
        if (!page) {
            fail(QStringLiteral("the Junk Files card holds no junk page"));
            return nullptr;
        }
        if (!waitFor([page] { return page->shown() == JunkCleanupView::Shown::results && page->itemModel()->rowCount() >= 2; },
                     QStringLiteral("the junk scan's results")))
            return nullptr;
        page->flushRefresh();
        settle();
        last_ = QImage();
        return page;
    }

    // Junk Files' stops, round twice with the card closed and opened again in
    // between.
    bool junkStops() {
        step_ = QStringLiteral("Junk Files");
        JunkCleanupView* page = openJunkFiles();
        if (!page)
            return false;
        shoot(QStringLiteral("junk-results"));
        // Round the card's stops twice, the card closed and opened again in
        // between: the same stops in the same order, its top row (Back, the
        // title's refresh, search, sort) read left to right, each with its ring.
        DockedSidebarController* card = shownCard();
        const std::optional<QWidgetList> first = cardStops(card, QStringLiteral("junk-stop"));
        if (!first)
            return false;
        QWidgetList topRow;
        for (QWidget* w : *first)
            if (onScreen(w).center().y() < onScreen(page->searchBar()).bottom())
                topRow << w;
        if (topRow.size() < 4 || !topRow.contains(page->refreshButton()) || !topRow.contains(page->sortMenu()))
            return fail(QStringLiteral("the top row of Junk Files has %1 stops").arg(topRow.size()));
        for (int i = 1; i < topRow.size(); ++i)
            if (onScreen(topRow.at(i)).left() <= onScreen(topRow.at(i - 1)).left())
                return fail(QStringLiteral("the top row of Junk Files reads right to left at %1")
                                .arg(tw::focuswalk::describe(topRow.at(i))));
        step_ = QStringLiteral("Junk Files, opened again");
        if (!closeCard(QStringLiteral("Junk Files")) || !(page = openJunkFiles()))
            return false;
        const std::optional<QWidgetList> second = cardStops(shownCard());
        if (!second)
            return false;
        if (*second != *first) {
            QStringList a, b;
            for (QWidget* w : *first)
                a << tw::focuswalk::describe(w);
            for (QWidget* w : *second)
                b << tw::focuswalk::describe(w);
            return fail(QStringLiteral("Junk Files opened again has other stops: %1 | %2")
                            .arg(a.join(QStringLiteral(", ")), b.join(QStringLiteral(", "))));
        }
        return closeCard(QStringLiteral("Junk Files"));
    }

    // Junk Files: a category, result rows and the review sheet's rows ticked
    // and unticked by keys, and Return on its Delete button removes only the
    // two items chosen.
    bool junkRemoval() {
        step_ = QStringLiteral("Junk Files");
        JunkCleanupView* page = openJunkFiles();
        if (!page)
            return false;
        JunkCleanupVM* vm = page->vm();
        const QStringList filesBefore = homeFiles();

        // The categories: one stop; Down and Return show the second one, Up
        // and Return all items again.
        QWidget* categories = page->findChild<QWidget*>(QStringLiteral("junkCategories"));
        if (!tabTo([categories](QWidget* w) { return w == categories; }, QStringLiteral("the category list")))
            return false;
        const JunkLeftNode all = vm->leftSelection();
        if (!act("Down", QStringLiteral("Down in the categories")) || !act("Return", QStringLiteral("Return on a category")))
            return false;
        if (vm->leftSelection() == all)
            return fail(QStringLiteral("Down and Return in the categories showed no other category"));
        shoot(QStringLiteral("junk-category"));
        if (!act("Up", QStringLiteral("Up in the categories")) || !act("Return", QStringLiteral("Return on All Items")))
            return false;
        if (!(vm->leftSelection() == all))
            return fail(QStringLiteral("Up and Return did not show all items again"));
        page->flushRefresh();
        settle();

        // The result rows: exactly the first two stay ticked, and the first
        // is ticked and unticked by Space on the way.
        JunkHoverListView* list = page->itemList();
        if (!tabTo([list](QWidget* w) { return w == list; }, QStringLiteral("the result rows")))
            return false;
        ui::ListKeys* keys = ui::ListKeys::of(list);
        if (!keys || keys->current() != 0)
            return fail(QStringLiteral("the result rows have no current row at the first"));
        const JunkItem chosen = *page->itemModel()->itemAt(0);
        auto ticked = [vm, page](int row) {
            const JunkItem* i = page->itemModel()->itemAt(row);
            return i && vm->selectionState(*i) != JunkCleanupVM::SelectionState::off;
        };
        const bool was = ticked(0);
        if (!act("space", QStringLiteral("Space on a result row")) || ticked(0) == was)
            return fail(QStringLiteral("Space did not change the tick of the first result row"));
        shoot(QStringLiteral("junk-row-toggled"));
        if (!ticked(0) && !act("space", QStringLiteral("Space again on a result row")))
            return false;
        if (!ticked(0))
            return fail(QStringLiteral("Space did not tick the first result row again"));
        const JunkItem alsoChosen = *page->itemModel()->itemAt(1);
        for (int row = 1; row < page->itemModel()->rowCount(); ++row) {
            if (!act("Down", QStringLiteral("Down in the result rows")))
                return false;
            const bool keep = row == 1;
            if (ticked(row) != keep && !act("space", QStringLiteral("Space on a result row")))
                return false;
            if (ticked(row) != keep)
                return fail(QStringLiteral("Space did not %1 result row %2").arg(keep ? "tick" : "untick").arg(row + 1));
        }
        if (vm->selectedIDs() != QSet<QUuid>{chosen.id, alsoChosen.id})
            return fail(QStringLiteral("the selection is not the two rows chosen"));

        // The review sheet, opened from the Delete button by Return.
        QWidget* remove = page->bottomBar()->deleteButton();
        if (!waitFor([remove] { return remove->isEnabled(); }, QStringLiteral("the Delete button")))
            return false;
        if (!tabTo([remove](QWidget* w) { return w == remove; }, QStringLiteral("the page's Delete button")) ||
            !act("Return", QStringLiteral("Return on the page's Delete button")))
            return false;
        if (!waitFor([page] { return page->deletionSheet() && page->deletionSheet()->isVisible(); },
                     QStringLiteral("the review sheet")))
            return false;
        auto* sheet = page->deletionSheet()->findChild<DeletionSheetView*>();
        if (!waitFor([sheet] { return sheet->viewModel().items().size() == 2; }, QStringLiteral("the sheet's rows")))
            return false;
        last_ = QImage();
        shoot(QStringLiteral("review-sheet"));
        // The sheet opens on its rows, ringed, and a screen reader hears the
        // current row: its name, folder and size, and that it is ticked.
        QWidget* rows = sheet->listView();
        if (tw::focuswalk::focused() != rows || !ui::ListKeys::of(rows) || !ui::ListKeys::of(rows)->showsRing())
            fail(QStringLiteral("the review sheet opened with the focus elsewhere than on its ringed rows"));
        auto heardRow = [&](const QString& after) -> QString {
            settle();
            const Heard& h = heard();
            if (!h.row || h.object != rows || !h.state.checkable || !h.state.checked || !h.name.contains(QStringLiteral(", in ")))
                fail(QStringLiteral("after %1 a screen reader hears '%2', not a ticked row of the sheet").arg(after, h.name));
            return h.name;
        };
        if (!tabTo([rows](QWidget* w) { return w == rows; }, QStringLiteral("the sheet's rows")))
            return false;
        const QString firstRow = heardRow(QStringLiteral("the sheet opened"));
        const quint64 told = heard().count;
        if (!act("Down", QStringLiteral("Down in the sheet's rows")))
            return false;
        const QString secondRow = heardRow(QStringLiteral("Down in the sheet's rows"));
        if (heard().count == told || secondRow == firstRow)
            fail(QStringLiteral("Down in the sheet's rows was not told to a screen reader"));
        if (!act("Up", QStringLiteral("Up in the sheet's rows")))
            return false;
        if (heardRow(QStringLiteral("Up in the sheet's rows")) != firstRow)
            fail(QStringLiteral("Up in the sheet's rows was not told as the first row"));
        auto sheetTicked = [sheet] {
            const DeletionSheetViewModel& m = sheet->viewModel();
            return m.items().at(m.displayOrder().at(0)).selected;
        };
        if (!act("space", QStringLiteral("Space on the sheet's row")) || sheetTicked())
            return fail(QStringLiteral("Space did not untick the sheet's row"));
        shoot(QStringLiteral("review-sheet-row-unticked"));
        if (!act("space", QStringLiteral("Space again on the sheet's row")) || !sheetTicked())
            return fail(QStringLiteral("Space did not tick the sheet's row again"));
        // Return on the rows is a click on the row, never the sheet's Delete.
        QWidget* confirm = sheet->actionButton();
        if (!tabTo([confirm](QWidget* w) { return w == confirm; }, QStringLiteral("the sheet's Delete button")))
            return false;
        shoot(QStringLiteral("review-sheet-delete-focused"));
        if (!press("Return"))
            return false;
        if (!waitFor([sheet] { return sheet->viewModel().phase() == DeletionSheetViewModel::Phase::finished; },
                     QStringLiteral("Return on Delete to remove the item")))
            return false;
        shoot(QStringLiteral("review-sheet-finished"));
        QStringList expected = filesBefore;
        QString chosenPath;
        for (const JunkItem& item : {chosen, alsoChosen}) {
            const QString path = item.url ? QFile::decodeName(*item.url) : QString();
            const qsizetype count = expected.size();
            expected.erase(std::remove_if(expected.begin(), expected.end(),
                                          [&](const QString& f) { return f == path || f.startsWith(path + QLatin1Char('/')); }),
                           expected.end());
            if (path.isEmpty() || expected.size() == count)
                return fail(QStringLiteral("the chosen item %1 held no file of the sample home").arg(path));
            chosenPath += (chosenPath.isEmpty() ? QString() : QStringLiteral(" and ")) + path;
        }
        const QStringList filesAfter = homeFiles();
        if (filesAfter != expected) {
            QStringList lost;
            for (const QString& f : expected)
                if (!filesAfter.contains(f))
                    lost << f;
            return fail(QStringLiteral("the removal took more than %1: %2").arg(chosenPath, lost.join(QStringLiteral(", "))));
        }
        // Done by Return, and the focus back in sight.
        if (!act("Return", QStringLiteral("Return on Done closed the sheet"), [page] { return !page->deletionSheet(); }) ||
            !tab())
            return false;
        if (!act("Escape", QStringLiteral("Escape closed Junk Files"), noCardShown))
            return false;
        shoot(QStringLiteral("junk-closed"));
        return tab();
    }

    // The last shown button of page that reads text.
    static QWidget* shownButton(QWidget* page, const QString& text) {
        QWidget* found = nullptr;
        for (auto* b : page->findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisible())
                found = b;
        return found;
    }

    // The scan of the sample home held after its first report: Tab to Scan,
    // Return, Tab to Cancel; every report of the scan finds the focus still
    // on Cancel, and once `done` the focus is on a control in sight, never
    // on a page's hidden key catcher.
    template <typename VM>
    bool scanKeepsTheFocusOnCancel(QWidget* page, VM* vm, const QString& what, const QString& shots,
                                   const std::function<bool()>& scanning, const std::function<bool()>& done) {
        auto gate = std::make_shared<tw::test::Gate>();
        TWScanOperation::setStartHookForTesting([gate](const QByteArray&) { gate->wait(); });
        const auto release = qScopeGuard([gate] {
            TWScanOperation::setStartHookForTesting({});
            gate->release();
        });
        QWidget* scan = shownButton(page, QStringLiteral("Scan"));
        if (!scan)
            return fail(QStringLiteral("%1 shows no Scan button").arg(what));
        if (!tabTo([scan](QWidget* w) { return w == scan; }, QStringLiteral("Scan")) || !press("Return"))
            return false;
        if (!waitFor([gate] { return gate->entered; }, QStringLiteral("the scan of %1 to start").arg(what)))
            return false;
        last_ = QImage();
        QWidget* cancel = shownButton(page, QStringLiteral("Cancel"));
        if (!cancel)
            return fail(QStringLiteral("the scan of %1 shows no Cancel button").arg(what));
        if (!tabTo([cancel](QWidget* w) { return w == cancel; }, QStringLiteral("Cancel")))
            return false;
        shoot(shots + QStringLiteral("-scanning"));
        int reports = 0, moved = 0;
        QObject watch;
        QObject::connect(vm, &VM::progressChanged, &watch, [&] {
            if (!scanning())
                return;
            ++reports;
            moved += tw::focuswalk::focused() != cancel;
        });
        gate->release();
        if (!waitFor(done, QStringLiteral("the results of %1").arg(what)))
            return false;
        if (reports == 0 || moved > 0)
            return fail(QStringLiteral("%1 of %2 reports of the scan found the focus away from Cancel").arg(moved).arg(reports));
        settle();
        last_ = QImage();
        if (!focusInSight(QStringLiteral("the scan of %1 ended").arg(what)))
            return false;
        heardAsShown(QStringLiteral("the scan of %1 ended").arg(what));
        shoot(shots + QStringLiteral("-results"));
        return true;
    }

    // Duplicates: a held scan keeps the focus on Cancel.
    bool duplicates() {
        step_ = QStringLiteral("Duplicates");
        DockedSidebarController* card = openCard(SidebarItem::files, QStringLiteral("filesCard.duplicateFinder"));
        if (!card)
            return false;
        auto* vm = qobject_cast<DuplicateFinderVM*>(view_->viewModel(BarModule::duplicateFinder));
        auto* page = card->hostedView()->findChild<DuplicateFinderView*>();
        if (!page && card->hostedView())
            page = qobject_cast<DuplicateFinderView*>(card->hostedView());
        if (!vm || !page)
            return fail(QStringLiteral("the Duplicates card holds no duplicate finder"));
        vm->setRootChoice(TWRootChoice::home());
        if (!scanKeepsTheFocusOnCancel(
                page, vm, QStringLiteral("Duplicates"), QStringLiteral("duplicates"),
                [vm] { return vm->stage() == DuplicateFinderVM::Stage::scanning; },
                [vm] { return vm->stage() == DuplicateFinderVM::Stage::results; }))
            return false;
        // Back to the landing page for the next walk's sake.
        vm->setStage(DuplicateFinderVM::Stage::landing);
        settle();
        return closeCard(QStringLiteral("Duplicates"));
    }

    // Large & Old: as in Duplicates.
    bool largeOld() {
        step_ = QStringLiteral("Large & Old");
        DockedSidebarController* card = openCard(SidebarItem::files, QStringLiteral("filesCard.largeOldFiles"));
        if (!card)
            return false;
        auto* vm = qobject_cast<LargeOldVM*>(view_->viewModel(BarModule::largeOldFiles));
        auto* page = card->hostedView()->findChild<LargeOldView*>();
        if (!page && card->hostedView())
            page = qobject_cast<LargeOldView*>(card->hostedView());
        if (!vm || !page)
            return fail(QStringLiteral("the Large & Old card holds no large and old files page"));
        vm->setRootChoice(TWRootChoice::home());
        const auto scanning = [vm] { return vm->stage() == LargeOldVM::Stage::scanning; };
        if (!scanKeepsTheFocusOnCancel(page, vm, QStringLiteral("Large & Old"), QStringLiteral("largeold"), scanning,
                                       [scanning] { return !scanning(); }))
            return false;
        return closeCard(QStringLiteral("Large & Old"));
    }

    // Similar Photos: on the results, Tab to a level the groups are not
    // shown at and press it; while the photos are grouped again (the page
    // reports the progress) and after, the focus stays on that level.
    bool similarPhotos() {
        step_ = QStringLiteral("Similar Photos");
        DockedSidebarController* card = openCard(SidebarItem::files, QStringLiteral("filesCard.similarPhotos"));
        if (!card)
            return false;
        auto* vm = qobject_cast<SimilarPhotosVM*>(view_->viewModel(BarModule::similarPhotos));
        auto* page = card->hostedView()->findChild<SimilarPhotosView*>();
        if (!page && card->hostedView())
            page = qobject_cast<SimilarPhotosView*>(card->hostedView());
        if (!vm || !page)
            return fail(QStringLiteral("the Similar Photos card holds no similar photos page"));
        vm->setRootChoice(TWRootChoice::home());
        QWidget* scan = shownButton(page, QStringLiteral("Scan"));
        if (!scan)
            return fail(QStringLiteral("Similar Photos shows no Scan button"));
        if (!tabTo([scan](QWidget* w) { return w == scan; }, QStringLiteral("Scan")) || !press("Return"))
            return false;
        if (!waitFor([vm] { return vm->stage() == SimilarPhotosVM::Stage::results && !vm->isRebucketing(); },
                     QStringLiteral("the similar photos")))
            return false;
        settle();
        last_ = QImage();
        if (!focusInSight(QStringLiteral("the photo scan ended")))
            return false;
        heardAsShown(QStringLiteral("the photo scan ended"));
        SimilarityLevelChip* level = nullptr;
        for (auto* chip : page->findChildren<SimilarityLevelChip*>())
            if (!chip->isSelected() && chip->isVisible())
                level = chip;
        if (!level)
            return fail(QStringLiteral("Similar Photos shows no other level"));
        if (!tabTo([level](QWidget* w) { return w == level; }, QStringLiteral("a similarity level")))
            return false;
        // Every report of the grouping, and every new list, finds the focus
        // on the level.
        int reports = 0, moved = 0;
        QObject watch;
        for (auto signal : {&SimilarPhotosVM::rebucketChanged, &SimilarPhotosVM::groupsChanged})
            QObject::connect(vm, signal, &watch, [&] {
                ++reports;
                platform::MainThread::post(&watch, [&] { moved += tw::focuswalk::focused() != level; });
            });
        if (!act("space", QStringLiteral("Space on a similarity level")))
            return false;
        if (!waitFor([vm, level] { return vm->level() == level->level() && !vm->isRebucketing(); },
                     QStringLiteral("the photos grouped again")))
            return false;
        settle();
        shoot(QStringLiteral("similar-regrouped"));
        if (reports == 0 || moved > 0 || tw::focuswalk::focused() != level)
            return fail(QStringLiteral("grouping the photos again took the focus from the level (%1 of %2 reports)")
                            .arg(moved)
                            .arg(reports));
        if (!focusInSight(QStringLiteral("the photos were grouped again")))
            return false;
        vm->startOverReset();
        settle();
        return closeCard(QStringLiteral("Similar Photos"));
    }

    // Space Analyzer: Return on Scan; at the results the focus is on their
    // rows, ringed and heard; Tab round the card reaches them; Down moves
    // the current row to a folder, Return opens it, Space ticks a row there
    // and unticks it, Backspace goes back with the folder left current.
    bool spaceAnalyzer() {
        step_ = QStringLiteral("Space Analyzer");
        DockedSidebarController* card = openCard(SidebarItem::files, QStringLiteral("filesCard.spaceAnalyzer"));
        if (!card)
            return false;
        auto* page = card->hostedView()->findChild<SpaceAnalyzerView*>();
        if (!page && card->hostedView())
            page = qobject_cast<SpaceAnalyzerView*>(card->hostedView());
        if (!page)
            return fail(QStringLiteral("the Space Analyzer card holds no space analyzer"));
        SpaceAnalyzerVM* vm = page->vm();
        vm->setRootChoice(TWRootChoice::home());
        QWidget* scan = shownButton(page, QStringLiteral("Scan"));
        if (!scan)
            return fail(QStringLiteral("Space Analyzer shows no Scan button"));
        if (!tabTo([scan](QWidget* w) { return w == scan; }, QStringLiteral("Scan")) || !press("Return"))
            return false;
        if (!waitFor([vm] { return vm->stage() == SpaceAnalyzerVM::Stage::results; }, QStringLiteral("the space analysis")))
            return false;
        last_ = QImage();
        shoot(QStringLiteral("space-results"));
        auto* rows = page->findChild<QListView*>();
        ui::ListKeys* keys = rows ? ui::ListKeys::of(rows) : nullptr;
        if (!keys)
            return fail(QStringLiteral("Space Analyzer's results have no rows walked by keys"));
        if (!focusInSight(QStringLiteral("the space analysis ended")))
            return false;
        if (tw::focuswalk::focused() != rows || !keys->showsRing())
            fail(QStringLiteral("the space analysis ended with the focus elsewhere than on its ringed rows"));
        heardAsShown(QStringLiteral("the space analysis ended"));
        const std::optional<QWidgetList> stops = cardStops(card, QStringLiteral("space-stop"));
        if (!stops)
            return false;
        if (!stops->contains(rows))
            return fail(QStringLiteral("Tab round Space Analyzer never reached its results' rows"));
        if (!tabTo([rows](QWidget* w) { return w == rows; }, QStringLiteral("the results' rows")))
            return false;
        int folder = -1;
        for (int r = 0; r < rows->model()->rowCount() && folder < 0; ++r)
            if (rows->model()->index(r, 0).data(Qt::AccessibleTextRole).toString().contains(QStringLiteral(", folder, ")))
                folder = r;
        if (folder < 0)
            return fail(QStringLiteral("the sample home's analysis lists no folder"));
        while (keys->current() < folder)
            if (!act("Down", QStringLiteral("Down in the results' rows")))
                return false;
        heardAsShown(QStringLiteral("Down in the results' rows"));
        if (!act("Return", QStringLiteral("Return on a folder row")))
            return false;
        if (page->crumbs().size() != 2 || keys->current() != 0)
            return fail(QStringLiteral("Return on a folder row did not open it on its first row"));
        shoot(QStringLiteral("space-folder-opened"));
        heardAsShown(QStringLiteral("Return on a folder row"));
        const std::uint32_t first = page->shownRows().at(0);
        if (!waitFor([vm, first] { return vm->isDeletabilityKnown(first); }, QStringLiteral("whether the row may be removed")))
            return false;
        if (vm->isDeletable(first)) {
            if (!act("space", QStringLiteral("Space on a row")) || vm->selectionState(first) != 1)
                return fail(QStringLiteral("Space did not tick the row"));
            if (!act("space", QStringLiteral("Space again on a row")) || vm->selectionState(first) != 0)
                return fail(QStringLiteral("Space did not untick the row"));
        }
        if (!act("BackSpace", QStringLiteral("Backspace in a folder")))
            return false;
        if (page->crumbs().size() != 1 || keys->current() != folder)
            return fail(QStringLiteral("Backspace did not go back with the folder left current"));
        heardAsShown(QStringLiteral("Backspace in a folder"));
        vm->reset();
        settle();
        return closeCard(QStringLiteral("Space Analyzer"));
    }

    // Startup Items with the twenty autostart entries of the sample system:
    // round every stop, each in sight with its ring (the rows below the fold
    // scrolled into view), and back round by Shift+Tab.
    bool startupItems() {
        step_ = QStringLiteral("Startup Items");
        DockedSidebarController* card = openCard(SidebarItem::optimize, QStringLiteral("optimizeCard.startupManagement"));
        if (!card)
            return false;
        auto* page = card->hostedView()->findChild<StartupItemsView*>();
        if (!page && card->hostedView())
            page = qobject_cast<StartupItemsView*>(card->hostedView());
        if (!page)
            return fail(QStringLiteral("the Startup Items card holds no startup page"));
        if (!waitFor([page] { return page->findChildren<QWidget*>(QStringLiteral("entryRow.Hilfsdienst 20 f\u00fcr sp\u00e4ter")).size() == 1; },
                     QStringLiteral("the twenty autostart entries")))
            return false;
        settle();
        last_ = QImage();
        shoot(QStringLiteral("startup-items"));
        const std::optional<QWidgetList> stops = cardStops(card, QStringLiteral("startup-stop"));
        if (!stops)
            return false;
        int switches = 0;
        for (QWidget* w : *stops)
            switches += w->parentWidget() && w->parentWidget()->objectName().startsWith(QStringLiteral("entryRow.Hilfsdienst"));
        if (switches != 20)
            return fail(QStringLiteral("Tab reached %1 of the twenty autostart entries").arg(switches));
        for (int i = 0; i < stops->size() + 2; ++i)
            if (!tab(true))
                return false;
        return closeCard(QStringLiteral("Startup Items"));
    }

    // Round every stop of a card: each Tab shows the ring and is heard.
    // Whether the card shows `text` somewhere: on a label or a button, or as
    // a row of one of its lists (or a row under one).
    static bool cardShows(DockedSidebarController* card, const QString& text) {
        QWidget* view = card->cardView();
        if (!view)
            return false;
        for (QWidget* w : view->findChildren<QWidget*>()) {
            if (!w->isVisible())
                continue;
            if (auto* label = qobject_cast<QLabel*>(w); label && label->text().contains(text))
                return true;
            if (auto* button = qobject_cast<QAbstractButton*>(w);
                button && (button->text().contains(text) || button->accessibleName().contains(text)))
                return true;
            auto* list = qobject_cast<QAbstractItemView*>(w);
            if (!list || !list->model())
                continue;
            const QAbstractItemModel* model = list->model();
            for (int r = 0; r < model->rowCount(); ++r) {
                const QModelIndex row = model->index(r, 0);
                if (row.data(Qt::DisplayRole).toString().contains(text) ||
                    row.data(Qt::AccessibleTextRole).toString().contains(text))
                    return true;
                for (int c = 0; c < model->rowCount(row); ++c)
                    if (model->index(c, 0, row).data(Qt::DisplayRole).toString().contains(text))
                        return true;
            }
        }
        return false;
    }

    // Opens the card, waits until it shows `sample` (an item of the sample
    // home, so its lists are filled) and Tabs round it.
    bool roundACard(SidebarItem section, const QString& cardName, const QString& what, const QString& sample = {}) {
        step_ = what;
        DockedSidebarController* card = openCard(section, cardName);
        if (!card)
            return false;
        if (!sample.isEmpty() &&
            !waitFor([card, sample] { return cardShows(card, sample); }, QStringLiteral("%1 to list %2").arg(what, sample)))
            return false;
        settle();
        last_ = QImage();
        const QString shots = what.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        shoot(shots);
        if (!cardStops(card, shots + QStringLiteral("-stop")))
            return false;
        return closeCard(what);
    }

    // Secure Vaults with two vaults: round every stop; Unlock by Return
    // opens the sheet on its password, ringed; Escape closes it and gives
    // the focus back to that Unlock, ringed.
    bool secureVaults() {
        step_ = QStringLiteral("Secure Vaults");
        DockedSidebarController* card = openCard(SidebarItem::privacy, QStringLiteral("privacyCard.vaults"));
        if (!card)
            return false;
        auto* page = card->hostedView()->findChild<vaults::VaultsView*>();
        if (!page && card->hostedView())
            page = qobject_cast<vaults::VaultsView*>(card->hostedView());
        if (!page)
            return fail(QStringLiteral("the Secure Vaults card holds no vaults page"));
        if (!waitFor([page] { return page->cards().size() == 2; }, QStringLiteral("the two vaults")))
            return false;
        settle();
        last_ = QImage();
        shoot(QStringLiteral("secure-vaults"));
        if (!cardStops(card, QStringLiteral("secure-vaults-stop")))
            return false;
        QWidget* unlock = nullptr;
        for (auto* b : page->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->accessibleName().startsWith(QStringLiteral("Unlock ")) && !unlock)
                unlock = b;
        if (!unlock)
            return fail(QStringLiteral("Secure Vaults shows no Unlock"));
        if (!tabTo([unlock](QWidget* w) { return w == unlock; }, QStringLiteral("an Unlock")) || !press("Return"))
            return false;
        if (!waitFor([page] { return page->unlockSheet() && page->unlockSheet()->isVisible(); },
                     QStringLiteral("the unlock sheet")))
            return false;
        settle();
        last_ = QImage();
        shoot(QStringLiteral("unlock-sheet"));
        QWidget* password = page->unlockSheet()->passwordField();
        if (tw::focuswalk::focused() != password || !ui::showsFocusRing(password))
            fail(QStringLiteral("the unlock sheet opened with the focus elsewhere than on its ringed password"));
        heardAsShown(QStringLiteral("the unlock sheet opened"));
        if (!act("Escape", QStringLiteral("Escape closed the unlock sheet"), [page] { return !page->unlockSheet(); }))
            return false;
        shoot(QStringLiteral("unlock-sheet-closed"));
        if (tw::focuswalk::focused() != unlock || !ui::showsFocusRing(unlock))
            fail(QStringLiteral("Escape on the unlock sheet did not give the focus back to its Unlock, ringed"));
        heardAsShown(QStringLiteral("Escape closed the unlock sheet"));
        return closeCard(QStringLiteral("Secure Vaults"));
    }

    // Secure Vaults: Unlock by Return, the vault's password typed, Tab to
    // the sheet's Unlock and Return. The vault cannot be opened (its image is
    // not there); once that is said the focus is back on the vault's button,
    // ringed and heard.
    bool vaultSheetEnds() {
        step_ = QStringLiteral("Secure Vaults, a sheet's end");
        DockedSidebarController* card = openCard(SidebarItem::privacy, QStringLiteral("privacyCard.vaults"));
        if (!card)
            return false;
        auto* page = card->hostedView()->findChild<vaults::VaultsView*>();
        if (!page && card->hostedView())
            page = qobject_cast<vaults::VaultsView*>(card->hostedView());
        if (!page || !waitFor([page] { return page->cards().size() == 2; }, QStringLiteral("the two vaults")))
            return fail(QStringLiteral("the Secure Vaults card shows no vaults"));
        QWidget* unlock = page->cards().first()->openCloseButton();
        if (!tabTo([unlock](QWidget* w) { return w == unlock; }, QStringLiteral("an Unlock")) ||
            !act("Return", QStringLiteral("Return on Unlock"), [page] { return page->unlockSheet() && page->unlockSheet()->isVisible(); }))
            return false;
        for (const char* key : {"g", "e", "h", "e", "i", "m"})
            if (!press(key))
                return false;
        QWidget* open = page->unlockSheet()->unlockButton();
        if (!tabTo([open](QWidget* w) { return w == open; }, QStringLiteral("the sheet's Unlock")))
            return false;
        shoot(QStringLiteral("unlock-sheet-typed"));
        if (!act("Return", QStringLiteral("Return on the sheet's Unlock"),
                 [page] { return !page->unlockSheet() && page->vm()->busyIDs().isEmpty() && !ui::hasOpenSheet(page->window()); }))
            return false;
        settle();
        shoot(QStringLiteral("unlock-tried"));
        if (tw::focuswalk::focused() != unlock || !ui::showsFocusRing(unlock))
            fail(QStringLiteral("after the sheet's Unlock the focus is not back on the vault's button, ringed"));
        heardAsShown(QStringLiteral("the sheet's Unlock"));
        return closeCard(QStringLiteral("Secure Vaults"));
    }

    MainWindow* window_;
    ContentView* view_;
    QString folder_;
    QString home_;
    Arrivals arrivals_;
    QImage last_;
    QString step_ = QStringLiteral("start");
    QString previous_;
    int failures_ = 0;
};

void makeSampleHome(const QString& home) {
    auto file = [&](const QString& rel, qint64 size) {
        tw::gallery::writeFile(home + QLatin1Char('/') + rel, QByteArray(size, 'x'));
    };
    file(QStringLiteral("Documents/Notizen für später.txt"), 4096);
    file(QStringLiteral("Library/Caches/com.example.Editor/blob"), 16384);
    file(QStringLiteral("Library/Caches/com.example.Editor/Größe/b"), 4096);
    file(QStringLiteral("Library/Caches/note.cache"), 12288);
    file(QStringLiteral("Library/Logs/app.log"), 8192);
    // Two pairs of duplicates, and three photos of which two look alike.
    QRandomGenerator noise(7);
    QByteArray bytes(300 * 1024, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(noise.generate());
    tw::gallery::writeFile(home + QStringLiteral("/Documents/Bericht.bin"), bytes);
    tw::gallery::writeFile(home + QStringLiteral("/Documents/Kopie von Bericht.bin"), bytes);
    bytes.fill('z');
    tw::gallery::writeFile(home + QStringLiteral("/Downloads/Größe.iso"), bytes);
    tw::gallery::writeFile(home + QStringLiteral("/Downloads/Größe (1).iso"), bytes);
    const QImage sea = tw::gallery::gradientPicture(QSize(1200, 900), QColor(20, 60, 140), QColor(200, 230, 250),
                                                    QPointF(400, 300), 160);
    const QImage field = tw::gallery::gradientPicture(QSize(1200, 900), QColor(40, 120, 30), QColor(240, 220, 120),
                                                      QPointF(900, 700), 220);
    QDir().mkpath(home + QStringLiteral("/Pictures"));
    sea.save(home + QStringLiteral("/Pictures/Meer.jpg"), "JPEG", 100);
    sea.scaled(1180, 885).save(home + QStringLiteral("/Pictures/Meer (bearbeitet).jpg"), "JPEG", 100);
    field.save(home + QStringLiteral("/Pictures/Feld.jpg"), "JPEG", 100);
    // Recent files as the desktop lists them, one of them gone since, so
    // Recent Items has rows under its categories.
    QString bookmarks;
    for (const QString& rel : {QStringLiteral("Documents/Notizen für später.txt"), QStringLiteral("Documents/Bericht.bin"),
                               QStringLiteral("Pictures/Meer.jpg"), QStringLiteral("Downloads/Gelöschte Rechnung.pdf")})
        bookmarks += QStringLiteral("  <bookmark href=\"%1\" added=\"2026-01-12T09:41:07Z\" "
                                    "modified=\"2026-01-12T09:41:07Z\" visited=\"2026-01-12T09:41:07Z\">\n"
                                    "    <info><metadata owner=\"http://freedesktop.org\">"
                                    "<mime:mime-type type=\"application/octet-stream\"/></metadata></info>\n"
                                    "  </bookmark>\n")
                         .arg(QString::fromLatin1(QUrl::fromLocalFile(home + QLatin1Char('/') + rel).toEncoded()));
    tw::gallery::writeFile(home + QStringLiteral("/.local/share/recently-used.xbel"),
                           (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
                                           "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
                                           "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n") +
                            bookmarks + QStringLiteral("</xbel>\n"))
                               .toUtf8());
}

// A few application bundles, in the system's Applications and in the
// home's, so Uninstall Apps has rows under its categories.
void makeSampleApps(const QString& system, const QString& home) {
    struct App {
        QString folder, name, id;
    };
    const App apps[] = {{system + QStringLiteral("/Applications"), QStringLiteral("Kartenleser"), QStringLiteral("org.example.kartenleser")},
                        {system + QStringLiteral("/Applications"), QStringLiteral("Notenblatt"), QStringLiteral("org.example.notenblatt")},
                        {system + QStringLiteral("/Applications/Utilities"), QStringLiteral("Uhrwerk"), QStringLiteral("org.example.uhrwerk")},
                        {home + QStringLiteral("/Applications"), QStringLiteral("Größenmesser"), QStringLiteral("org.example.groessenmesser")}};
    for (const App& a : apps) {
        const QString contents = a.folder + QLatin1Char('/') + a.name + QStringLiteral(".app/Contents");
        tw::gallery::writeFile(
            contents + QStringLiteral("/Info.plist"),
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>CFBundleIdentifier</key><string>%1</string>"
                           "<key>CFBundleName</key><string>%2</string>"
                           "<key>CFBundleShortVersionString</key><string>1.2</string>"
                           "<key>CFBundleExecutable</key><string>%2</string></dict></plist>\n")
                .arg(a.id, a.name)
                .toUtf8());
        tw::gallery::writeFile(contents + QStringLiteral("/MacOS/") + a.name, QByteArray(64 * 1024, '\0'));
    }
}

// Twenty autostart entries of the system, every other one switched off by
// the desktop's own mark, so rows side by side look different. Hidden=true,
// which every session's starter reads: the walk runs under openbox, whose
// starter ignores X-GNOME-Autostart-enabled.
void makeSampleSystem(const QString& system) {
    for (int i = 1; i <= 20; ++i)
        tw::gallery::writeFile(
            system + QStringLiteral("/etc/xdg/autostart/helper-%1.desktop").arg(i, 2, 10, QLatin1Char('0')),
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Hilfsdienst %1 für später\nExec=/bin/true\n%2")
                .arg(i, 2, 10, QLatin1Char('0'))
                .arg(i % 2 ? QStringLiteral("Hidden=true\n") : QString())
                .toUtf8());
}

// Two vaults, locked, of the sample home.
void makeSampleVaults() {
    if (!sample::writeVaults())
        out() << "[keyboard-walk] the sample vaults could not be written" << Qt::endl;
}

int walk(int argc, char** argv) {
    // The walks and their parts may run side by side: each has a sample of
    // its own.
    const QString part = partAsked(argc, argv);
    tw::gallery::FixedRoot root{(smallScreenAsked(argc, argv) ? QStringLiteral("keyboard-walk-small")
                                                              : QStringLiteral("keyboard-walk")) +
                                (part.isEmpty() ? QString() : QLatin1Char('-') + part)};
    const QString home = root.path() + QStringLiteral("/home");
    const QString xdg = root.path() + QStringLiteral("/xdg");
    makeSampleHome(home);
    makeSampleSystem(root.path() + QStringLiteral("/system"));
    makeSampleApps(root.path() + QStringLiteral("/system"), home);
    // The system's own folders come from the sample system only.
    qputenv("XDG_CONFIG_DIRS", "/etc/xdg");
    qputenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    qputenv("HOME", QFile::encodeName(home));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, QFile::encodeName(xdg + QLatin1Char('/') + QString::fromLatin1(name).toLower()));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The accessibility bus, started on the walk's own session bus: Qt's
    // bridge switches itself on once it is there. The walk takes the
    // bridge's events itself.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
        QStringLiteral("GetAddress")));
    if (!tw::gallery::waitFor([] { return QAccessible::isActive(); }, 60000)) {
        out() << "[keyboard-walk] FAIL: Qt's accessibility bridge did not switch on (at-spi2-core installed?)" << Qt::endl;
        return 1;
    }
    QAccessible::installUpdateHandler(hear);
    // A caret that blinks would change pixels no key changed.
    QApplication::setCursorFlashTime(0);
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(root.path() + QStringLiteral("/system"));
    makeSampleVaults();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("keyboard-walk");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // End states at once: a picture does not depend on the machine's speed.
    ui::setAnimationsEnabled(false);
    installBundledSymbols();
    std::string why;
    if (!walkinput::open(&why)) {
        out() << "[keyboard-walk] FAIL: " << QString::fromStdString(why) << Qt::endl;
        return 1;
    }
    keyledger::install();

    // The Overview shows a fixed machine, its readings stopped: only keys
    // change the screen.
    tw::gallery::showSampleMachineInTheOverview();

    const bool small = smallScreenAsked(argc, argv);
    if (small)
        tw::gallery::applyLook(true, 11, QApplication::font());
    MainWindow window;
    // On the small screen the window opens as the application opens it.
    if (!small) {
        window.resize(1360, 800);
        window.move(20, 20);
    }
    window.show();
    Walk walk(&window, folder, home);
    bool finished = false;
    if (part.isEmpty()) {
        finished = walk.run();
    } else if (const QString gap = walk.partsLeaveOut(); !gap.isEmpty()) {
        out() << "[keyboard-walk] FAIL: the parts of the walk " << gap << Qt::endl;
    } else {
        const Part* p = findPart(part);
        finished = walk.run(QLatin1String(p->first), QLatin1String(p->last));
    }
    // Every key answered by the accessibility bridge while its window was there.
    const QStringList keys = keyledger::takeProblems();
    for (const QString& k : keys)
        out() << "[keyboard-walk] FAIL: " << k << Qt::endl;
    out() << "[keyboard-walk] " << (finished && walk.failures() == 0 && keys.isEmpty() ? "passed" : "FAILED")
          << "; pictures in " << folder << Qt::endl;
    return finished && walk.failures() == 0 && keys.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("TW_KEYBOARD_WALK"))
        return walk(argc, argv);
    if (const QString part = partAsked(argc, argv); !part.isEmpty() && !findPart(part)) {
        QStringList names;
        for (const Part& p : walkParts)
            names << QLatin1String(p.name);
        std::fprintf(stderr, "[keyboard-walk] FAIL: no part %s of the walk; its parts: %s\n", qPrintable(part),
                     qPrintable(names.join(QStringLiteral(", "))));
        return 1;
    }
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool small = smallScreenAsked(argc, argv);
    return owndesktop::runOnOwnDesktop(argc, argv,
                                       {QStringLiteral("[keyboard-walk]"),
                                        small ? QStringLiteral("1024x600x24") : QStringLiteral("1440x900x24"),
                                        QStringLiteral("TW_KEYBOARD_WALK"), arguments, 480000});
}

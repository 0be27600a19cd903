// Remove Photo Metadata from the keyboard alone, with real key events under
// a real window manager: the page starts on the home (there is no Photos
// library), Scan finds the located photos of the Pictures folder, Space
// ticks one, Return on Clean Metadata opens the confirmation (heard by its
// title) on its Cancel, where Return and Escape close it and change no
// picture, Return on Remove runs the removal, and Return on Done closes both
// sheets: no sheet or dialog is left over the page, the focus is on a
// control in sight, and Tab and Escape reach the page again.
//
// `photometadata_keys` starts an X server (Xvfb), openbox and a session bus
// of its own (tests/app/programs/OwnDesktop.h) and runs itself again there
// on the xcb platform, where every key is made by the X server (XTest) and
// reaches the window through the window manager, as a person's would.

#include "../MediaFixtures.h"

#include "features/photometadata/PhotoMetaSheets.h"
#include "features/photometadata/PhotoMetadataView.h"
#include "platform/Roots.h"
#include "scan/TWRootChoice.h"
#include "tests/app/programs/AtspiListener.h"
#include "tests/app/programs/KeyLedger.h"
#include "tests/app/programs/OwnDesktop.h"
#include "tests/app/programs/RealInput.h"
#include "tests/common/FocusWalk.h"
#include "tests/common/GalleryShots.h"
#include "ui/HoverButton.h"
#include "ui/Popover.h"
#include "ui/KitTheme.h"
#include "ui/WindowSheets.h"
#include "ui/results/ResultsList.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QMap>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QTextStream& out() { return tw::gallery::console(); }

// Whether the key pressed last has reached the widgets, released. With a
// screen reader's ears on the bus, the bridge holds each key back until the
// registry has had it, then hands on a copy that is no longer the window
// system's own; an ignored key travels up to the parents: what counts is
// that one came at all.
class Arrivals final : public QObject {
public:
    bool released = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        released = released || (watched->isWidgetType() && event->type() == QEvent::KeyRelease);
        return false;
    }
};

class Run {
public:
    Run(QWidget* window, photometa::PhotoMetadataView* page) : window_(window), page_(page) {
        qApp->installEventFilter(&arrivals_);
    }

    bool fail(const QString& what) {
        out() << "[photometadata-keys] FAIL " << what << " (focus: " << tw::focuswalk::describe(tw::focuswalk::focused())
              << ")" << Qt::endl;
        return false;
    }

    bool waitFor(const std::function<bool()>& done, const QString& what) {
        return tw::gallery::waitFor(done, 60000) || fail(QStringLiteral("waiting for %1").arg(what));
    }

    bool press(const char* key) {
        arrivals_.released = false;
        walkinput::key(key);
        return waitFor([&] { return arrivals_.released; }, QStringLiteral("the key %1 to arrive").arg(key));
    }

    // The focus is on a control a person can see, in the active window.
    bool focusInSight(const QString& after) {
        for (int i = 0; i < 6; ++i)
            QApplication::processEvents();
        QWidget* w = tw::focuswalk::focused();
        const bool shown = w && w != window_ && w->hasFocus() && w->isVisible() && w->isEnabled() &&
                           !w->rect().isEmpty() && (w->focusPolicy() & Qt::TabFocus) && tw::focuswalk::inView(w) &&
                           window_->isActiveWindow() && !tw::focuswalk::covered(w, window_);
        return shown || fail(QStringLiteral("after %1 the focus is on no control in sight").arg(after));
    }

    bool tabTo(QWidget* target, const QString& what) {
        for (int i = 0; i < 60; ++i) {
            if (tw::focuswalk::focused() == target)
                return true;
            if (!press("Tab"))
                return false;
        }
        return fail(QStringLiteral("Tab never reached %1").arg(what));
    }

    // The files of a folder and their bytes.
    static QMap<QString, QByteArray> picturesIn(const QString& folder) {
        QMap<QString, QByteArray> out;
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            QFile f(folder + QLatin1Char('/') + name);
            out.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        }
        return out;
    }

    // The confirmation, just opened, has the focus on its Cancel, its
    // default, and a screen reader was told of Cancel last.
    bool opensOnCancel() {
        auto* confirm = qobject_cast<photometa::RemoveMetadataConfirmSheet*>(page_->confirmSheet());
        if (!confirm || tw::focuswalk::focused() != confirm->cancelButton())
            return fail(QStringLiteral("the confirmation did not open on Cancel"));
        if (ui::isDestructive(confirm->cancelButton()) || !ui::isDestructive(confirm->removeButton()))
            return fail(QStringLiteral("Remove is not the choice that destroys"));
        ears_.drain();
        std::optional<atspi::Heard> last;
        for (const atspi::Heard& h : ears_.focusEvents())
            if (h.has(atspi::stateFocused))
                last = h;
        if (!last || last->name != QStringLiteral("Cancel") || last->role != atspi::rolePushButton)
            return fail(QStringLiteral("a screen reader was last told of %1, not Cancel")
                            .arg(last ? last->describe() : QStringLiteral("nothing")));
        return true;
    }

    bool listen() {
        QString why;
        return ears_.start(&why) || fail(why);
    }

    // Any sheet or dialog still over the window, shown or not.
    QString leftOver() const {
        if (ui::hasOpenSheet(window_))
            return QStringLiteral("a sheet is still open over the page");
        for (QDialog* d : window_->findChildren<QDialog*>())
            return QStringLiteral("a dialog is left in the window (%1)").arg(d->isVisible() ? "shown" : "hidden");
        if (QApplication::activeModalWidget())
            return QStringLiteral("a modal window is still there");
        return {};
    }

    bool run(const QString& pictures) {
        if (!listen())
            return false;
        walkinput::move(0, 0);
        window_->activateWindow();
        if (!waitFor([&] { return window_->isActiveWindow(); }, QStringLiteral("the window to become active")))
            return false;
        photometa::PhotoMetadataVM* vm = page_->vm();
        if (vm->rootChoice() != TWRootChoice::home())
            return fail(QStringLiteral("the page starts on %1, not the home, where no Photos library exists")
                            .arg(vm->rootChoice() ? vm->rootChoice()->displayTitle() : QStringLiteral("nothing")));

        // Scan by Return.
        QAbstractButton* scan = nullptr;
        for (auto* b : page_->findChildren<QAbstractButton*>())
            if (b->text() == QStringLiteral("Scan") && b->isVisible())
                scan = b;
        if (!scan)
            return fail(QStringLiteral("the page shows no Scan button"));
        if (!tabTo(scan, QStringLiteral("Scan")) || !press("Return"))
            return false;
        if (!waitFor([vm] { return vm->stage() == photometa::PhotoMetadataVM::Stage::results && !vm->visibleItems().empty(); },
                     QStringLiteral("the located photos of the home")))
            return false;

        // The list: Space ticks its current row.
        if (page_->layoutMode() != photometa::PhotoMetaLayoutMode::list &&
            (!tabTo(page_->layoutButton(), QStringLiteral("the layout switch")) || !press("Return")))
            return false;
        QWidget* list = page_->resultsList();
        if (!tabTo(list, QStringLiteral("the result rows")) || !press("space"))
            return false;
        if (!waitFor([vm] { return vm->selectedIDs().size() == 1; }, QStringLiteral("Space to tick a photo")))
            return false;

        // Clean Metadata by Return: the confirmation, heard by its title.
        QWidget* clean = page_->cleanButton();
        if (!tabTo(clean, QStringLiteral("Clean Metadata")) || !press("Return"))
            return false;
        if (!waitFor([&] { return page_->confirmSheet() && page_->confirmSheet()->isVisible(); },
                     QStringLiteral("the confirmation")))
            return false;
        auto* confirm = qobject_cast<photometa::RemoveMetadataConfirmSheet*>(page_->confirmSheet());
        QList<QDialog*> sheets = ui::openSheets(window_);
        if (sheets.size() != 1)
            return fail(QStringLiteral("%1 sheets are open over the page, not the confirmation").arg(sheets.size()));
        QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(sheets.first());
        const QString name = heard ? heard->text(QAccessible::Name) : QString();
        if (name != photometa::RemoveMetadataConfirmSheet::title())
            fail(QStringLiteral("a screen reader hears the confirmation as '%1', not by its title").arg(name));
        if (!focusInSight(QStringLiteral("the confirmation opened")))
            return false;

        // It opens on Cancel, heard so, its default: Return there and
        // Escape each close it alone, no picture changed, the focus back on
        // Clean Metadata.
        const QMap<QString, QByteArray> unchanged = picturesIn(pictures);
        for (const char* leave : {"Return", "Escape"}) {
            if (!opensOnCancel())
                return false;
            if (!press(leave) || !waitFor([&] { return !page_->confirmSheet(); }, QStringLiteral("%1 to close the confirmation").arg(leave)))
                return false;
            if (picturesIn(pictures) != unchanged)
                return fail(QStringLiteral("%1 on the confirmation's Cancel changed the pictures").arg(leave));
            if (tw::focuswalk::focused() != clean)
                return fail(QStringLiteral("after %1 the focus is not back on Clean Metadata").arg(leave));
            if (!press("Return") || !waitFor([&] { return page_->confirmSheet() && page_->confirmSheet()->isVisible(); },
                                             QStringLiteral("the confirmation again")))
                return false;
            confirm = qobject_cast<photometa::RemoveMetadataConfirmSheet*>(page_->confirmSheet());
        }

        // Remove by Return.
        if (!tabTo(confirm->removeButton(), QStringLiteral("Remove")) || !press("Return"))
            return false;
        if (!waitFor([&] { return page_->progressSheet() && page_->removal()->progressVM() &&
                                  page_->removal()->progressVM()->state().kind ==
                                      photometa::MetadataRemovalProgressVM::StateKind::done; },
                     QStringLiteral("the removal to finish")))
            return false;
        sheets = ui::openSheets(window_);
        if (sheets.size() != 1)
            return fail(QStringLiteral("%1 sheets are open over the page once the removal is done, not its progress alone")
                            .arg(sheets.size()));
        auto* progress = qobject_cast<photometa::MetadataRemovalProgressSheet*>(page_->progressSheet());
        if (!tabTo(progress->doneButton(), QStringLiteral("Done")) || !press("Return"))
            return false;

        // Done gave the window back.
        if (!waitFor([&] { return leftOver().isEmpty(); }, QStringLiteral("Done to close the sheets: ") + leftOver()))
            return false;
        if (!focusInSight(QStringLiteral("Done")))
            return false;
        QWidget* before = tw::focuswalk::focused();
        if (!press("Tab") || !focusInSight(QStringLiteral("Tab after Done")))
            return false;
        if (tw::focuswalk::focused() == before)
            return fail(QStringLiteral("Tab after Done did not move the focus"));
        if (!press("Escape") || !leftOver().isEmpty())
            return fail(QStringLiteral("Escape after Done: ") + leftOver());
        // The removal ran: the copy is there.
        if (QDir(pictures + QStringLiteral("/../Downloads/Tarnwick Cleaned")).entryList(QDir::Files).size() != 1)
            return fail(QStringLiteral("the removal made no cleaned copy"));
        return true;
    }

private:
    QWidget* window_;
    photometa::PhotoMetadataView* page_;
    Arrivals arrivals_;
    atspi::Listener ears_;
};

int keys(int argc, char** argv) {
    QTemporaryDir root;
    const QString home = root.path() + QStringLiteral("/home");
    const QString pictures = home + QStringLiteral("/Pictures");
    QDir().mkpath(pictures);
    QDir().mkpath(home + QStringLiteral("/Downloads"));
    phototest::writeFile(pictures + QStringLiteral("/Strand \u00e4.jpg"), phototest::jpegWithMetadata({}));
    phototest::writeFile(pictures + QStringLiteral("/Berg \u00f6.jpg"), phototest::jpegWithMetadata({}));
    qputenv("HOME", QFile::encodeName(home));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, QFile::encodeName(root.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower()));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setCursorFlashTime(0);
    platform::Roots::setHome(home);
    ui::setAnimationsEnabled(false);
    std::string why;
    if (!walkinput::open(&why)) {
        out() << "[photometadata-keys] FAIL: " << QString::fromStdString(why) << Qt::endl;
        return 1;
    }
    keyledger::install();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    photometa::PhotoMetadataView::Options options;
    options.removal.openFolder = [](const QByteArray&) {};
    options.removal.playFinishedSound = [] {};
    auto* page = new photometa::PhotoMetadataView(nullptr, options);
    column->addWidget(page);
    window.resize(1100, 760);
    window.move(20, 20);
    window.show();
    Run run(&window, page);
    bool passed = run.run(pictures);
    // Every key answered by the accessibility bridge while its window was there.
    for (const QString& k : keyledger::takeProblems()) {
        out() << "[photometadata-keys] FAIL: " << k << Qt::endl;
        passed = false;
    }
    out() << "[photometadata-keys] " << (passed ? "passed" : "FAILED") << Qt::endl;
    return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("TW_PHOTOMETADATA_KEYS"))
        return keys(argc, argv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return owndesktop::runOnOwnDesktop(argc, argv,
                                       {QStringLiteral("[photometadata-keys]"), QStringLiteral("1280x900x24"),
                                        QStringLiteral("TW_PHOTOMETADATA_KEYS"), arguments, 240000});
}

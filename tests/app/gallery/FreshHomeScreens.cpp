// Opens every module on a fresh home, as a new user of an ordinary Linux
// desktop would: only the desktop's folders, nothing in them, and an empty
// system root. Each module's page is started where it waits for a click, left
// to finish, rendered to a PNG and read back as text (tooltips and accessible
// names too). A page fails when it still spins, offers an access prompt
// nothing can grant on this computer, or names the Mac or what only it has
// (its file manager, dock, settings, cloud, search).
//
// fresh_home_screens <folder> [moduleID...]
#include "app/shell/AppSymbols.h"
#include "app/window/ContentView.h"
#include "app/window/MainWindow.h"
#include "app/window/ModulePages.h"
#include "features/overview/OverviewViewModel.h"
#include "features/startup/StartupItemsVM.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/Trash.h"
#include "scan/picker/TWRootPicker.h"
#include "ui/PagePieces.h"
#include "tests/common/FixedRoot.h"
#include "tests/app/gallery/PageTexts.h"
#include "tests/common/GalleryShots.h"
#include "tests/common/TextFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTextStream>

namespace {

using tw::gallery::console;

using tw::gallery::shown;
using tw::gallery::visibleTexts;

// The button that starts a page's work, where the page waits for one.
QAbstractButton* startButton(QWidget* page) {
    static const QRegularExpression starts(
        QStringLiteral("^(Scan|Start Scan|Check|Find|Analy[sz]e|Search|Review|Look)"));
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (shown(b, page) && b->isEnabled() && starts.match(b->text()).hasMatch())
            return b;
    return nullptr;
}

// What still says the page is busy: a scan's progress column or bar, or a
// line that says it is working.
QString busyWith(QWidget* page) {
    for (auto* c : page->findChildren<ui::ScanProgressColumn*>())
        if (shown(c, page))
            return QStringLiteral("progress column");
    for (auto* b : page->findChildren<QProgressBar*>())
        if (shown(b, page))
            return QStringLiteral("progress bar");
    static const QRegularExpression working(QStringLiteral("^(Scanning|Loading|Checking|Searching|Analy[sz]ing|Preparing)"));
    for (QLabel* l : page->findChildren<QLabel*>())
        if (shown(l, page) && working.match(l->text()).hasMatch())
            return l->text();
    return QString();
}

// A landing with a folder picker says what the tool does beside it.
QString landingFault(QWidget* page) {
    for (TWRootPicker* picker : page->findChildren<TWRootPicker*>()) {
        if (!shown(picker, page))
            continue;
        const auto* sentence = picker->parentWidget()->findChild<QLabel*>(QStringLiteral("whatItDoes"));
        if (!sentence || !shown(sentence, page) || sentence->text().isEmpty())
            return QStringLiteral("a landing without a sentence of what the tool does");
    }
    return QString();
}

// An empty result's actions have one word each on every page: "Rescan" to
// scan again, "Start Over" back to the picker.
QString emptyStateWordFault(const QStringList& texts) {
    for (const char* other : {"[Refresh]", "[Scan Again]"})
        if (texts.contains(QLatin1String(other)))
            return QStringLiteral("an empty result offers ") + QLatin1String(other) + QStringLiteral(", not [Rescan]");
    return QString();
}

QString faultIn(const QStringList& texts) {
    static const QRegularExpression mac(QStringLiteral("this Mac|macOS|Macintosh HD|Full Disk Access|Grant Root Access|"
                                                       "Start Authorization"),
                                        QRegularExpression::CaseInsensitiveOption);
    for (const QString& t : texts)
        if (mac.match(t).hasMatch())
            return t;
    return QString();
}

// How gio prints a path outside a UTF-8 locale: bytes above ASCII as \xNN.
QString gioEscaped(const QString& path) {
    QString out;
    for (const char c : path.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        out += b < 0x80 ? QString(QLatin1Char(c)) : QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tw::gallery::FixedRoot scratch{QStringLiteral("fresh-home-Ünïcode")};
    const QString home = scratch.path() + QStringLiteral("/home/nutzerin");
    const QString system = scratch.path() + QStringLiteral("/system");
    for (const char* d : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos", ".config",
                          ".local/share", ".cache"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(d));
    QDir().mkpath(system);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system + QStringLiteral("/etc/xdg")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(system + QStringLiteral("/usr/share")));
    qputenv("TW_SYSTEM_ROOT", QFile::encodeName(system));

    QApplication app(argc, argv);
    tw::test::useOwnNotificationChannel();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // TW_SCREENS_FONT_PT: the desktop's font size for the whole run (11 pt
    // shows what a large desktop font does to every page).
    if (const QByteArray pt = qgetenv("TW_SCREENS_FONT_PT"); !pt.isEmpty()) {
        QFont f = QApplication::font();
        f.setPointSizeF(pt.toDouble());
        QApplication::setFont(f);
    }
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(system);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("fresh-home-screens");
    QStringList only;
    for (int i = 2; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);
    QDir().mkpath(out);
    ui::setAnimationsEnabled(false);
    installBundledSymbols();
    QApplication::setPalette(tw::gallery::paletteFor(false));

    MainWindow window;
    window.resize(1200, 760);
    ContentView* view = window.contentView();
    bool startupScanned = false;
    auto* startup = qobject_cast<StartupItemsVM*>(view->viewModel(BarModule::startupItems));
    if (startup)
        QObject::connect(startup, &StartupItemsVM::scanFinished, [&startupScanned] { startupScanned = true; });
    window.show();
    tw::gallery::pump(5, 0, true);
    // The window's own first work (the Overview's storage figures, the startup
    // items' login cache) writes the home's defaults. It ends and is written
    // before any page looks at the home: a scan of the home would otherwise
    // find those files or not by timing.
    OverviewViewModel& overview = OverviewViewModel::shared();
    overview.loadIfNeeded();
    tw::gallery::waitFor(
        [&] { return overview.hasUpdateTimer() && !overview.state().loadingStorage && (!startup || startupScanned); },
        30000);
    tw::gallery::pump(5, 0, true);
    platform::Defaults::standard().synchronize();
    platform::Defaults::group().synchronize();

    int failures = 0;
    for (const ModulePageRow& row : modulePageTable()) {
        const QString id = row.module.rawValue();
        if (!only.isEmpty() && !only.contains(id))
            continue;
        QWidget* page = view->buildModulePage(row.module, view->card(row.module));
        if (!page)
            continue;
        page->resize(900, 640);
        page->show();
        tw::gallery::pump(10, 20, true);
        // A page that starts on its own gets the time to; one that waits for
        // a click gets it, once.
        tw::gallery::waitFor([page] { return busyWith(page).isEmpty(); }, 30000);
        const QString landing = landingFault(page);
        if (QAbstractButton* start = startButton(page)) {
            console() << "[fresh-home] " << id << ": clicking \"" << start->text() << "\"" << Qt::endl;
            start->click();
            tw::gallery::pump(10, 20, true);
        }
        const bool settled = tw::gallery::waitFor(
            [page] {
                platform::MainThread::drain();
                return busyWith(page).isEmpty();
            },
            60000);
        tw::gallery::pump(10, 20, true);
        tw::gallery::savePng(page->grab(), QStringLiteral("%1/fresh-%2.png").arg(out, id));
        const QStringList texts = visibleTexts(page);
        // No text is cut off by its box, at this size and at the page's
        // smallest.
        int clipped = 0;
        for (const QSize size : {page->size(), page->minimumSize().expandedTo(QSize(800, 600))}) {
            page->resize(size);
            tw::gallery::pump(4, 10, true);
            for (const tw::gallery::ClippedText& c : tw::gallery::clippedTexts(page)) {
                console() << "[fresh-home] FAIL " << id << " at " << size.width() << "x" << size.height()
                          << ": clipped " << c.describe() << Qt::endl;
                ++clipped;
            }
        }
        if (clipped > 0)
            ++failures;
        console() << "[fresh-home] " << id << ": " << texts.join(QStringLiteral(" | ")).simplified() << Qt::endl;
        QString fault;
        if (!settled)
            fault = QStringLiteral("still busy: ") + busyWith(page);
        else if (const QString t = faultIn(texts); !t.isEmpty())
            fault = QStringLiteral("says: ") + t;
        else if (const QStringList other = tw::gallery::otherSystemTexts(tw::gallery::allTexts(page)); !other.isEmpty())
            fault = QStringLiteral("names another system's: ") + other.join(QStringLiteral(" | "));
        else if (!landing.isEmpty())
            fault = landing;
        else if (const QString w = emptyStateWordFault(texts); !w.isEmpty())
            fault = w;
        if (!fault.isEmpty()) {
            console() << "[fresh-home] FAIL " << id << ": " << fault << Qt::endl;
            ++failures;
        }
        page->hide();
        page->deleteLater();
        tw::gallery::pump(3, 0, true);
    }
    console() << "[fresh-home] " << failures << " page(s) failed" << Qt::endl;

    // Move to Trash after every module ran on this home: the item must land
    // in the desktop's Trash, where the file manager lists and restores it.
    const QString note = home + QStringLiteral("/Documents/Notiz für später.txt");
    {
        QFile f(note);
        if (f.open(QIODevice::WriteOnly))
            f.write("zum Wegwerfen\n");
    }
    const platform::TrashResult trashed = platform::Trash::current().moveToTrash(note);
    const QString info = home + QStringLiteral("/.local/share/Trash/info/Notiz für später.txt.trashinfo");
    QFile infoFile(info);
    const bool recorded = trashed.ok() && infoFile.open(QIODevice::ReadOnly) &&
                          infoFile.readAll().contains(QUrl::toPercentEncoding(note, "/"));
    if (!recorded) {
        console() << "[fresh-home] FAIL trash: " << trashed.error << " " << QString::fromUtf8(trashed.trashedPath)
                  << " has no record in the desktop's Trash" << Qt::endl;
        ++failures;
    }
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (recorded && !gio.isEmpty()) {
        // gio reads the Trash through the file-system daemon of its session
        // bus, which must see this home: a bus of its own, started here.
        QProcess list;
        const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        if (session.isEmpty())
            list.start(gio, {QStringLiteral("trash"), QStringLiteral("--list")});
        else
            list.start(session, {QStringLiteral("--"), gio, QStringLiteral("trash"), QStringLiteral("--list")});
        list.waitForFinished(60000);
        const QString listed = QString::fromUtf8(list.readAllStandardOutput());
        if (list.exitStatus() != QProcess::NormalExit || list.exitCode() != 0)
            console() << "[fresh-home] gio cannot list the Trash here (" << list.readAllStandardError().trimmed()
                      << "); the record was read directly" << Qt::endl;
        else if (!listed.contains(note) && !listed.contains(gioEscaped(note))) {
            console() << "[fresh-home] FAIL trash: gio trash --list does not show " << note << ": " << listed
                      << Qt::endl;
            ++failures;
        } else {
            console() << "[fresh-home] gio trash --list shows " << note << Qt::endl;
        }
    }
    return failures == 0 ? 0 : 1;
}

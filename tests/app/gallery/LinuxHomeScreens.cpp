// Opens the Overview, the Optimize hub and the General settings on an
// ordinary Linux laptop: a home with the desktop's own folders (named in
// user-dirs.dirs), a cache, the firmware's maker and product, a battery of the
// machine and os-release with its logo. Each page is rendered to a PNG and
// read back as text, tooltips and accessible names included, and so is every
// other section. A page fails when it names what this computer does not
// have (a Mac, its disk, its cloud, its search, its access grant, its file
// manager, dock and settings, a wired memory figure, purgeable space) or
// makes a version up; every control that leads into the desktop's settings must
// start a program (GNOME's, stood in for by scripts on PATH that record how
// they were called) or be disabled or hidden, saying why.
//
// linux_home_screens <folder>
#include "app/shell/AppSymbols.h"
#include "app/window/ContentView.h"
#include "app/window/MainWindow.h"
#include "features/overview/DashboardSections.h"
#include "features/overview/OverviewView.h"
#include "features/overview/OverviewViewModel.h"
#include "features/settings/GeneralPage.h"
#include "features/startup/VisualEffectsSettingsCard.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"
#include "system/SystemInfo.h"
#include "tests/common/FixedRoot.h"
#include "tests/app/gallery/PageTexts.h"
#include "tests/common/GalleryShots.h"
#include "ui/Cards.h"
#include "ui/ScaledPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleFactory>

namespace {

using tw::gallery::console;

int failures = 0;

void fail(const QString& what) {
    console() << "[linux-home] FAIL " << what << Qt::endl;
    ++failures;
}

void write(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A page laid out at its design size lives in a scene: its widgets are the
// scaled page's content, not its children.
QWidget* unscaled(QWidget* page) {
    if (auto* scaled = qobject_cast<ui::ScaledPage*>(page))
        return scaled->content();
    if (auto* scaled = page->findChild<ui::ScaledPage*>())
        return scaled->content();
    return page;
}

using tw::gallery::allTexts;
using tw::gallery::shown;
using tw::gallery::visibleTexts;

// The texts, tooltips and accessible names of a page, read for what this
// computer does not have.
void checkTexts(const QString& page, QWidget* widget) {
    static const QRegularExpression foreign(
        QStringLiteral("\\bMac\\b|\\bmacOS\\b|0\\.0\\.0|Macintosh HD|iCloud|Spotlight|Full Disk Access"));
    const QStringList texts = allTexts(widget);
    for (const QString& t : texts)
        if (foreign.match(t).hasMatch())
            fail(page + QStringLiteral(" says: ") + t);
    for (const QString& t : tw::gallery::otherSystemTexts(texts))
        fail(page + QStringLiteral(" names another system's: ") + t);
    console() << "[linux-home] " << page << ": " << texts.join(QStringLiteral(" | ")).simplified() << Qt::endl;
}

void expectText(const QString& page, const QStringList& texts, const QString& wanted) {
    if (!texts.contains(wanted))
        fail(page + QStringLiteral(" does not say \"") + wanted + QStringLiteral("\""));
}

QStringList recorded(const QString& record) {
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void click(QWidget* control) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->click();
        return;
    }
    const QPointF at = QRectF(control->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, control->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, control->mapToGlobal(at), Qt::LeftButton, {}, {});
    QApplication::sendEvent(control, &press);
    QApplication::sendEvent(control, &release);
}

// A control that leads into the desktop's settings: shown and offered, a
// click must start the program it names; otherwise it is hidden, or disabled
// (or takes no click) with a tooltip that says why.
void checkControl(const QString& name, QWidget* control, QWidget* page, const QString& record,
                  const QString& expectedCall, QStringList& calls) {
    if (!control) {
        fail(name + QStringLiteral(": not found"));
        return;
    }
    if (!shown(control, page)) {
        console() << "[linux-home] " << name << ": not shown" << Qt::endl;
        return;
    }
    auto* card = qobject_cast<SectionCard*>(control);
    if (!control->isEnabled() || (card && card->isUnavailable())) {
        if (control->toolTip().isEmpty())
            fail(name + QStringLiteral(": left out without saying why"));
        console() << "[linux-home] " << name << ": not offered: " << control->toolTip() << Qt::endl;
        if (!expectedCall.isEmpty())
            fail(name + QStringLiteral(": not offered, though the desktop has ") + expectedCall);
        return;
    }
    const qsizetype before = recorded(record).size();
    click(control);
    const bool started = tw::gallery::waitFor([&] { return recorded(record).size() > before; }, 20000);
    const QString call = started ? recorded(record).value(before) : QString();
    console() << "[linux-home] " << name << ": started " << call << Qt::endl;
    if (!started)
        fail(name + QStringLiteral(": offered, but no program started"));
    else if (call != expectedCall)
        fail(name + QStringLiteral(": started \"") + call + QStringLiteral("\", not \"") + expectedCall +
             QStringLiteral("\""));
    calls << call;
}

// A small logo for the icon theme, made here.
QByteArray logoPng() {
    QImage logo(128, 128, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(215, 10, 83), 14));
    p.drawEllipse(QRectF(20, 20, 88, 88));
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tw::gallery::FixedRoot scratch{QStringLiteral("linux-home-Ünïcode")};
    const QString home = scratch.path() + QStringLiteral("/home/nutzerin");
    const QString system = scratch.path() + QStringLiteral("/system");
    const QString sys = scratch.path() + QStringLiteral("/sys");
    const QString bin = scratch.path() + QStringLiteral("/bin");
    const QString record = scratch.path() + QStringLiteral("/gestartet.txt");

    for (const char* d : {"Schreibtisch", "Dokumente", "Downloads", "Musik", "Bilder", "Videos", ".local/share"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(d));
    write(home + QStringLiteral("/.config/user-dirs.dirs"),
          "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
          "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n"
          "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    write(home + QStringLiteral("/Videos/Urlaub.mkv"), QByteArray(256 * 1024, 'v'));
    write(home + QStringLiteral("/.cache/thumbnails/large/a.png"), QByteArray(64 * 1024, 't'));
    write(system + QStringLiteral("/etc/os-release"),
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
          "ID=debian\nLOGO=debian-logo\n");
    write(system + QStringLiteral("/usr/share/icons/hicolor/128x128/apps/debian-logo.png"), logoPng());
    write(sys + QStringLiteral("/class/dmi/id/product_name"), "Latitude 7420\n");
    write(sys + QStringLiteral("/class/dmi/id/sys_vendor"), "Dell Inc.\n");
    write(sys + QStringLiteral("/class/power_supply/BAT0/type"), "Battery\n");
    write(sys + QStringLiteral("/class/power_supply/BAT0/scope"), "System\n");
    write(sys + QStringLiteral("/class/power_supply/BAT0/present"), "1\n");
    write(sys + QStringLiteral("/class/power_supply/BAT0/capacity"), "81\n");
    write(sys + QStringLiteral("/class/power_supply/BAT0/status"), "Discharging\n");
    // GNOME's programs, as scripts that record how they were called; nothing
    // else is on PATH, so no real program of this machine can start.
    for (const char* program : {"gnome-control-center", "gnome-software", "gnome-system-monitor"}) {
        const QString path = bin + QLatin1Char('/') + QLatin1String(program);
        write(path, "#!/bin/sh\necho \"" + QByteArray(program) + " $*\" >> '" + QFile::encodeName(record) + "'\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system + QStringLiteral("/etc/xdg")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(system + QStringLiteral("/usr/share")));
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    qputenv("PATH", QFile::encodeName(bin));
    qputenv("TW_SYSTEM_ROOT", QFile::encodeName(system));

    QApplication app(argc, argv);
    tw::test::useOwnNotificationChannel();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(system);
    platform::Roots::setSysRoot(sys);
    SystemInfo::resetModelDescriptorForTesting();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("linux-home-screens");
    QDir().mkpath(out);
    ui::setAnimationsEnabled(false);
    installBundledSymbols();
    QApplication::setPalette(tw::gallery::paletteFor(false));

    MainWindow window;
    window.resize(1200, 760);
    ContentView* view = window.contentView();
    window.show();
    tw::gallery::pump(5, 0, true);
    OverviewViewModel& overview = OverviewViewModel::shared();
    overview.loadIfNeeded();
    tw::gallery::waitFor([&] { return overview.hasUpdateTimer() && !overview.state().loadingStorage; }, 60000);
    tw::gallery::pump(10, 20, true);
    QStringList calls;

    // The Overview.
    view->selectSection(SidebarItem::overview);
    tw::gallery::pump(10, 20, true);
    QWidget* overviewPage = view->page(SidebarItem::overview);
    auto* page = overviewPage ? qobject_cast<OverviewView*>(unscaled(overviewPage)) : nullptr;
    if (!page) {
        fail(QStringLiteral("no Overview page"));
        return 1;
    }
    tw::gallery::savePng(overviewPage->grab(), out + QStringLiteral("/linux-overview.png"));
    const QStringList overviewTexts = visibleTexts(page);
    checkTexts(QStringLiteral("Overview"), page);
    // Linux keeps no purgeable space: the storage legend does not name it.
    if (page->legendPlainText().contains(QStringLiteral("Purgeable"), Qt::CaseInsensitive))
        fail(QStringLiteral("the storage legend names purgeable space: ") + page->legendPlainText());
    expectText(QStringLiteral("Overview"), overviewTexts, QStringLiteral("My Latitude 7420"));
    expectText(QStringLiteral("Overview"), overviewTexts, QStringLiteral("Dell Inc. Latitude 7420"));
    expectText(QStringLiteral("Overview"), overviewTexts, QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    expectText(QStringLiteral("Overview"), overviewTexts, QStringLiteral("Version 12"));
    if (overview.state().deviceSymbol != QLatin1String("macbook"))
        fail(QStringLiteral("a laptop is drawn as ") + overview.state().deviceSymbol);
    if (overview.state().osImage.isNull())
        fail(QStringLiteral("the distribution's logo was not found"));
    bool measured = false;
    for (const StorageCategory& c : overview.state().categories)
        measured = measured || ((c.name == QLatin1String("Movies") || c.name == QLatin1String("Caches")) && c.bytes > 0);
    if (!measured)
        fail(QStringLiteral("~/Videos and ~/.cache are not measured"));
    checkControl(QStringLiteral("device picture"), page->devicePicture(), page, record,
                 QStringLiteral("gnome-control-center info-overview"), calls);
    checkControl(QStringLiteral("system picture"), page->systemPicture(), page, record,
                 QStringLiteral("gnome-software --mode=updates"), calls);
    checkControl(QStringLiteral("access banner"), page->fdaButton(), page, record,
                 QString(), calls);
    checkControl(QStringLiteral("battery card"), page->findChild<BatterySectionView*>(), page, record,
                 QStringLiteral("gnome-control-center power"), calls);
    checkControl(QStringLiteral("processor card"), page->findChild<ProcessorSectionView*>(), page, record,
                 QStringLiteral("gnome-system-monitor "), calls);

    // The Optimize hub.
    view->selectSection(SidebarItem::optimize);
    QWidget* optimizePage = view->page(SidebarItem::optimize);
    tw::gallery::pump(10, 20, true);
    tw::gallery::savePng(optimizePage->grab(), out + QStringLiteral("/linux-optimize.png"));
    QWidget* optimize = unscaled(optimizePage);
    checkTexts(QStringLiteral("Optimize"), optimize);
    // The visual effects advice names another system's settings: left out,
    // with the line that says why.
    expectText(QStringLiteral("Optimize"), visibleTexts(optimize), VisualEffectsSettingsCard::leftOutReason());
    const std::pair<const char*, const char*> cards[] = {
        {"optimizeCard.spotlight", "gnome-control-center search"},
        {"optimizeCard.notifications", "gnome-control-center notifications"},
        {"optimizeCard.menuBar", ""},
    };
    for (const auto& [name, call] : cards)
        checkControl(QString::fromLatin1(name), optimize->findChild<QWidget*>(QLatin1String(name)), optimize, record,
                     QString::fromLatin1(call), calls);

    // Settings, General.
    settings::GeneralPage general{settings::SettingsServices{}};
    general.resize(720, 640);
    general.show();
    tw::gallery::waitFor([&] {
        auto* headline = general.findChild<QLabel*>(QStringLiteral("fdaHeadline"));
        return headline && !headline->text().startsWith(QLatin1String("Checking"));
    });
    tw::gallery::pump(10, 20, true);
    tw::gallery::savePng(general.grab(), out + QStringLiteral("/linux-settings-general.png"));
    checkTexts(QStringLiteral("Settings"), &general);
    checkControl(QStringLiteral("privacy settings button"),
                 general.findChild<QWidget*>(QStringLiteral("openAccessSettings")), &general, record,
                 QString(), calls);

    // Every other section of the window, read the same way.
    for (const SidebarItem item : SidebarItem::allCases()) {
        if (item == SidebarItem::overview || item == SidebarItem::optimize)
            continue;
        view->selectSection(item);
        tw::gallery::pump(10, 20, true);
        if (QWidget* section = view->page(item))
            checkTexts(item.title(), unscaled(section));
        else
            fail(QStringLiteral("no page for ") + item.title());
    }

    // Only the programs a click started were started.
    if (recorded(record) != calls)
        fail(QStringLiteral("started without a click: ") + recorded(record).join(QStringLiteral(", ")));
    console() << "[linux-home] " << failures << " fault(s)" << Qt::endl;
    return failures == 0 ? 0 : 1;
}

// Renders the startup items page (all items, one section, an empty list,
// the scan in progress, the consent sheet) and the Optimize hub, light and
// dark, from a sample home and system root made here.
#include "pages/DockedSidebarController.h"
#include "pages/ModuleHost.h"
#include "features/startup/OptimizeView.h"
#include "features/startup/StartupItemsView.h"
#include "features/startup/SystemStartupControl.h"
#include "platform/CurrentDesktop.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QDialog>
#include <QDir>
#include <QLabel>

namespace {

using tw::gallery::savePage;

// Draining the main-thread queue lets results posted by workers reach the widget before its
// picture is taken.
void settle(QWidget* w) { tw::gallery::settle(w, 8, /*drainMainThread=*/true); }

void write(const QString& path, const QByteArray& bytes) { tw::gallery::writeFile(path, bytes); }

// The program is a single array element, so a path with spaces, such as the one inside Notes
// Sync.app, stays one argument.
void agent(const QString& path, const QString& label, const QString& program) {
    write(path, platform::PropertyList::toXml(
                    QVariantMap{{"Label", label}, {"ProgramArguments", QVariantList{program}}, {"RunAtLoad", true}}));
}

void app(const QString& path, const QString& name, const QString& id) {
    write(path + "/Contents/Info.plist",
          platform::PropertyList::toXml(QVariantMap{{"CFBundleName", name}, {"CFBundleIdentifier", id}}));
}

void fill(const QString& home, const QString& system) {
    agent(home + "/Library/LaunchAgents/com.example.notes-sync.plist", "com.example.notes-sync",
          "/Applications/Notes Sync.app/Contents/MacOS/notes-sync");
    agent(home + "/Library/LaunchAgents/org.fotoschrank.indexer.plist", "org.fotoschrank.indexer",
          "/usr/local/bin/fotoschrank-indexer");
    // The longest sample, in file name and in program path, shows how a row copes with text it
    // can't fit. Its label also differs from the file name.
    agent(home + "/Library/LaunchAgents/org.fotoschrank.bibliothek.hintergrund-indexierung.nachts.plist",
          "org.fotoschrank.nachts",
          home + "/Applications/Fotoschrank Bibliothek Verwaltung Professional Edition.app/Contents/Library/"
                 "LoginItems/Fotoschrank Hintergrund-Indexierung.app/Contents/MacOS/fotoschrank-hintergrund");
    agent(system + "/Library/LaunchAgents/com.example.updater.plist", "com.example.updater",
          "/Library/Application Support/Example/updater");
    agent(system + "/Library/LaunchDaemons/com.example.backupd.plist", "com.example.backupd",
          "/usr/local/libexec/backupd");
    app(system + "/Applications/Notes Sync.app", "Notes Sync", "com.example.notes");
    // This bundle lies inside the one above, in the folder where macOS apps keep their login
    // helpers.
    app(system + "/Applications/Notes Sync.app/Contents/Library/LoginItems/Notes Sync Helper.app", "Notes Sync Helper",
        "com.example.notes.helper");
    // Programs that every system has, so the entries start; and beside them
    // the screen reader's entry, which starts on its setting, an Xfce
    // log-out job, and a removed program's entry left behind.
    write(home + "/.config/autostart/syncthing.desktop",
          "[Desktop Entry]\nType=Application\nName=Syncthing\nExec=env syncthing serve\n");
    // To a desktop, Hidden=true means that the entry counts as deleted. main() puts its path into
    // the login cache, so the page has a trace of it from before.
    write(home + "/.config/autostart/nextcloud.desktop",
          "[Desktop Entry]\nHidden=true\nType=Application\nName=Nextcloud\nExec=env nextcloud\n");
    write(system + "/etc/xdg/autostart/orca-autostart.desktop",
          "[Desktop Entry]\nType=Application\nName=Orca Screen Reader\nExec=env orca\nNoDisplay=true\n"
          "AutostartCondition=GSettings org.gnome.desktop.a11y.applications screen-reader-enabled\n"
          "OnlyShowIn=GNOME;MATE;Unity;Cinnamon;\n");
    write(home + "/.config/autostart/backup.desktop",
          "[Desktop Entry]\nType=Application\nName=Backup\nExec=env backup --quick\nRunHook=1\n");
    write(home + "/.config/autostart/tidepool.desktop",
          "[Desktop Entry]\nType=Application\nName=Tidepool\nExec=/opt/tidepool/tidepool --tray\n");
}

// Gives the hub the little it needs: one card, the view model, and an empty label for a module
// page. It doesn't own the view model, which has to outlive it.
class Host final : public ModuleHost {
public:
    explicit Host(StartupItemsVM* vm) : vm_(vm) {}
    DockedSidebarController startup;
    DockedSidebarController* card(BarModule m) const override {
        // card() is const but has to hand out a controller that can be changed; the cast is valid
        // because the Host made in main() is not a const object.
        return m == BarModule::startupItems ? const_cast<DockedSidebarController*>(&startup) : nullptr;
    }
    DockedSidebarController* extraCard(ExtraCard) const override { return nullptr; }
    QObject* viewModel(BarModule) const override { return vm_; }
    QWidget* buildModulePage(BarModule, DockedSidebarController*) const override { return new QLabel; }
    void openModule(BarModule) override {}

private:
    StartupItemsVM* vm_;
};

// False means that the scan was still running when the wait ended.
bool scanned(StartupItemsVM& vm) {
    return tw::gallery::waitFor([&] { return !vm.isScanning(); });
}

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("startup-gallery"));
    const QString& out = program.out;
    tw::gallery::FixedRoot sample{QStringLiteral("startup")};
    // Both roots contain a letter outside ASCII and the home a space too, so the pages are drawn
    // from paths that need correct encoding.
    const QString home = sample.path() + "/Home Jürgen";
    const QString system = sample.path() + "/système";
    fill(home, system);
    // Roots, desktop names and defaults apply to the whole process and have to be in place before
    // the first view model scans, or it would read the real machine.
    platform::Roots::setHome(home);
    platform::Roots::setConfigHome(home + "/.config");
    platform::Roots::setSystemRoot(system);
    // A value inherited from the caller's environment would replace the standard /etc/xdg as the
    // place for shared autostart entries.
    qunsetenv("XDG_CONFIG_DIRS");
    // GNOME is on the OnlyShowIn list of the Orca entry, so that entry belongs to this desktop.
    platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("GNOME")});
    platform::MemoryDefaults defaults;
    platform::Defaults::setStandardForTesting(&defaults);
    // Seen at an earlier scan, switched off since.
    defaults.set(StartupItemsVM::loginCacheKey(), QVariantList{home + "/.config/autostart/nextcloud.desktop"});
    const QFont baseFont = QApplication::font();
    // Problems are counted and not returned at once, so the remaining pictures are still written;
    // the exit code reports them at the end.
    int failures = 0;

    for (bool dark : {false, true}) {
        const QString suffix = dark ? "-dark" : "";
        tw::gallery::applyLook(dark, 0, baseFont);
        // A new view model for each look, so the dark pictures don't start from the state the
        // light ones left.
        StartupItemsVM vm;
        auto* page = new StartupItemsView(&vm, {});
        page->resize(1100, 720);
        page->show();
        if (!scanned(vm))
            ++failures;
        settle(page);
        savePage(page, out + "/startup-all" + suffix + ".png");
        page->setSelectedFilter(StartupFilter::of(StartupSection::userLaunchAgents));
        settle(page);
        savePage(page, out + "/startup-section" + suffix + ".png");
        // Back to all sections first, so that the empty list comes from the search text alone.
        page->setSelectedFilter(StartupFilter::all());
        page->setSearchText(QStringLiteral("no such item"));
        settle(page);
        savePage(page, out + "/startup-empty" + suffix + ".png");
        page->setSearchText(QString());

        // A scan that has started and not yet had its home-folder answer
        // (drawn before the event loop runs again).
        vm.scan();
        // There is no settle() before this picture: it would run the event loop, and the scan
        // could finish before it was drawn.
        savePage(page, out + "/startup-scanning" + suffix + ".png");
        if (!scanned(vm))
            ++failures;

        // false stands for a ping that got no answer, so the control goes straight to asking for
        // consent without a helper to contact. The sheet appears because the defaults made above
        // hold no flag saying it was explained before.
        page->systemControl()->proceedAfterPing(false, [](const StartupToggleResult&) {});
        settle(page);
        if (QDialog* sheet = page->consentSheet()) {
            settle(sheet);
            savePage(sheet, out + "/startup-consent-sheet" + suffix + ".png");
        } else {
            ++failures;
        }
        // Declining leaves that flag unset, so the sheet comes up again in the dark pass.
        page->finishConsent(false);
        // The page holds a pointer to vm, which goes at the end of this loop pass, so it is
        // deleted by hand before that; the hub below is treated the same way for vm and host.
        delete page;

        Host host(&vm);
        auto* hub = new OptimizeView(host, &host.startup, &vm);
        hub->resize(1000, 640);
        hub->show();
        scanned(vm);
        settle(hub);
        savePage(hub, out + "/optimize-hub" + suffix + ".png");
        delete hub;
    }
    // The list at 11 points in the page of the smallest main window.
    {
        tw::gallery::applyLook(false, 11, baseFont);
        StartupItemsVM vm;
        auto* page = new StartupItemsView(&vm, {});
        page->resize(980, 600);
        page->show();
        if (!scanned(vm))
            ++failures;
        settle(page);
        savePage(page, out + "/startup-all-11pt-smallest.png");
        delete page;
        // Puts the base font back once the 11-point picture is done.
        tw::gallery::applyLook(false, 0, baseFont);
    }
    // The standard defaults point at a local object of main(), so they are reset before it is
    // destroyed.
    platform::Defaults::resetForTesting();
    return failures == 0 ? 0 : 1;
}

// Renders the installers finder to PNG: the landing page with its root
// picker, a scan in progress, "No installers found", the results (light,
// dark, and at the minimum size with an 11-point font) with the sidebar's
// reasons and types, a selection and a focused row, a reason node, and
// "No matches". The results come from a real scan of a sample home.
#include "tests/common/FixedRoot.h"
#include "features/installers/InstallersView.h"
#include "platform/Roots.h"
#include "tests/ui/gallery/KitPages.h"
#include "ui/KitTheme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTextStream>

#include <fcntl.h>
#include <unistd.h>

using tw::gallery::paletteFor;
using namespace installers;

namespace {

using tw::gallery::applyLook;
using tw::gallery::savePage;
using tw::gallery::settle;
using tw::gallery::waitFor;

// The page counts the blocks a file holds, so the sample's installers get
// their sizes allocated rather than written: writing nearly 2 GB made this
// program crawl on a busy machine.
void file(const QString& path, qint64 bytes, qint64 daysAgo) {
    tw::gallery::writeFile(path, QByteArray());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    const bool allocated = fd >= 0 && ::posix_fallocate(fd, 0, bytes) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!allocated)
        tw::gallery::writeFile(path, QByteArray(bytes, 'i'));
    tw::gallery::setAge(path, daysAgo);
}

void app(const QString& bundle, const QString& name) {
    QDir().mkpath(bundle + "/Contents");
    QFile f(bundle + "/Contents/Info.plist");
    f.open(QIODevice::WriteOnly);
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleName</key><string>" +
            name.toUtf8() + "</string></dict></plist>\n");
}

struct Sample {
    tw::gallery::FixedRoot root{QStringLiteral("installers")};
    QString home() const { return root.path() + "/home"; }
    QString system() const { return root.path() + "/system"; }

    void fill() {
        const QString dl = home() + "/Downloads/";
        file(dl + "Editor 120.0.1 (Intel).dmg", 182'000'000, 3);
        // 167.8 MB, well inside the shown figure: at 176,000,000 bytes a block
        // of the file's extent tree (more or fewer extents, as the disk's free
        // space falls) tipped it to 167.9 MB.
        file(dl + "Editor 118.2.dmg", 175'950'000, 60);
        file(dl + "Chat-Installer_5.17.5 (arm64).pkg", 96'000'000, 12);
        file(dl + "Player-3.0.20-universal.dmg", 64'000'000, 20);
        file(dl + "Player-3.0.20-universal (1).dmg", 64'000'000, 2);
        file(dl + "player-3.0.20-universal.dmg", 64'000'000, 1);  // a copy, letter case apart
        file(dl + "Résumé Builder Setup 2.1.zip", 12'400'000, 30);
        file(dl + "tool-setup.tar.gz", 3'200'000, 45);
        file(dl + "Photos_for_MacOSX-1.0.dmg", 410'000'000, 200);
        file(dl + "Old Installers/Chat-Installer_5.10.pkg", 92'000'000, 240);
        file(dl + "Old Installers/Drivers for a printer with a rather long product name 4.2.1.pkg", 28'000'000, 400);
        file(home() + "/Desktop/Backup Tool 7.3.iso", 650'000'000, 15);
        app(system() + "/Applications/Editor.app", "Editor");
        app(system() + "/Applications/Utilities/Chat.app", "Chat");
    }
};

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("installers-gallery"));
    const QString& out = program.out;
    const QFont baseFont = QApplication::font();
    applyLook(false, 0, baseFont);

    Sample sample;
    sample.fill();
    platform::Roots::setHome(sample.home());
    platform::Roots::setSystemRoot(sample.system());

    {  // landing
        InstallersVM vm;
        InstallersView v(&vm);
        v.resize(1100, 700);
        v.show();
        settle(&v);
        savePage(&v, out + "/installers-landing.png");
    }
    {  // a scan in progress: the walk is held and reports once
        InstallersServices s = InstallersServices::standard();
        InstallersServices::ProgressFn progress;
        s.scan = [&progress](const QByteArray&, InstallersServices::ProgressFn p, InstallersServices::OutcomeFn,
                             QObject*) { progress = std::move(p); };
        InstallersVM vm(s);
        InstallersView v(&vm);
        v.resize(1100, 700);
        v.show();
        vm.startScan();
        waitFor([&] { return bool(progress); });
        progress(TWScanService::ProgressInfo(1200, 140, 3'000'000'000,
                                             QFile::encodeName(sample.home() + "/Documents/Projects/Archive 2025/Photos"),
                                             0.42));
        settle(&v);
        savePage(&v, out + "/installers-scanning.png");
        vm.cancelScanAndReset();
    }
    {  // nothing found
        InstallersServices s = InstallersServices::standard();
        s.scan = [](const QByteArray&, InstallersServices::ProgressFn, InstallersServices::OutcomeFn done, QObject*) {
            done(InstallerScanOutcome{false, [] { return std::vector<InstallerScanNode>(); }});
        };
        InstallersVM vm(s);
        InstallersView v(&vm);
        v.resize(1100, 700);
        v.show();
        vm.startScan();
        waitFor([&] { return vm.stage() == InstallersVM::Stage::empty; });
        settle(&v);
        savePage(&v, out + "/installers-empty.png");
    }

    using tw::gallery::Variant;
    for (const Variant& variant : {Variant{"installers-results", false, QSize(1100, 700), 0},
                                   Variant{"installers-results-dark", true, QSize(1100, 700), 0},
                                   Variant{"installers-results-min-11pt", false, QSize(800, 600), 11}}) {
        applyLook(variant.dark, variant.pointSize, baseFont);
        InstallersVM vm;
        InstallersView v(&vm);
        v.setPalette(paletteFor(variant.dark));
        v.resize(variant.size);
        v.show();
        vm.startScan();
        if (!waitFor([&] { return vm.stage() == InstallersVM::Stage::results; })) {
            QTextStream(stderr) << "no results" << Qt::endl;
            return 1;
        }
        settle(&v, 10);
        waitFor([&] { return vm.sizingSet().isEmpty() && vm.probingIDs().isEmpty(); });
        const auto& visible = vm.visibleItems();
        for (int i : {0, 2})
            if (i < int(visible.size()))
                vm.setSelected(visible[i]->id, true);
        if (visible.size() > 1)
            v.focusRow(visible[1]->id);
        settle(&v, 20);
        savePage(&v, out + "/" + variant.name + ".png");

        vm.setLeftSelection(InstallerLeftNode::reasonOlderDup);
        settle(&v, 10);
        savePage(&v, out + "/" + variant.name + "-older.png");

        if (!variant.dark && variant.pointSize == 0) {
            vm.setLeftSelection(InstallerLeftNode::all);
            vm.setQuery(QStringLiteral("nothing like this"));
            settle(&v, 10);
            savePage(&v, out + "/installers-no-matches.png");
        }
        vm.cancelScanAndReset();
    }
    return 0;
}

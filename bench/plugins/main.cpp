// Times a plug-in scan of a large tree: the seven scanner runs over the Library
// places of a home and a system root (200,000 entries by default, 2,000 of them
// plug-ins spread over every place and kind), from start to published
// results on the page; then a search, a sort by name and the whole
// background sizing, while a 1 ms ticker measures the GUI thread's longest
// stall. The tree stays
// in /var/tmp/tw-bench-plugins-<entries>-<plugins> for later runs.
#include "bench/common/StallTicker.h"
#include "features/plugins/PluginDiscovery.h"
#include "features/plugins/PluginManagerVM.h"
#include "features/plugins/PluginManagerView.h"
#include "platform/Roots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void touch(const QString& path, int bytes) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (bytes > 0 && ::ftruncate(fd, bytes) != 0) {
        }
        ::close(fd);
    }
}

// A bundle: a folder with an Info.plist and one file inside.
void bundle(const QString& path, const QString& id) {
    QDir().mkpath(path + "/Contents/MacOS");
    QFile plist(path + "/Contents/Info.plist");
    if (plist.open(QIODevice::WriteOnly))
        plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier"
                    "</key><string>" + id.toUtf8() + "</string></dict></plist>");
    touch(path + "/Contents/MacOS/binary", 4096);
}

// 200,000 entries by default: plug-in bundles in every place, the rest plain
// files and folders in vendors' support folders and containers.
int makeTree(const QString& root, int entries, int plugins) {
    if (QFile::exists(root + "/done"))
        return 0;
    const QString home = root + "/home", sys = root + "/system";
    const QStringList places{home + "/Library/QuickLook", sys + "/Library/QuickLook", home + "/Library/Spotlight",
                             home + "/Library/PreferencePanes", home + "/Library/Application Support",
                             sys + "/Library/Application Support", home + "/Library/Containers",
                             home + "/Library/Audio/Plug-Ins/Components", sys + "/Library/Audio/Plug-Ins/VST3"};
    const char* exts[] = {"qlgenerator", "qlgenerator", "mdimporter", "prefPane", "plugin",
                          "bundle",      "plugin",      "component",  "vst3"};
    int made = 0;
    for (int i = 0; i < plugins; ++i) {
        const int place = i % places.size();
        QString folder = places[place];
        if (place == 4 || place == 5)
            folder += QStringLiteral("/Vendor %1/Plug-Ins").arg(i % 97);
        else if (place == 6)
            folder += QStringLiteral("/com.example.app%1/Data/Library/Plug-Ins").arg(i % 61);
        bundle(QStringLiteral("%1/Plugin %2.%3").arg(folder).arg(i).arg(QLatin1String(exts[place])),
               QStringLiteral("com.example.plugin%1").arg(i));
        made += 5;  // the bundle, Contents, MacOS, the binary and Info.plist
    }
    // Filler: folders of 50 files below the walked places.
    int folder = 0;
    while (made < entries) {
        const QString base = (folder % 2 ? home + "/Library/Application Support" : home + "/Library/Containers") +
                             QStringLiteral("/Filler %1/Data/Cache %2").arg(folder % 40).arg(folder);
        QDir().mkpath(base);
        made += 3;
        for (int f = 0; f < 50 && made < entries; ++f, ++made)
            touch(QStringLiteral("%1/entry-%2.db").arg(base).arg(f), 0);
        ++folder;
    }
    QFile done(root + "/done");
    done.open(QIODevice::WriteOnly);
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int entries = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200000;
    const int plugins = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 2000;
    const QString root = QStringLiteral("/var/tmp/tw-bench-plugins-%1-%2").arg(entries).arg(plugins);
    QTextStream out(stdout);
    QElapsedTimer build;
    build.start();
    makeTree(root, entries, plugins);
    out << "tree: " << root << " (" << build.elapsed() << " ms to prepare)" << Qt::endl;
    platform::Roots::setHome(root + "/home");
    platform::Roots::setSystemRoot(root + "/system");

    QElapsedTimer t;
    t.start();
    const auto direct = collectPlugins(QFile::encodeName(root + "/home"), [] { return false; });
    out << "scanner runs alone: " << t.elapsed() << " ms, " << direct.size() << " plug-ins" << Qt::endl;

    PluginScanServices services = PluginScanServices::standard();
    services.resolveHome = [root] { return QFile::encodeName(root + "/home"); };
    PluginManagerVM vm(services);
    // The page over the model, as the window shows it.
    PluginManagerView page(&vm, PluginManagerView::Options{{}, [] {}, {}});
    page.resize(1100, 720);

    const bench::StallTicker stalls;

    t.restart();
    page.show();  // its first showing starts the scan
    bench::runUntil([&] { return vm.stage() == PluginManagerVM::Stage::results; });
    out << "scan to results: " << t.elapsed() << " ms, " << vm.plugins().size() << " plug-ins, "
        << vm.count(PluginLeftNode::orphan) << " orphans" << Qt::endl;

    t.restart();
    vm.setQuery(QStringLiteral("plugin 19"));
    const auto found = vm.visiblePlugins();
    out << "search: " << t.elapsed() << " ms, " << found.size() << " shown" << Qt::endl;
    vm.setQuery(QString());
    t.restart();
    vm.setSortKey(SortKey::name);
    vm.setAscending(true);
    const auto sorted = vm.visiblePlugins();
    out << "sort by name: " << t.elapsed() << " ms, " << sorted.size() << " rows" << Qt::endl;

    t.restart();
    bench::runUntil([&] { return vm.allLazyFinished(); });
    out << "sizing (du, two at a time): " << t.elapsed() << " ms for " << vm.lazyTotalItems() << " plug-ins"
        << Qt::endl;
    t.restart();
    vm.setSortKey(SortKey::size);
    const auto bySize = vm.visiblePlugins();
    out << "sort by size: " << t.elapsed() << " ms" << Qt::endl;
    out << "longest GUI-thread stall: " << QString::number(stalls.longestMs(), 'f', 1) << " ms" << Qt::endl;
    return 0;
}

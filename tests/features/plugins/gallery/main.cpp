// Renders the plug-ins page to PNG over the demo sample: scanning, results
// (an orphan badge, a system shield, a checked orphan), the detail popover of
// an orphan and of a system plug-in, the shield's explanation, the cancelled
// and the empty stage; light and dark, and at the minimum size with an 11 pt
// font.
#include "app/shell/AppSymbols.h"
#include "features/plugins/PluginDiscovery.h"
#include "features/plugins/PluginManagerView.h"
#include "platform/Roots.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/results/ResultsList.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <atomic>

namespace {

QString out;
QTextStream console(stdout);

QPalette paletteFor(bool dark) {
    QPalette p = QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
    if (!dark)
        return p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::WindowText, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::Base, QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::Text, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    return p;
}

bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 60000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        QTest::qWait(10);
    }
}

// The page with any open popovers drawn where they stand.
void save(QWidget* page, const QString& name, QList<QWidget*> popups = {}) {
    settle();
    QRect area(QPoint(0, 0), page->size());
    const QPoint origin = page->mapToGlobal(QPoint(0, 0));
    for (QWidget* p : popups)
        if (p && p->isVisible())
            area = area.united(QRect(p->pos() - origin, p->size()));
    QPixmap image(area.size());
    image.fill(page->palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.drawPixmap(-area.topLeft(), page->grab());
    for (QWidget* p : popups)
        if (p && p->isVisible())
            painter.drawPixmap(p->pos() - origin - area.topLeft(), p->grab());
    painter.end();
    const QString file = out + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(file);
    console << file << Qt::endl;
}

std::unique_ptr<PluginManagerView> page(PluginManagerVM* vm, bool dark, QSize size) {
    auto view = std::make_unique<PluginManagerView>(vm, PluginManagerView::Options{{}, [] {}, {}});
    view->setPalette(paletteFor(dark));
    view->setAutoFillBackground(true);
    view->resize(size);
    return view;
}

int rowNamed(PluginManagerView* view, const QString& name) {
    const auto& shown = view->shownPlugins();
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (shown[i].name == name)
            return int(i);
    return -1;
}

void renderVariant(const QString& suffix, bool dark, QSize size) {
    QApplication::setPalette(paletteFor(dark));
    {  // Scanning: the real scan, held before it ends.
        std::atomic<bool> release{false};
        PluginScanServices services = PluginScanServices::standard();
        services.collect = [&release](const QByteArray& home, std::function<bool()> cancelled,
                                      std::function<void(const QByteArray&)> onBuilt) {
            auto items = collectPlugins(home, cancelled, onBuilt);
            while (!release && !cancelled())
                QThread::msleep(2);
            return items;
        };
        PluginManagerVM vm(services);
        auto view = page(&vm, dark, size);
        view->show();
        waitFor([&] { return vm.scannedCount() >= 20; });
        save(view.get(), "scanning" + suffix);
        view->cancelScan();
        waitFor([&] { return vm.stage() == PluginManagerVM::Stage::cancelled; });
        save(view.get(), "cancelled" + suffix);
        release = true;
    }
    {  // Results: first while the sizes arrive (the dots under the title), then sized with an orphan checked.
        std::atomic<int> measured{0};
        std::atomic<bool> release{false};
        PluginScanServices services = PluginScanServices::standard();
        const auto measure = services.measureSize;
        services.measureSize = [&, measure](const QByteArray& path, const platform::CancelToken& cancel) {
            if (++measured > 8)
                while (!release && !cancel.isCancelled())
                    QThread::msleep(2);
            return measure(path, cancel);
        };
        PluginManagerVM vm(services);
        auto view = page(&vm, dark, size);
        view->show();
        waitFor([&] { return vm.stage() == PluginManagerVM::Stage::results && vm.lazyFinishedItems() >= 8; });
        save(view.get(), "results-sizing" + suffix);
        release = true;
        waitFor([&] { return vm.allLazyFinished(); });
        for (const PluginItem& p : vm.plugins())
            if (p.name == QLatin1String("Compressor"))
                vm.toggleSelection(p.id);
        save(view.get(), "results" + suffix);

        // The orphan's details.
        const int orphan = rowNamed(view.get(), QStringLiteral("Export Helper"));
        if (orphan >= 0)
            view->clickRow(view->shownPlugins()[orphan].id);
        settle();
        save(view.get(), "popover-orphan" + suffix, {view->list()->previewPopover()});
        view->list()->setPreviewKey(std::nullopt);

        // A system plug-in's details and the shield's explanation from them.
        const int system = rowNamed(view.get(), QStringLiteral("Mail Importer"));
        if (system >= 0)
            view->clickRow(view->shownPlugins()[system].id);
        settle();
        if (PluginDetailPopover* details = view->detailPopover())
            details->openSystemInfo();
        settle();
        QList<QWidget*> popups{view->list()->previewPopover()};
        if (PluginDetailPopover* details = view->detailPopover())
            popups << details->systemInfo();
        save(view.get(), "popover-system" + suffix, popups);
        if (PluginDetailPopover* details = view->detailPopover(); details && details->systemInfo())
            details->systemInfo()->close();
        view->list()->setPreviewKey(std::nullopt);
        settle();

        // The shield's explanation from a row, under the Spotlight node.
        vm.setLeftSelection(PluginLeftNode::kindSpotlight);
        settle();
        if (const int row = rowNamed(view.get(), QStringLiteral("Mail Importer")); row >= 0)
            view->openSystemInfo(view->shownPlugins()[row].id);
        save(view.get(), "results-spotlight-shield" + suffix, {view->systemInfoPopover()});
        if (view->systemInfoPopover())
            view->systemInfoPopover()->close();
        vm.setLeftSelection(PluginLeftNode::orphan);
        save(view.get(), "results-orphans" + suffix);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir fixture(QDir::tempPath() + QStringLiteral("/tw-plugins-gallery-XXXXXX"));
    const QString home = fixture.path() + QStringLiteral("/home"), system = fixture.path() + QStringLiteral("/sys");
    qputenv("HOME", QFile::encodeName(home));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ui::setAnimationsEnabled(false);
    installBundledSymbols();
    out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("plugins-gallery");
    QDir().mkpath(out);

    if (QProcess::execute(QStringLiteral("bash"), {QStringLiteral(TW_DEMO_FRAGMENT), home, system}) != 0) {
        console << "[plugins-gallery] the demo fragment failed" << Qt::endl;
        return 1;
    }
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(system);
    const QFont base = QApplication::font();
    renderVariant(QStringLiteral("-light"), false, QSize(1100, 720));
    renderVariant(QStringLiteral("-dark"), true, QSize(1100, 720));
    QFont small = base;
    small.setPointSizeF(11);
    QApplication::setFont(small);
    renderVariant(QStringLiteral("-minimum-11pt"), false, QSize(800, 600));
    QApplication::setFont(base);

    // Nothing found: an empty home and system.
    QTemporaryDir empty(QDir::tempPath() + QStringLiteral("/tw-plugins-gallery-empty-XXXXXX"));
    platform::Roots::setHome(empty.path());
    platform::Roots::setSystemRoot(empty.path());
    for (bool dark : {false, true}) {
        QApplication::setPalette(paletteFor(dark));
        PluginManagerVM vm;
        auto view = page(&vm, dark, QSize(1100, 720));
        view->show();
        waitFor([&] { return vm.stage() == PluginManagerVM::Stage::empty; });
        save(view.get(), dark ? QStringLiteral("empty-dark") : QStringLiteral("empty-light"));
    }
    return 0;
}

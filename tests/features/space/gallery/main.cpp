// Renders the space analyzer's page to PNG on a sample home: landing,
// progress, results (light and dark), an arc hovered while it pulses, a
// folder zoomed into, the Others list, and the minimum size at an 11-point
// font.
#include "features/space/SpaceAnalyzerView.h"
#include "platform/WorkPool.h"
#include "tests/features/space/SpaceFakes.h"
#include "tests/features/space/SpaceSamples.h"
#include "tests/ui/gallery/KitPages.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QStyleFactory>
#include <QTest>

using namespace tw::test::space;

namespace {

platform::TestClock* theClock = nullptr;

// The chart's layouts come from a worker: a step is over once the layout
// last asked for is in.
void settleAll(int rounds = 6) {
    tw::gallery::pump(rounds, 5, /*drainMainThread=*/true);
    QElapsedTimer waited;
    waited.start();
    auto pending = [] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* chart = qobject_cast<SunburstView*>(w); chart && !chart->isLayoutSettled())
                return true;
        return false;
    };
    while (pending() && waited.elapsed() < 30000) {
        platform::workPool()->waitForDone(20);
        tw::gallery::pump(1, 5, /*drainMainThread=*/true);
    }
}

void advance(double seconds) {
    theClock->advance(seconds);
    settleAll();
}

void save(QWidget* w, const QString& file) {
    settleAll();
    // A large chart's rings come from a worker.
    if (auto* chart = w->findChild<SunburstView*>(); chart && chart->isVisible()) {
        QElapsedTimer waited;
        waited.start();
        while (!chart->ringsCurrent() && !chart->layout().arcs.empty() && waited.elapsed() < 30000) {
            chart->update();
            settleAll(1);
            platform::workPool()->waitForDone(20);
        }
    }
    tw::gallery::savePng(w->grab(), file);
}

struct Scene {
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    SpaceAnalyzerVM* vm;
    SpaceAnalyzerView* page;

    Scene(bool dark, QSize size, qreal pointSize = 0) {
        QApplication::setPalette(tw::gallery::paletteFor(dark));
        backend->canDelete = [](const QByteArray& p) { return !p.endsWith("/Library") && !p.endsWith("/Movies"); };
        vm = new SpaceAnalyzerVM(backend);
        vm->setBackgroundRunner([](std::function<void()> work) { work(); });
        vm->rootURLOf = [](const TWRootChoice&) { return std::optional<QString>(QStringLiteral("/Users/ann")); };
        SpaceAnalyzerView::Options options;
        options.playScanSound = [] {};
        page = new SpaceAnalyzerView(vm, options);
        vm->setParent(page);
        page->setPalette(tw::gallery::paletteFor(dark));
        page->setAutoFillBackground(true);
        if (pointSize > 0) {
            QFont f = page->font();
            f.setPointSizeF(pointSize);
            page->setFont(f);
        }
        page->resize(size);
        page->show();
        settleAll();
    }
    ~Scene() { delete page; }

    void results() {
        vm->startScan();
        settleAll();
        backend->finish(std::make_shared<::space::VectorEntrySource>("/Users/ann", sampleHomeEntries("/Users/ann")));
        settleAll();
        advance(0.2);
    }
    // The centre of the named arc, as the pointer would rest on it.
    QPointF arcPoint(const QByteArray& rel) const {
        SunburstView* chart = page->chart();
        const std::uint32_t n = at(*vm->scanTreeFull(), rel);
        for (const auto& a : chart->layout().arcs)
            if (a.node.index == n) {
                const double mid = (a.start + a.end) / 2, r = (a.innerR + a.outerR) / 2;
                return chart->centre() + QPointF(r * std::cos(mid), r * std::sin(mid));
            }
        return chart->centre();
    }
    QPointF othersPoint() const {
        SunburstView* chart = page->chart();
        for (const auto& a : chart->layout().arcs)
            if (a.node.isOthers && (a.end - a.start) * a.outerR > 6) {
                const double mid = (a.start + a.end) / 2, r = (a.innerR + a.outerR) / 2;
                return chart->centre() + QPointF(r * std::cos(mid), r * std::sin(mid));
            }
        return chart->centre();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tw::test::useOwnNotificationChannel();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("space-png");
    QDir().mkpath(out);
    platform::TestClock clock;
    theClock = &clock;
    platform::Clock::setCurrent(&clock);
    const QSize size(1180, 760);

    {
        Scene s(false, size);
        save(s.page, out + "/landing.png");
        s.vm->startScan();
        settleAll();
        s.backend->scans.back().progress(
            SpaceAnalyzerVM::Progress(48211, 3120, 81 << 20, "/Users/ann/Pictures/Photos/2024/IMG_1063.heic", 0.52));
        settleAll();
        save(s.page, out + "/progress.png");
    }
    for (bool dark : {false, true}) {
        const QString tag = dark ? "dark" : "light";
        Scene s(dark, size);
        s.results();
        save(s.page, out + "/results-" + tag + ".png");
        // Resting on a folder: the arc pulses and the list follows it.
        SunburstView* chart = s.page->chart();
        chart->handlePointerMove(true, s.arcPoint("Library"));
        advance(0.13);
        advance(0.13);
        advance(0.17);  // the wave near its peak
        save(s.page, out + "/hovered-" + tag + ".png");
        chart->handlePointerMove(false, QPointF());
        settleAll();
        // Zoomed into Developer.
        chart->clickAt(s.arcPoint("Developer"));
        advance(0.5);
        save(s.page, out + "/zoomed-" + tag + ".png");
        // A row of the list hovered lights its arc in the chart.
        if (!dark) {
            s.page->handleRowHover(at(*s.vm->scanTreeFull(), "Developer/project-1"), true);
            advance(0.1);
            save(s.page, out + "/row-hover-" + tag + ".png");
            s.page->handleRowHover(at(*s.vm->scanTreeFull(), "Developer/project-1"), false);
            chart->clickAt(chart->centre());
            advance(0.5);
            chart->handlePointerMove(true, s.othersPoint());
            advance(0.13);
            advance(0.13);
            save(s.page, out + "/others-" + tag + ".png");
            chart->handlePointerMove(false, QPointF());
            advance(0.3);
            judged(*s.vm, {at(*s.vm->scanTreeFull(), "Downloads"), at(*s.vm->scanTreeFull(), "Developer/project-2")});
            s.vm->setSelected(true, at(*s.vm->scanTreeFull(), "Downloads"));
            s.vm->setSelected(true, at(*s.vm->scanTreeFull(), "Developer/project-2"));
            QTest::qWait(400);  // the selection bar fades in on its own timer
            save(s.page, out + "/selected-" + tag + ".png");
        }
    }
    {
        // At the minimum size: a scan that could not read three folders says
        // which.
        Scene s(false, QSize(800, 600), 11);
        s.backend->unreadable = 3;
        s.backend->unreadablePaths = {"/Users/ann/Library/Application Support/com.apple.TCC", "/Users/ann/.Trash",
                                      "/Users/ann/Library/Mail"};
        s.results();
        save(s.page, out + "/minimum-11pt.png");
    }
    platform::Clock::setCurrent(nullptr);
    return 0;
}

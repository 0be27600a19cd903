/*
 * Checks what the overview page shows and how it reacts: its texts and graphs, the page and
 * network card as widgets, and the picture shadow pixel by pixel. The widget tests put a whole
 * state into the model with setStateForTesting() and read the result back from the widgets, which
 * follow the model's changes. Clicks end in a fake desktop settings object that records the panels
 * opened. ViewRig installs that object and the other global hooks, so it must be created before
 * the model and view and outlive them.
 */
#include "features/overview/DashboardSections.h"
#include "features/overview/NetworkStatusCard.h"
#include "features/overview/OverviewView.h"
#include "platform/Defaults.h"
#include "platform/FullDiskAccess.h"
#include "platform/MainThread.h"
#include "platform/SystemSettings.h"
#include "ui/Cards.h"
#include "ui/KitTheme.h"
#include "tests/common/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DashboardTexts, NetworkRatesSymbolsAndStatus) {
    using namespace dashboard;
    // The input is in megabits and the output in bytes: 1.0 is 1,000,000 / 8 = 125 KB/s. The unit
    // changes at 1024, so 8.0 still reads 1000 KB/s and 8.192, which is 1024 KB, reads 1.0 MB/s.
    // For 10000 it is 1,250,000 KB / 1024 / 1024 = 1.19 GB/s.
    const std::pair<std::optional<double>, const char*> rates[] = {
        {std::nullopt, "\u2014"}, {0.0, "0 KB/s"},       {1.0, "125 KB/s"},    {8.0, "1000 KB/s"},
        {8.192, "1.0 MB/s"},      {100.0, "12.2 MB/s"}, {10000.0, "1.19 GB/s"},
    };
    for (const auto& [rate, text] : rates)
        EXPECT_EQ(formatNetworkRate(rate), QString::fromUtf8(text));
    // The "en" prefix is matched by case, so en5 is a cable while EN5 falls through to the globe.
    // The dash and "Offline" both mean no connection.
    const std::pair<const char*, const char*> symbols[] = {
        {"Wi-Fi", "wifi"}, {"Ethernet", "ethernet"}, {"en5", "ethernet"},
        {"EN5", "globe"}, {"\u2014", "wifi.slash"}, {"Offline", "wifi.slash"}, {"wlan0 (WiFi)", "wifi"},
    };
    for (const auto& [label, symbol] : symbols)
        EXPECT_EQ(networkInterfaceSymbol(QString::fromUtf8(label)), QString::fromLatin1(symbol)) << label;
    // One rate above 0 is enough to be online, even if the other is missing. Two zeros look the
    // same as two missing readings.
    EXPECT_EQ(networkStatusText(std::nullopt, 0.5), QStringLiteral("Online"));
    EXPECT_EQ(networkStatusText(0.0, 0.0), dash);
    EXPECT_EQ(networkStatusText(std::nullopt, std::nullopt), dash);
}

TEST(DashboardTexts, BatteryLevelsAndTimeRemaining) {
    using namespace dashboard;
    // Each pair of neighbours sits on a step: 75, 50, 25 and 1 are the lowest values of their
    // symbols. A level above 100 is treated like a missing one and gets the empty battery.
    const std::pair<std::optional<std::int64_t>, const char*> levels[] = {
        {100, "battery.100"}, {75, "battery.100"}, {74, "battery.75"}, {50, "battery.75"}, {49, "battery.50"},
        {25, "battery.50"},   {24, "battery.25"},  {1, "battery.25"},  {0, "battery.0"},   {101, "battery.0"},
        {std::nullopt, "battery.0"},
    };
    for (const auto& [p, symbol] : levels)
        EXPECT_EQ(batteryLevelSymbol(p), QString::fromLatin1(symbol));
    // Both flags are set, and charging wins over mains power in the symbol as well as in the text.
    OverviewState s;
    s.batteryIsCharging = true;
    s.batteryOnACPower = true;
    EXPECT_EQ(batterySymbol(s), QStringLiteral("battery.100percent.bolt"));
    EXPECT_EQ(timeRemainingText(s), QStringLiteral("Charging"));
    // A known remaining time takes the place of the word "Charging".
    s.batteryTimeRemaining = QStringLiteral("1h 5m");
    EXPECT_EQ(timeRemainingText(s), QStringLiteral("1h 5m"));
    // Starts from a fresh state so that the charging flag and the time set above do not carry
    // over.
    s = OverviewState();
    s.batteryOnACPower = true;
    EXPECT_EQ(timeRemainingText(s), QStringLiteral("AC Power"));
    EXPECT_EQ(batterySymbol(s), QStringLiteral("powerplug"));
    EXPECT_EQ(timeRemainingText(OverviewState()), dash);
}

TEST(DashboardGraphs, SparklineAndStorageBar) {
    QList<double> ninety;
    for (int i = 0; i < 90; ++i)
        ninety.append(i);
    // Of the values 0 to 89 only 30 to 89 are drawn, 60 points with 59 gaps, so a width of 590
    // puts them 10 apart and the last one at the right edge.
    const QPainterPath p = CPUSparkline::path(ninety, {590, 28});
    ASSERT_EQ(p.elementCount(), 60);
    EXPECT_DOUBLE_EQ(p.elementAt(0).y, 28 * (1 - 30.0 / 89));  // the last 60, scaled to the peak
    EXPECT_DOUBLE_EQ(p.elementAt(59).x, 590);
    // All values are 0, so the peak is too; the line lies on the bottom edge, at the full height
    // of 28, and no division by zero occurs.
    const QPainterPath flat = CPUSparkline::path({0, 0}, {59, 28});
    EXPECT_DOUBLE_EQ(flat.elementAt(1).y, 28);
    // Without the lower limit on the peak, 0.6 would be the maximum and reach the top. Against 1
    // it is drawn at 28 * (1 - 0.6) = 11.2, so small loads look small.
    const QPainterPath small = CPUSparkline::path({0.4, 0.6}, {59, 28});
    EXPECT_DOUBLE_EQ(small.elementAt(1).y, 28 * 0.4);  // peak held at 1
    EXPECT_EQ(CPUSparkline::path({}, {59, 28}).elementCount(), 0);

    // With capacity and width both 1000, a width equals its byte count: five shares of 100 and one
    // of 500.
    EXPECT_EQ(StorageBar::segmentWidths(storage::placeholderCategories(1000), 1000),
              (QList<double>{100, 100, 100, 100, 100, 500}));
    QList<StorageCategory> zeros = storage::placeholderCategories(10);
    for (StorageCategory& c : zeros)
        c.bytes = 0;
    // With no bytes at all there is no share to work out, and each segment falls back to a width
    // of 3 and stays visible.
    for (double w : StorageBar::segmentWidths(zeros, 500))
        EXPECT_EQ(w, 3);
    EXPECT_TRUE(StorageBar::segmentWidths({}, 500).isEmpty());
}

struct ViewRig {
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    // A desktop with the panels the page's pictures and cards open.
    platform::FakeSystemSettings settings;
    // The probe reports access as granted, so the banner is absent unless a test sets noFDA in the
    // state.
    ViewRig() {
        platform::Defaults::setGroupSuiteForTesting(&group);
        platform::FullDiskAccess::setProbeForTesting([] { return true; });
        using platform::SettingsPanel;
        // The privacy panel is left out on purpose: the banner test needs a desktop without it
        // first and adds it later. The panel's number serves as the argument, which keeps the
        // entries apart.
        for (SettingsPanel p : {SettingsPanel::about, SettingsPanel::softwareUpdate, SettingsPanel::battery,
                                SettingsPanel::systemMonitor})
            settings.panels[p] = {QStringLiteral("/usr/bin/settings"), QString::number(int(p))};
        platform::SystemSettings::setSharedForTesting(&settings);
    }
    // The shared pointers lead to members of this rig, so they are cleared before those members
    // are destroyed.
    ~ViewRig() {
        platform::SystemSettings::setSharedForTesting(nullptr);
        platform::FullDiskAccess::setProbeForTesting({});
        platform::Defaults::resetForTesting();
    }
    // Only the construction step is replaced, by one that does nothing, so the state starts with
    // its defaults and the tests fill it in.
    OverviewServices services() {
        OverviewServices s;
        s.constructionFacts = [](OverviewState&) {};
        return s;
    }
};

TEST(OverviewPage, ShowsTheStateItIsGiven) {
    ViewRig rig;
    OverviewViewModel vm(rig.services());
    OverviewView view(vm);
    OverviewState s;
    s.productName = QStringLiteral("MacBook Pro");
    s.totalBytes = 1000;
    s.freeBytes = 245;
    s.primaryVolumeName = QStringLiteral("Macintosh HD");
    s.loadingStorage = true;
    vm.setStateForTesting(s);
    EXPECT_EQ(view.titleText(), QStringLiteral("My MacBook Pro"));
    // 1000 bytes read as 1.0 KB, so sizes step at 1000, unlike the network rates, which step at
    // 1024.
    EXPECT_EQ(view.storageHeaderText(), QStringLiteral("Macintosh HD|245.0 B available of 1.0 KB"));
    EXPECT_TRUE(view.isLoadingIndicatorShown());
    // The state has no categories yet. While it is loading, the bar shows the six placeholders
    // instead.
    EXPECT_EQ(view.storageBar()->categories().size(), 6);
    // Each bullet stands for one legend entry, so one of the six segments is drawn without being
    // named.
    EXPECT_EQ(view.legendPlainText().count(QStringLiteral("\u25CF")), 5);
    EXPECT_FALSE(view.isBannerShown());
    EXPECT_FALSE(view.showsBatterySection());

    // Missing, zero and negative counts show no badge at all, and 150 is cut to "99+" so the badge
    // stays narrow.
    const std::pair<std::optional<int>, std::optional<QString>> badges[] = {
        {std::nullopt, std::nullopt}, {0, std::nullopt}, {-1, std::nullopt}, {5, QStringLiteral("5")},
        {150, QStringLiteral("99+")}};
    for (const auto& [count, text] : badges) {
        s.systemUpdateCount = count;
        vm.setStateForTesting(s);
        EXPECT_EQ(view.badgeText(), text);
    }

    s.loadingStorage = false;
    // The only category is the free space: the bar draws it, but the legend stays empty.
    s.categories = {StorageCategory{QUuid::createUuid(), QStringLiteral("Free"), 10, 9}};
    s.hasInternalBattery = true;
    vm.setStateForTesting(s);
    EXPECT_FALSE(view.isLoadingIndicatorShown());
    EXPECT_EQ(view.storageBar()->categories().size(), 1);
    EXPECT_TRUE(view.legendPlainText().isEmpty());
    EXPECT_TRUE(view.showsBatterySection());
}

// The page is shown inside its scene while the window is still being built:
// its first load (the machine's facts, the update count's call to the
// package service, the readings, the storage measure) waits until the page
// has been drawn, so nothing it brings back comes before the first frame.
TEST(OverviewPage, StartsItsFirstLoadOnceItHasBeenDrawn) {
    ViewRig rig;
    int loads = 0;
    OverviewServices services = rig.services();
    // The load asks for access to the home, so counting these calls counts the loads. Refusing
    // access keeps the load from measuring a real folder.
    services.homeAccess = [&loads]() -> std::optional<QString> {
        ++loads;
        return std::nullopt;
    };
    OverviewViewModel vm(services);
    // Declared after the model, so the page inside is destroyed first, while the model it refers
    // to still exists.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(buildOverviewPage(vm));
    // Lets pending events run without showing the window, which proves that the event loop alone
    // does not start the load.
    QCoreApplication::processEvents();
    EXPECT_EQ(loads, 0) << "built but not drawn";
    window.show();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return loads == 1; }));
    // A second showing draws the page again but must not load again.
    window.hide();
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(loads, 1);
}

TEST(OverviewPage, TheBannerLeadsToThePrivacySettingsOnlyWhereTheDesktopHasThem) {
    ViewRig rig;
    OverviewViewModel vm(rig.services());
    {
        OverviewView view(vm);
        view.show();
        OverviewState s = vm.state();
        s.noFDA = true;
        vm.setStateForTesting(s);
        EXPECT_TRUE(view.isBannerShown());
        // The banner itself still appears; only the button is dropped, since it would lead
        // nowhere.
        EXPECT_TRUE(view.fdaButton()->isHidden()) << "no privacy settings on this desktop";
    }
    rig.settings.panels[platform::SettingsPanel::fullDiskAccess] = {QStringLiteral("/usr/bin/gnome-control-center"),
                                                                     QStringLiteral("privacy")};
    // A new view over the same model, made after the panel was added. The model still has noFDA
    // set, so the banner is there from the start.
    OverviewView view(vm);
    view.show();
    EXPECT_FALSE(view.fdaButton()->isHidden());
    qobject_cast<QAbstractButton*>(view.fdaButton())->click();
    // The list holds exactly one entry, so the click opened the panel once and nothing else.
    EXPECT_EQ(rig.settings.opened, QList<platform::SettingsPanel>{platform::SettingsPanel::fullDiskAccess});
    EXPECT_FALSE(view.fdaSheet()) << "there is no grant to explain here";
    EXPECT_TRUE(view.isBannerShown());

    // The model's sheet flag still shows and clears the shared sheet.
    vm.setShowFDASheet(true);
    ASSERT_TRUE(view.fdaSheet());
    // Closing the sheet has to clear the flag in the model too; if it stayed set, the model would
    // still call for a sheet the user has dismissed.
    view.fdaSheet()->reject();
    EXPECT_FALSE(vm.showFDASheet());
}

TEST(OverviewPage, PicturesOpenTheDesktopsPanelsOrSayWhyNot) {
    ViewRig rig;
    // Taken out before the view is built, so the system picture is created with no panel to open.
    rig.settings.panels.remove(platform::SettingsPanel::softwareUpdate);
    OverviewViewModel vm(rig.services());
    OverviewView view(vm);
    view.show();
    EXPECT_TRUE(view.devicePicture()->isEnabled());
    QTest::mouseClick(view.devicePicture(), Qt::LeftButton);
    EXPECT_EQ(rig.settings.opened, QList<platform::SettingsPanel>{platform::SettingsPanel::about});
    EXPECT_FALSE(view.systemPicture()->isEnabled());
    // The tool tip is where the reason is given, as a disabled picture cannot react to a click.
    EXPECT_FALSE(view.systemPicture()->toolTip().isEmpty());
    QTest::mouseClick(view.systemPicture(), Qt::LeftButton);
    // Still the one entry from the device picture, so the click on the disabled picture had no
    // effect.
    EXPECT_EQ(rig.settings.opened.size(), 1);

    // The panel exists but starting it fails; the message is then kept on the picture that was
    // clicked.
    rig.settings.launchSucceeds = false;
    QTest::mouseClick(view.devicePicture(), Qt::LeftButton);
    EXPECT_EQ(view.devicePicture()->property("settingsError").toString(),
              QStringLiteral("The settings could not be opened."));
}

TEST(NetworkStatusCard, FollowsTheModelsNetworkReadingsAndOpensTheMonitor) {
    ViewRig rig;
    OverviewViewModel vm(rig.services());
    NetworkStatusCard card(80, &vm);
    card.resize(400, 80);
    NetworkSectionView* section = card.section();
    EXPECT_EQ(card.height(), 80);
    // Tile 0 is upload, tile 1 download and tile 2 the status; without a reading they show a dash
    // and not a zero.
    EXPECT_EQ(section->tile(0)->value(), dashboard::dash);
    EXPECT_EQ(section->tile(2)->value(), dashboard::dash);

    // The card was made before the reading: it follows the model's changes.
    OverviewState s = vm.state();
    s.networkInterface = QStringLiteral("Wi-Fi");
    s.networkSSID = QStringLiteral("Heimnetz \u00e4");
    s.networkUploadMbps = 1.0;
    s.networkDownloadMbps = 100.0;
    vm.setStateForTesting(s);
    EXPECT_EQ(section->tile(0)->value(), QStringLiteral("125 KB/s"));
    EXPECT_EQ(section->tile(1)->value(), QStringLiteral("12.2 MB/s"));
    EXPECT_EQ(section->tile(2)->value(), QStringLiteral("Online"));
    // The network's own name is preferred to the interface name when both are known.
    EXPECT_EQ(section->headlineText(), QStringLiteral("Heimnetz \u00e4"));

    // A click on the section and one on the card's padding each open it once.
    card.show();
    QTest::mouseClick(section, Qt::LeftButton);
    // The section lies inside the card and both take clicks. A press on the section that also
    // reached the card would open the monitor twice.
    EXPECT_EQ(rig.settings.opened.size(), 1);
    // The point (4, 4) lies in the padding, outside the section, so this click is the card's own.
    QTest::mouseClick(card.surface(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(rig.settings.opened, QList<platform::SettingsPanel>(2, platform::SettingsPanel::systemMonitor));

    // Without a monitor on this desktop the card takes no click and says why.
    rig.settings.panels.remove(platform::SettingsPanel::systemMonitor);
    // A second card is built after the panel is gone, so it starts out as unavailable.
    NetworkStatusCard bare(80, &vm);
    bare.resize(400, 80);
    bare.show();
    EXPECT_TRUE(bare.section()->isUnavailable());
    EXPECT_FALSE(bare.section()->toolTip().isEmpty());
    QTest::mouseClick(bare.section(), Qt::LeftButton);
    QTest::mouseClick(bare.surface(), Qt::LeftButton, {}, QPoint(4, 4));
    // Unchanged from the two clicks on the first card.
    EXPECT_EQ(rig.settings.opened.size(), 2);
}

}  // namespace

namespace {

TEST(OverviewHover, PicturesAndSectionCardsGrowAndDeepenTheirShadowUnderThePointer) {
    ViewRig rig;
    // This switch is global, so it is turned on again further down; left off, it would affect
    // later tests in the same run.
    ui::setAnimationsEnabled(false);  // end states at once
    OverviewViewModel vm(rig.services());
    OverviewView view(vm);
    OverviewState s = vm.state();
    s.hasInternalBattery = true;
    vm.setStateForTesting(s);
    view.show();
    QApplication::processEvents();

    const QList<QLabel*> pictures = view.findChildren<QLabel*>(QStringLiteral("overviewPicture"));
    ASSERT_EQ(pictures.size(), 2);  // the Mac and the system
    for (QLabel* picture : pictures) {
        auto* shadow = picture->findChild<QGraphicsDropShadowEffect*>(QStringLiteral("pictureShadow"));
        ASSERT_TRUE(shadow);
        // The blur value is twice the design radius: 2 at rest gives 4, and 6 under the pointer
        // gives 12.
        EXPECT_DOUBLE_EQ(shadow->blurRadius(), 4);  // radius 2 at rest
        // The room left for the shadow around the picture does not react.
        QEnterEvent edge(QPointF(2, 2), QPointF(2, 2), picture->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(picture, &edge);
        // Paints at once and not at the next pass of the event loop, so the check sees the shadow
        // as it was drawn.
        picture->repaint();
        EXPECT_DOUBLE_EQ(shadow->blurRadius(), 4);
        const QPointF centre = QRectF(picture->rect()).center();
        // The pointer reaches the picture by a move inside the widget, with no new enter event, so
        // hover must also be worked out on mouse moves.
        QMouseEvent move(QEvent::MouseMove, centre, picture->mapToGlobal(centre), Qt::NoButton, {}, {});
        QApplication::sendEvent(picture, &move);
        picture->repaint();
        EXPECT_DOUBLE_EQ(shadow->blurRadius(), 12);  // radius 6 under the pointer
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(picture, &leave);
        picture->repaint();
        EXPECT_DOUBLE_EQ(shadow->blurRadius(), 4);
    }
    // The system picture also drops its shadow lower under the pointer.
    auto* lower = pictures.last()->findChild<QGraphicsDropShadowEffect*>(QStringLiteral("pictureShadow"));
    // Read after the leave event above, so 1 is the offset at rest.
    EXPECT_DOUBLE_EQ(lower->offset().y(), 1);

    auto* section = view.findChild<BatterySectionView*>();
    ASSERT_TRUE(section);
    EXPECT_DOUBLE_EQ(section->currentScale(), 1.0);
    section->setHovered(true);
    EXPECT_DOUBLE_EQ(section->currentScale(), SectionCard::kHoverScale);
    section->setHovered(false);
    EXPECT_DOUBLE_EQ(section->currentScale(), 1.0);
    // Needed for the last part: with animations on, a state that is reached at once can only come
    // from the hiding.
    ui::setAnimationsEnabled(true);

    // Hidden while under the pointer (another section selected), a card and
    // a picture are at rest at once: no ease runs where no one sees it.
    section->setHovered(true);
    QLabel* picture = pictures.first();
    const QPointF centre = QRectF(picture->rect()).center();
    QMouseEvent move(QEvent::MouseMove, centre, picture->mapToGlobal(centre), Qt::NoButton, {}, {});
    QApplication::sendEvent(picture, &move);
    // No events are processed after this, so the values below must be set during hide() itself and
    // not by an animation that runs out later.
    view.hide();
    EXPECT_FALSE(section->isHovered());
    EXPECT_DOUBLE_EQ(section->currentScale(), 1.0);
    EXPECT_DOUBLE_EQ(picture->findChild<QGraphicsDropShadowEffect*>(QStringLiteral("pictureShadow"))->blurRadius(), 4);
}

}  // namespace

// Linux keeps no purgeable space: a finished measurement's legend names the
// folders and "Other", never "Purgeable".
TEST(OverviewPage, TheStorageLegendNamesNoPurgeableSpace) {
    ViewRig rig;
    OverviewViewModel vm(rig.services());
    OverviewView view(vm);
    OverviewState s;
    s.totalBytes = 1000;
    s.freeBytes = 400;
    s.loadingStorage = false;
    // The eight sizes add up to 100 and 600 of 1000 are used, so with no purgeable space 500 are
    // left for "Other".
    s.categories = storage::categoriesFromSizes({10, 20, 30, 0, 0, 0, 0, 40}, 1000, 400, 0);
    vm.setStateForTesting(s);
    const QString legend = view.legendPlainText();
    EXPECT_TRUE(legend.contains(QStringLiteral("Other"))) << legend.toStdString();
    EXPECT_TRUE(legend.contains(QStringLiteral("Applications"))) << legend.toStdString();
    EXPECT_FALSE(legend.contains(QStringLiteral("Purgeable"), Qt::CaseInsensitive)) << legend.toStdString();
    // Eight folders and "Other" make nine entries, so folders of size 0 are named as well.
    EXPECT_EQ(legend.count(QStringLiteral("\u25CF")), 9);
}

namespace {

// The shadow, blurred the plain way: three box passes each way over the
// coverage grown by the blur's reach, every sum bounded by hand.
std::vector<int> referenceShadowAlpha(const QImage& source, int radius) {
    // Each of the three passes carries coverage one radius further, so the blur reaches 3 * radius
    // beyond the source on every side.
    const int pad = 3 * radius, w = source.width() + 2 * pad, h = source.height() + 2 * pad;
    // Holds one coverage value per pixel of the grown image, row by row; the source is copied in,
    // shifted by the padding.
    std::vector<int> a(size_t(w) * h, 0);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            a[size_t(y + pad) * w + x + pad] = qAlpha(source.pixel(x, y));
    // Lets the same loop serve both directions: i is the line and j the place on it, whether the
    // line is a row or a column.
    auto at = [&](bool rows, int i, int j) -> int& { return rows ? a[size_t(i) * w + j] : a[size_t(j) * w + i]; };
    for (int k = 0; k < 3; ++k)
        for (bool rows : {true, false}) {
            // For columns the two swap: there are w lines of length h. Mixing them up would go
            // unnoticed on a square image.
            const int count = rows ? h : w, length = rows ? w : h;
            for (int i = 0; i < count; ++i) {
                // The line is copied first because the results are written back in place;
                // otherwise later sums would include values already blurred.
                std::vector<int> line(length);
                for (int j = 0; j < length; ++j)
                    line[j] = at(rows, i, j);
                for (int j = 0; j < length; ++j) {
                    int sum = 0;
                    // Places outside the line add nothing, but the divisor stays 2 * radius + 1,
                    // so they count as clear and the shadow fades towards the edge.
                    for (int d = -radius; d <= radius; ++d)
                        if (j + d >= 0 && j + d < length)
                            sum += line[j + d];
                    // The division cuts off fractions in every pass. At radius 1 a lone 255
                    // becomes 85, 85, 85 along its row, and the column pass then makes each 85
                    // into 28. The code under test has to cut off in the same places to match
                    // exactly.
                    at(rows, i, j) = sum / (2 * radius + 1);
                }
            }
        }
    return a;
}

TEST(OverviewPictureShadow, IsTheThreeBoxPassesOfTheSilhouette) {
    struct Case {
        const char* name;
        QSize size;
        int radius;
        QList<QRect> opaque;  // the silhouette
    };
    // Wider than tall and taller than wide (a line of one pass is longer
    // than the other's), a radius reaching past the whole line, clear rows
    // and columns between parts, parts touching the edges, nothing at all.
    const Case cases[] = {
        {"wide", QSize(23, 7), 2, {QRect(3, 1, 5, 4), QRect(15, 0, 8, 7)}},
        {"tall", QSize(6, 19), 3, {QRect(0, 0, 6, 3), QRect(2, 10, 2, 9)}},
        {"reach past the line", QSize(2, 3), 5, {QRect(0, 0, 1, 3)}},
        {"one pixel", QSize(1, 1), 1, {QRect(0, 0, 1, 1)}},
        {"clear", QSize(9, 4), 1, {}},
    };
    for (const Case& c : cases) {
        QImage source(c.size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, so it must be cleared before the silhouette is
        // drawn, above all in the case with no parts.
        source.fill(Qt::transparent);
        for (const QRect& r : c.opaque)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    source.setPixel(x, y, qRgba(0, 0, 0, 255 - 20 * ((x + y) % 5)));
        // The silhouette is not evenly opaque: its alpha runs through 255, 235, 215, 195 and 175
        // along the diagonals, so swapped or shifted pixels change the sums.
        const QImage shadow = softShadow(source, c.radius, QColor(0, 0, 0));
        const int pad = 3 * c.radius;
        // Stops here if the size is off, because the loops below index the reference with the
        // shadow's own width and height.
        ASSERT_EQ(shadow.size(), c.size + QSize(2 * pad, 2 * pad)) << c.name;
        const std::vector<int> want = referenceShadowAlpha(source, c.radius);
        // Counts the differing pixels so that a bad case gives one failure with a number and not
        // one for every pixel. No tolerance is allowed.
        int wrong = 0;
        for (int y = 0; y < shadow.height(); ++y)
            for (int x = 0; x < shadow.width(); ++x)
                wrong += qAlpha(shadow.pixel(x, y)) != want[size_t(y) * shadow.width() + x];
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

}  // namespace

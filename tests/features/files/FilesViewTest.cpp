// The Files hub: the scale table of its design size, its six cards opening
// their tools through the presenters, and the hide handlers it installs once.
#include "pages/DockedSidebarController.h"
#include "pages/ModulePresenters.h"
#include "pages/ModuleHost.h"
#include "features/files/FilesView.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/Cards.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

namespace {

// A tool's model: its stage and how often the hub stopped it.
class FakeTool final : public QObject, public FileToolControl {
public:
    // Public so that a test can put the tool into a stage directly, without running a scan.
    FileToolStage stage = FileToolStage::landing;
    int stops = 0;
    FileToolStage fileToolStage() const override { return stage; }
    void stopForHiddenCard() override { ++stops; }
};

// A host whose cards and models sit in maps keyed by module index. Tests reach into the maps to
// swap or remove a model, and read from built which pages were asked for and for which card.
class FakeHost final : public ModuleHost {
public:
    FakeHost() {
        // Takes the modules from the hub's own list, so each tool the hub offers has a card and a
        // model here.
        for (BarModule m : FilesView::tools()) {
            cards[m.index()] = new DockedSidebarController;
            models[m.index()] = new FakeTool;
        }
    }
    ~FakeHost() override {
        for (auto& [i, c] : cards)
            delete c;
        // The models are created without a parent, so they are deleted here. QObject's virtual
        // destructor covers fakes and plain objects alike, and deleting the null entry that one
        // test leaves behind does nothing.
        for (auto& [i, m] : models)
            delete m;
    }
    DockedSidebarController* card(BarModule m) const override {
        auto it = cards.find(m.index());
        return it == cards.end() ? nullptr : it->second;
    }
    DockedSidebarController* extraCard(ExtraCard) const override { return nullptr; }
    QObject* viewModel(BarModule m) const override {
        auto it = models.find(m.index());
        return it == models.end() ? nullptr : it->second;
    }
    QWidget* buildModulePage(BarModule m, DockedSidebarController* c) const override {
        // Notes the request before the page is made, so a test can check both the module and the
        // card it was meant for.
        built.append({m, c});
        auto* page = new QLabel(m.title());
        page->setObjectName(QStringLiteral("page.") + m.rawValue());
        return page;
    }
    void openModule(BarModule) override {}
    // The cast is unchecked, so this may be called only while the entry really is a FakeTool, not
    // for a module whose model was replaced by a plain QObject. A module without an entry makes
    // at() throw.
    FakeTool* tool(BarModule m) const { return static_cast<FakeTool*>(models.at(m.index())); }

    std::map<int, DockedSidebarController*> cards;
    std::map<int, QObject*> models;
    // Mutable because buildModulePage is const and still has to record its calls.
    mutable QList<std::pair<BarModule, DockedSidebarController*>> built;
};

TEST(FilesView, ScaleOfTheDesignSize) {
    const QSizeF design(960, 600);
    // The expected scales fit an area reduced by 24 in both directions: (984 - 24) / 960 = 1 and
    // (504 - 24) / 960 = 0.5. The smaller of the two ratios counts, so 1480 x 324 also gives 300 /
    // 600 = 0.5. Large areas stop at 1, and areas too small for the margin get 1 / 960, never zero
    // or less.
    const QList<std::pair<QSizeF, qreal>> cases{{{984, 624}, 1.0}, {{2000, 1400}, 1.0}, {{504, 324}, 0.5},
                                                {{1480, 324}, 0.5}, {{20, 20}, 1.0 / 960}, {{0, 0}, 1.0 / 960}};
    for (const auto& [area, scale] : cases)
        EXPECT_DOUBLE_EQ(ui::ScaledPage::scaleFor(area, design), scale) << area.width() << "x" << area.height();
}

TEST(FilesView, HideRulePerTool) {
    using S = FileToolStage;
    // Each tool is checked against all five stages. The first four tools stop while scanning,
    // building or empty; downloads and screenshots stop only while scanning.
    const QList<S> stages{S::landing, S::scanning, S::building, S::results, S::empty};
    for (BarModule m : {BarModule::spaceAnalyzer, BarModule::largeOldFiles, BarModule::duplicateFinder,
                        BarModule::similarPhotos})
        for (S s : stages)
            EXPECT_EQ(FilesView::stopsOnHide(m, s), s != S::results && s != S::landing) << m.rawValue().toStdString();
    for (BarModule m : {BarModule::downloads, BarModule::screenshots})
        for (S s : stages)
            EXPECT_EQ(FilesView::stopsOnHide(m, s), s == S::scanning) << m.rawValue().toStdString();
}

TEST(FilesView, HandlersGoInOnceWhenTheWindowFirstShows) {
    // Without animations, shown and hidden states can be checked right after the events are
    // processed.
    ui::setAnimationsEnabled(false);
    // Declared before the window so that it is destroyed after it: the hub inside the window was
    // given a reference to this host.
    FakeHost host;
    QWidget window;
    auto* stack = new QStackedWidget(&window);
    auto* other = new QLabel(QStringLiteral("Overview"));
    auto* hub = new FilesView(host);
    stack->addWidget(other);
    stack->addWidget(hub);
    // Keeps the hub on the hidden side of the stack, so showing the window does not show the hub.
    stack->setCurrentWidget(other);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(stack);
    // Handling events before the window is shown proves that building the hub is not enough to
    // install the handlers.
    QApplication::processEvents();
    EXPECT_FALSE(hub->didTriggerInitialScan());
    EXPECT_FALSE(host.card(BarModule::downloads)->onHide);

    window.resize(1000, 700);
    window.show();
    QApplication::processEvents();
    // The hub itself is hidden in its stack, yet the window showed.
    EXPECT_FALSE(hub->isVisible());
    EXPECT_TRUE(hub->didTriggerInitialScan());
    for (BarModule m : FilesView::tools())
        EXPECT_TRUE(static_cast<bool>(host.card(m)->onHide)) << m.rawValue().toStdString();

    // What each handler does, by stage.
    using S = FileToolStage;
    // The stages cover both rules from both sides: building, empty and scanning have to stop their
    // tools, while results must leave the duplicate finder and the downloads running on.
    host.tool(BarModule::spaceAnalyzer)->stage = S::building;
    host.tool(BarModule::largeOldFiles)->stage = S::empty;
    host.tool(BarModule::duplicateFinder)->stage = S::results;
    host.tool(BarModule::downloads)->stage = S::results;
    host.tool(BarModule::screenshots)->stage = S::scanning;
    host.tool(BarModule::similarPhotos)->stage = S::scanning;
    for (BarModule m : FilesView::tools())
        host.card(m)->onHide();
    EXPECT_EQ(host.tool(BarModule::spaceAnalyzer)->stops, 1);
    EXPECT_EQ(host.tool(BarModule::largeOldFiles)->stops, 1);
    EXPECT_EQ(host.tool(BarModule::duplicateFinder)->stops, 0);
    EXPECT_EQ(host.tool(BarModule::downloads)->stops, 0);
    EXPECT_EQ(host.tool(BarModule::screenshots)->stops, 1);
    EXPECT_EQ(host.tool(BarModule::similarPhotos)->stops, 1);
    // The same handler did nothing at results and now stops the tool, so it has to read the stage
    // when it is called, not when it is installed.
    host.tool(BarModule::downloads)->stage = S::scanning;
    host.card(BarModule::downloads)->onHide();
    EXPECT_EQ(host.tool(BarModule::downloads)->stops, 1);
    // A tool at its start has nothing to stop: its stop would only end
    // other tools' scans.
    host.tool(BarModule::largeOldFiles)->stage = S::landing;
    host.card(BarModule::largeOldFiles)->onHide();
    EXPECT_EQ(host.tool(BarModule::largeOldFiles)->stops, 1);

    // Later appearances install nothing again.
    int custom = 0;
    // A marker in place of the installed handler. Had showing the hub installed the handlers
    // again, the marker would be overwritten and custom would stay 0.
    host.card(BarModule::downloads)->onHide = [&custom] { ++custom; };
    stack->setCurrentWidget(hub);
    QApplication::processEvents();
    host.card(BarModule::downloads)->onHide();
    EXPECT_EQ(custom, 1);
}

TEST(FilesView, ModelsWithoutTheContractAreLeftAlone) {
    FakeHost host;
    // Placeholders' models (no stage, nothing to stop), in the middle and at the end.
    const QList<BarModule> placeholders{BarModule::duplicateFinder, BarModule::screenshots};
    // A QPointer turns null when its object is destroyed, which lets the end of the test see
    // whether the hub deleted a placeholder.
    QList<QPointer<QObject>> alive;
    for (BarModule m : placeholders) {
        // The fake is deleted before its entry is overwritten, as the map holds the only pointer
        // to it. From here on tool() must not be called for this module.
        delete host.models[m.index()];
        host.models[m.index()] = new QObject;
        alive.append(host.models[m.index()]);
    }
    for (BarModule m : FilesView::tools())
        if (!placeholders.contains(m))
            host.tool(m)->stage = FileToolStage::scanning;
    FilesView hub(host);
    // Called directly because this hub is never shown, and showing is what installs the handlers
    // otherwise.
    hub.installHideHandlers();
    for (BarModule m : FilesView::tools()) {
        // Stops the test if the handler is missing, because the next line calls it. Placeholders
        // get a handler too; it just has nothing to stop.
        ASSERT_TRUE(static_cast<bool>(host.card(m)->onHide)) << m.rawValue().toStdString();
        host.card(m)->onHide();
    }
    // The real tools around the placeholders still stop, once each; the
    // placeholders are untouched.
    for (BarModule m : FilesView::tools())
        if (!placeholders.contains(m))
            EXPECT_EQ(host.tool(m)->stops, 1) << m.rawValue().toStdString();
    for (const QPointer<QObject>& model : alive)
        EXPECT_FALSE(model.isNull());

    // A model gone since the handlers went in: its card's hide does nothing.
    const int downloads = BarModule(BarModule::downloads).index();
    // The entry is set to null right after the delete, so the host now answers with no model. The
    // handler must cope with that and must not use a pointer kept from the installation.
    delete host.models[downloads];
    host.models[downloads] = nullptr;
    host.card(BarModule::downloads)->onHide();
    // Still 1 from the loop above: hiding the downloads card did not reach another tool.
    EXPECT_EQ(host.tool(BarModule::spaceAnalyzer)->stops, 1);
}

TEST(FilesView, CardsOpenTheirToolsInTheirCards) {
    ui::setAnimationsEnabled(false);
    FakeHost host;
    QWidget window;
    // The windows are given identifiers because opening a tool depends on which of them is the key
    // window.
    setWindowIdentifier(&window, QStringLiteral("main"));
    auto* layout = new QVBoxLayout(&window);
    auto* hub = new FilesView(host);
    layout->addWidget(hub);
    window.resize(1100, 760);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(hub->card(BarModule::screenshots)->accessibleName(), QStringLiteral("Screenshot Manager"));
    EXPECT_EQ(hub->card(BarModule::spaceAnalyzer)->accessibleName(), QStringLiteral("Space Analyzer"));
    hub->card(BarModule::downloads)->click();
    QApplication::processEvents();
    // Stops the test on any other count, since front() below needs an entry. One click has to
    // build exactly one page.
    ASSERT_EQ(host.built.size(), 1);
    EXPECT_EQ(host.built.front().first, BarModule::downloads);
    // Comparing the card as well catches a page that is built for the right module but put into
    // another tool's card.
    EXPECT_EQ(host.built.front().second, host.card(BarModule::downloads));
    EXPECT_TRUE(host.card(BarModule::downloads)->isShown());
    EXPECT_FALSE(host.card(BarModule::largeOldFiles)->isShown());

    // While the settings window is the key window nothing opens.
    host.card(BarModule::downloads)->hide(false);
    QWidget settings;
    setWindowIdentifier(&settings, QStringLiteral("settings"));
    settings.show();
    // Makes the settings window active explicitly, as showing it alone does not guarantee that.
    QApplication::setActiveWindow(&settings);
    hub->openTool(BarModule::similarPhotos);
    EXPECT_FALSE(host.card(BarModule::similarPhotos)->isShown());
}

}  // namespace

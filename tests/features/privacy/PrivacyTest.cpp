// The Privacy hub, its pasteboard card, and the two models no screen shows.
#include "pages/DockedSidebarController.h"
#include "pages/ModulePresenters.h"
#include "pages/ModuleHost.h"
#include "features/privacy/BrowserCleanupModel.h"
#include "features/privacy/ClipboardCard.h"
#include "features/privacy/NetworkActivityModel.h"
#include "features/privacy/PrivacyView.h"
#include "modules/FileToolControl.h"
#include "tests/common/TestSupport.h"
#include "ui/Cards.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"
#include "ui/Sound.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <map>

namespace {

// Stands in for the photo tool. A test sets stage directly and reads stops to learn how often the
// hidden card asked the tool to stop. The QObject base is what lets FakeHost::viewModel hand it
// out.
class FakeTool final : public QObject, public FileToolControl {
public:
    FileToolStage stage = FileToolStage::landing;
    int stops = 0;
    FileToolStage fileToolStage() const override { return stage; }
    void stopForHiddenCard() override { ++stops; }
};

// Owns one docked card for each of the four modules the constructor lists, and records every page
// it is asked to build, so a test can tell which cards were really opened.
class FakeHost final : public ModuleHost {
public:
    FakeHost() {
        for (BarModule m : {BarModule::recentItems, BarModule::fileShredder, BarModule::photoMetadata, BarModule::vaults})
            cards[m.index()] = new DockedSidebarController;
    }
    // The map holds plain pointers, so the host has to delete its cards. A test should declare the
    // host before the window, as locals die in reverse order and the cards then outlive the hub
    // that uses them.
    ~FakeHost() override {
        for (auto& [i, c] : cards)
            delete c;
    }
    // Looks up with find because operator[] would insert an empty entry and cannot be called on a
    // const map. A module without a card gives nullptr.
    DockedSidebarController* card(BarModule m) const override {
        auto it = cards.find(m.index());
        return it == cards.end() ? nullptr : it->second;
    }
    DockedSidebarController* extraCard(ExtraCard) const override { return nullptr; }
    QObject* viewModel(BarModule m) const override { return m == BarModule::photoMetadata ? photo : nullptr; }
    // The label is made without a parent, so the caller has to give it an owner.
    QWidget* buildModulePage(BarModule m, DockedSidebarController* c) const override {
        built.append({m, c});
        return new QLabel(m.title());
    }
    void openModule(BarModule) override {}

    std::map<int, DockedSidebarController*> cards;
    FakeTool* photo = nullptr;
    // Mutable because buildModulePage is const in the interface and still has to log its calls.
    mutable QList<std::pair<BarModule, DockedSidebarController*>> built;
};

// Installs itself as the current player for its own lifetime and puts back none at the end, not
// the player that was there before. Keep one at a time: the end of an inner one would also
// disconnect the outer one.
class RecordingPlayer final : public SoundPlayer {
public:
    RecordingPlayer() { SoundPlayer::setCurrent(this); }
    ~RecordingPlayer() override { SoundPlayer::setCurrent(nullptr); }
    bool play(const QString& name, double) override {
        played << name;
        return true;
    }
    QStringList played;
};

// The clipboard takes ownership of data, so pass a heap object and don't delete or reuse it
// afterwards. The events are processed so that change notifications have been delivered before the
// caller goes on.
void setClipboard(QMimeData* data) {
    QGuiApplication::clipboard()->setMimeData(data);
    QApplication::processEvents();
}

}  // namespace

// The limit counts what a reader sees as characters, not QChars. The emoji takes 7 QChars, so 300
// of them are 2100 QChars and still pass uncut, while 301 lose the last one. The ellipsis comes on
// top of the 300.
TEST(ClipboardService, TextIsCutByCharactersAt300) {
    const QString family = QStringLiteral("👩🏽‍💻");  // one character of several code points
    const std::vector<std::pair<QString, QString>> table{
        {QString(300, QLatin1Char('a')), QString(300, QLatin1Char('a'))},
        {QString(301, QLatin1Char('a')), QString(300, QLatin1Char('a')) + QChar(0x2026)},
        {family.repeated(301), family.repeated(300) + QChar(0x2026)},
        {family.repeated(300), family.repeated(300)},
    };
    for (const auto& [text, summary] : table)
        EXPECT_EQ(ClipboardService::truncatedText(text), summary) << text.size();
}

TEST(ClipboardService, TheFirstKindFoundWins) {
    ClipboardService service;
    EXPECT_EQ(service.summary(), QStringLiteral("Clipboard is empty"));  // not read until asked
    // Offers text and a file URL together. The bare text as summary, without the "Files: " prefix,
    // shows that text is looked at before URLs.
    auto* both = new QMimeData;
    both->setText(QStringLiteral("a.txt"));
    both->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    setClipboard(both);
    service.refresh();
    EXPECT_EQ(service.summary(), QStringLiteral("a.txt"));

    // The empty text must not count as a kind that was found, or the summary would come out blank
    // instead of naming the image.
    auto* image = new QMimeData;
    image->setText(QString());
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    image->setImageData(picture);
    setClipboard(image);
    service.refresh();
    EXPECT_EQ(service.summary(), QStringLiteral("Image"));
    EXPECT_TRUE(service.previewImage().has_value());

    // QMimeData can also present a URL list as plain text, yet the summary has to name the files.
    // Each URL gives its last path segment, so the web address ends up as "page".
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.png")),
                    QUrl::fromLocalFile(QStringLiteral("/tmp/c")), QUrl(QStringLiteral("https://example.com/docs/page"))});
    setClipboard(files);
    service.refresh();
    EXPECT_EQ(service.summary(), QStringLiteral("Files: a.txt, b.png, c, page"));
    // The picture from the previous refresh must not linger once the clipboard holds something
    // else.
    EXPECT_FALSE(service.previewImage().has_value());
    EXPECT_TRUE(service.hasContent());
}

TEST(ClipboardService, ContentMarkedSecretIsHidden) {
    // The markers the history recorder honours; a "public" hint is no secret.
    const std::vector<std::pair<QString, QByteArray>> markers{
        {QStringLiteral("x-kde-passwordManagerHint"), "secret"},
        {QStringLiteral("x-kde-passwordManagerHint"), "secret\n"},
        {QStringLiteral("application/x-nspasteboard-concealed-type"), ""},
        {QStringLiteral("org.nspasteboard.TransientType"), ""},
    };
    ClipboardService service;
    // Each round has readable text beside the marker, so a marker that goes unnoticed would show
    // that text in the summary.
    for (const auto& [format, value] : markers) {
        auto* data = new QMimeData;
        data->setText(QStringLiteral("hunter2 пароль"));
        data->setData(format, value);
        setClipboard(data);
        service.refresh();
        EXPECT_EQ(service.summary(), QStringLiteral("Hidden (marked secret by its app)")) << format.toStdString();
        // Hiding the text must not make the clipboard pass for empty.
        EXPECT_TRUE(service.hasContent());
    }
    // Same format as in the first two rows but another value: the presence of the hint alone does
    // not hide anything.
    auto* open = new QMimeData;
    open->setText(QStringLiteral("hunter2 пароль"));
    open->setData(QStringLiteral("x-kde-passwordManagerHint"), "public");
    setClipboard(open);
    service.refresh();
    EXPECT_EQ(service.summary(), QStringLiteral("hunter2 пароль"));
}

TEST(ClipboardCard, HoverShowsThePreviewAndClearEmptiesTheClipboard) {
    RecordingPlayer sounds;
    QWidget window;
    auto* card = new ClipboardCard(QStringLiteral("scissors"), QStringLiteral("Clipboard Cleanup"),
                                   QStringLiteral("Clear clipboard data to prevent sensitive info leaks."), 80,
                                   std::nullopt, &window);
    window.resize(420, 120);
    card->resize(400, 96);
    window.show();
    QApplication::processEvents();
    // Fixes the starting state, whatever the pointer did when the window appeared.
    card->setHovering(false);
    QGuiApplication::clipboard()->setText(QStringLiteral("geheimes Passwort"));
    EXPECT_FALSE(card->showsClearButton());
    // The test never refreshes the service itself, so the preview has to be up to date by the time
    // hovering is on.
    card->setHovering(true);
    EXPECT_EQ(card->previewText(), QStringLiteral("geheimes Passwort"));
    EXPECT_TRUE(card->showsDot());
    // Asserted rather than expected, since the next step clicks that button.
    ASSERT_TRUE(card->showsClearButton());
    card->clearButton()->click();
    // The card still counts as hovered here. The dot and the button go because the clipboard is
    // empty, not because the pointer left.
    EXPECT_EQ(card->previewText(), QStringLiteral("Clipboard is empty"));
    EXPECT_FALSE(card->showsDot());
    EXPECT_FALSE(card->showsClearButton());
    // Compares the whole list, so a second sound for the same click would fail too.
    EXPECT_EQ(sounds.played, QStringList{QStringLiteral("Submarine")});
    // A platform may report an empty clipboard as no data object or as one without text; both are
    // accepted.
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(!now || now->text().isEmpty());
}

// Where the card draws dark ink (text and symbols over its light face) inside
// a part of its content, as a mask the size of that part.
QImage inkIn(ClipboardCard* card, const CardInnerContent* inner, const QRectF& part) {
    const QImage shot = card->grab().toImage();
    // The part is given in the inner widget's coordinates while the shot covers the whole card, so
    // its corner is mapped first.
    const QRect onCard(inner->mapTo(card, part.topLeft().toPoint()), part.size().toSize());
    QImage mask(onCard.size(), QImage::Format_Mono);
    // A new QImage has uninitialised pixels; without this, two masks of the same drawing could
    // differ.
    mask.fill(0);
    // A gray value below 110 counts as ink. A slight change of the light background leaves the
    // mask alone, while missing, covered or smeared strokes alter it.
    for (int y = 0; y < onCard.height(); ++y)
        for (int x = 0; x < onCard.width(); ++x)
            if (qGray(shot.pixel(onCard.left() + x, onCard.top() + y)) < 110)
                mask.setPixel(x, y, 1);
    return mask;
}

// The card's icon and title stay drawn, neither blurred nor covered, while the
// pointer is over it, it is clicked and what the clipboard holds changes.
TEST(ClipboardCard, KeepsItsIconAndTitleAcrossAClickAndAContentChange) {
    RecordingPlayer sounds;
    QWidget window;
    auto* card = new ClipboardCard(QStringLiteral("scissors"), QStringLiteral("Clipboard Cleanup"),
                                   QStringLiteral("Clear clipboard data to prevent sensitive info leaks."), 80,
                                   std::nullopt, &window);
    window.resize(460, 120);
    card->setGeometry(10, 10, 440, 96);
    // The reference masks below are taken with an empty clipboard and before the enter event is
    // sent.
    QGuiApplication::clipboard()->clear();
    window.show();
    QApplication::processEvents();
    auto* inner = card->findChild<CardInnerContent*>();
    ASSERT_NE(inner, nullptr);
    const QImage icon = inkIn(card, inner, inner->iconRect());
    const QImage title = inkIn(card, inner, inner->titleRect());
    // With an empty title rectangle the later title comparisons would pass without having looked
    // at a single pixel.
    ASSERT_GT(title.width() * title.height(), 0);

    // Sent straight to the card, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(40, 40), QPointF(40, 40), QPointF(40, 40));
    QApplication::sendEvent(card, &enter);
    // Aims at the middle of the title, the very spot whose drawing is compared afterwards.
    QTest::mouseClick(card, Qt::LeftButton, {}, inner->mapTo(card, inner->titleRect().center().toPoint()));
    EXPECT_EQ(card->previewText(), QStringLiteral("Clipboard is empty"));
    EXPECT_EQ(inkIn(card, inner, inner->iconRect()), icon);
    EXPECT_EQ(inkIn(card, inner, inner->titleRect()), title);

    QGuiApplication::clipboard()->setText(QStringLiteral("Überweisung an Jürgen: 1 200 €"));
    // The card is already hovered and gets no second enter event, so the refresh alone has to
    // bring the new text into the preview.
    card->service()->refresh();
    QApplication::processEvents();
    EXPECT_EQ(card->previewText(), QStringLiteral("Überweisung an Jürgen: 1 200 €"));
    ASSERT_TRUE(card->showsClearButton());
    EXPECT_EQ(inkIn(card, inner, inner->iconRect()), icon);
    EXPECT_EQ(inkIn(card, inner, inner->titleRect()), title);

    card->clearButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(card->previewText(), QStringLiteral("Clipboard is empty"));
    EXPECT_EQ(inkIn(card, inner, inner->iconRect()), icon);
    EXPECT_EQ(inkIn(card, inner, inner->titleRect()), title);
}

TEST(PrivacyView, CardsOpenTheirToolsAndThePhotoToolResetsUnlessShowingResults) {
    // Without animations a card's shown state can be checked right after the events are processed.
    ui::setAnimationsEnabled(false);
    FakeHost host;
    FakeTool photo;
    host.photo = &photo;
    QWidget window;
    setWindowIdentifier(&window, QStringLiteral("main"));
    auto* layout = new QVBoxLayout(&window);
    auto* hub = new PrivacyView(host);
    layout->addWidget(hub);
    window.resize(1100, 760);
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(hub->didTriggerInitialScan());
    EXPECT_DOUBLE_EQ(hub->scaledPage()->currentScale(), 1.0);

    hub->shredderCard()->click();
    QApplication::processEvents();
    // Exactly one page after the first click also proves that the hub built none in advance.
    ASSERT_EQ(host.built.size(), 1);
    EXPECT_EQ(host.built.front().first, BarModule::fileShredder);
    EXPECT_TRUE(host.card(BarModule::fileShredder)->isShown());
    EXPECT_FALSE(host.card(BarModule::vaults)->isShown());
    hub->vaultCard()->click();
    hub->recentItemsCard()->click();
    QApplication::processEvents();
    EXPECT_EQ(host.built.size(), 3);

    DockedSidebarController* photoCard = host.card(BarModule::photoMetadata);
    // The photo card was never opened and FakeHost sets no handler, so this one must be in place
    // as soon as the hub is up.
    ASSERT_TRUE(photoCard->onHide);
    // The counts add up over the rounds. Results comes first and must leave the count at 0; each
    // of the other three stages then adds one stop.
    for (const auto& [stage, stops] : std::vector<std::pair<FileToolStage, int>>{
             {FileToolStage::results, 0}, {FileToolStage::scanning, 1}, {FileToolStage::landing, 2}, {FileToolStage::empty, 3}}) {
        photo.stage = stage;
        photoCard->onHide();
        // The stop may arrive through the event loop and not from within onHide, so events run
        // before the count is read.
        tw::test::pumpUntil([] { return true; });
        QApplication::processEvents();
        EXPECT_EQ(photo.stops, stops);
    }
}

TEST(PrivacyView, RecentItemsBarsTurnGrayUnderThePointer) {
    ui::setAnimationsEnabled(false);
    RecentItemsBarsOverlay bars(160, 60, 0.25, 0.08, {1.0, 0.8, 0.45, 0.7, 0.55},
                                {"doc.text", "folder", "app", "clock.arrow.circlepath", "doc.on.doc"});
    // Opacity falls in equal steps from the first to the last row: (0.25 - 0.08) / 4 = 0.0425, so
    // row 1 has 0.2075 and row 2 has 0.165.
    const std::vector<double> opacities{0.25, 0.2075, 0.165, 0.1225, 0.08};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(bars.rowOpacity(i), opacities[size_t(i)], 1e-12);
    // rgb() leaves out the alpha, so this compares the hue only and not the row opacity.
    EXPECT_EQ(bars.currentColour().rgb(), bars.palette().color(QPalette::Highlight).rgb());
    bars.setHovered(true);
    EXPECT_NEAR(bars.currentColour().alphaF(), 0.4, 0.01);
    EXPECT_EQ(bars.currentColour().red(), 128);
}

TEST(NetworkActivityModel, RawValuesAndTitles) {
    // Raw strings match exactly, case included. The listening state is spelled "LISTEN", which is
    // why "LISTENING" finds nothing.
    EXPECT_EQ(connStateFromRaw(QStringLiteral("SYN_RECV")), NetAct_ConnState::synRecv);
    EXPECT_EQ(connStateFromRaw(QStringLiteral("syn_recv")), std::nullopt);
    EXPECT_EQ(connStateFromRaw(QStringLiteral("LISTENING")), std::nullopt);
    // Every state has to survive the trip to its raw string and back, which also rules out two
    // states sharing one string.
    for (NetAct_ConnState s : allConnStates())
        EXPECT_EQ(connStateFromRaw(rawValue(s)), s);
    EXPECT_EQ(allConnStates().size(), 11);
    EXPECT_EQ(rawValue(NetAct_ConnState::listening), QStringLiteral("LISTEN"));
    EXPECT_EQ(protoKindFromRaw(QStringLiteral("Other")), NetAct_ProtoKind::other);
    EXPECT_EQ(riskLevelFromRaw(QStringLiteral("high")), std::nullopt);
    EXPECT_EQ(AppNetworkMonitorVM::id(AppNetworkMonitorVM::LeftNode::activeNow), QStringLiteral("Active Now"));
}

TEST(NetworkActivityModel, SparklineReductionAndScale) {
    QList<NetAct_ActivitySample> hundred;
    for (int i = 0; i < 100; ++i)
        hundred << NetAct_ActivitySample{QDateTime(), i, 0};
    // Sample i has i connections, so the values show which samples were kept: the reduction must
    // retain both ends, 0 and 99.
    const QList<NetAct_ActivitySample> reduced = sparklineSamples(hundred, 30);
    ASSERT_EQ(reduced.size(), 30);
    EXPECT_EQ(reduced.first().connections, 0);
    EXPECT_EQ(reduced.last().connections, 99);
    // At exactly the limit nothing is dropped, and a limit of 1 turns the reduction off instead of
    // leaving one point.
    EXPECT_EQ(sparklineSamples(hundred.mid(0, 30), 30).size(), 30);
    EXPECT_EQ(sparklineSamples(hundred, 1).size(), 100);
    // Zeros: scale 1, flat along the bottom; fewer than two points draw nothing.
    const QList<NetAct_ActivitySample> zeros{{QDateTime(), 0, 0}, {QDateTime(), 0, 0}};
    EXPECT_EQ(sparklineScale(zeros), 1.0);
    // y grows downwards, so a value of 0 sits at the full height, 20. The points spread over the
    // whole width, from 0 to 100.
    EXPECT_EQ(sparklinePoints({0, 0}, 1, 100, 20), (QList<QPointF>{{0, 20}, {100, 20}}));
    EXPECT_TRUE(sparklinePoints({5}, 5, 100, 20).isEmpty());
    // The larger series sets the scale for both lines.
    EXPECT_EQ(sparklineScale({{QDateTime(), 8, 2}, {QDateTime(), 3, 4}}), 8.0);
}

TEST(BrowserCleanupModel, RawValuesTitlesAndEquality) {
    EXPECT_EQ(browserKindFromRaw(QStringLiteral("Google Chrome")), BrowserKind::chrome);
    EXPECT_EQ(browserKindFromRaw(QStringLiteral("Chrome")), std::nullopt);
    // Nodes for a browser or a data type reuse that kind's raw string as their id; a group node
    // such as byType has a string of its own.
    EXPECT_EQ(leftNodeId(LeftNode::browserEdge), rawValue(BrowserKind::edge));
    EXPECT_EQ(leftNodeId(LeftNode::typeCookies), rawValue(DataKind::cookies));
    EXPECT_EQ(leftNodeId(LeftNode::byType), QStringLiteral("Data Types"));
    CleanupTarget a;
    a.id = QUuid::createUuid();
    CleanupTarget b = a;
    EXPECT_EQ(a, b);
    // The two still share their id, so equality and hash must both take in the note and not go by
    // id alone.
    b.note = QStringLiteral("anders");
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}

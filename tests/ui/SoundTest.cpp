#include "ui/Sound.h"

#include "assets/sounds/Sounds.h"
#include "platform/Defaults.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <memory>
#include <vector>

using platform::Defaults;

namespace {

class RecordingPlayer final : public SoundPlayer {
public:
    explicit RecordingPlayer(QStringList known) : known_(std::move(known)) {}
    bool play(const QString& name, double volume) override {
        asked.push_back({name, volume});
        if (!known_.contains(name))
            return false;
        played.push_back(name);
        return true;
    }
    std::vector<std::pair<QString, double>> asked;
    QStringList played;

private:
    QStringList known_;
};

class SoundTest : public ::testing::Test {
protected:
    SoundTest() : roots_(tree_.root()), player_(assets::soundNames()) {
        Defaults::setGroupSuiteForTesting(&suite_);
        SoundPlayer::setCurrent(&player_);
    }
    ~SoundTest() override { SoundPlayer::setCurrent(nullptr); }

    tw::test::FixtureTree tree_;
    tw::test::ScopedRoots roots_;
    platform::MemoryDefaults suite_{QStringLiteral("group.com.quelvo.Tarnwick")};
    RecordingPlayer player_;
};

}  // namespace

TEST_F(SoundTest, EveryCuePlaysItsSoundAtNinetyPercent) {
    const std::vector<std::pair<SoundCue, QString>> table{
        {SoundCue::scanStarted, "Tink"},        {SoundCue::chime, "Glass"},
        {SoundCue::removalFinished, "Submarine"}, {SoundCue::tap, "Tink"},
        {SoundCue::vaultOperationEnded, "Tink"}, {SoundCue::vaultSucceeded, "Pop"},
        {static_cast<SoundCue>(9), "Tink"},
    };
    for (const auto& [cue, name] : table) {
        player_.asked.clear();
        playSound(cue);
        ASSERT_EQ(player_.asked.size(), 1u) << static_cast<int>(cue);
        EXPECT_EQ(player_.asked[0].first, name);
        EXPECT_DOUBLE_EQ(player_.asked[0].second, 0.9);
    }
}

TEST_F(SoundTest, TheSettingGatesEverySound) {
    struct Case {
        const char* label;
        QVariant registered;
        QVariant stored;
        bool sounds;
    };
    const std::vector<Case> cases{
        {"nothing registered or stored", {}, {}, true},
        {"registered default only", true, {}, true},
        {"stored false", true, false, false},
        {"stored true", true, true, true},
        {"registered false", false, {}, false},
        {"stored as the number 0", true, qint64(0), false},
    };
    for (const Case& c : cases) {
        platform::MemoryDefaults suite;
        if (c.registered.isValid())
            suite.registerDefaults({{QStringLiteral("settings.general.playSounds"), c.registered}});
        if (c.stored.isValid())
            suite.set(QStringLiteral("settings.general.playSounds"), c.stored);
        Defaults::setGroupSuiteForTesting(&suite);
        player_.asked.clear();
        for (int cue = 0; cue <= 5; ++cue)
            playSound(static_cast<SoundCue>(cue));
        EXPECT_EQ(player_.asked.size(), c.sounds ? 6u : 0u) << c.label;
    }
    Defaults::setGroupSuiteForTesting(&suite_);
}

TEST_F(SoundTest, AnUnknownSoundPlaysNothingAndRaisesNothing) {
    RecordingPlayer deaf({});
    SoundPlayer::setCurrent(&deaf);
    playSound(SoundCue::removalFinished);
    EXPECT_EQ(deaf.asked.size(), 1u);
    EXPECT_TRUE(deaf.played.isEmpty());
    // The real player answers false without touching any audio device.
    QtSoundPlayer real;
    EXPECT_FALSE(real.play(QStringLiteral("Basso"), 0.9));
    EXPECT_TRUE(assets::soundResource(QStringLiteral("Basso")).isEmpty());
}

TEST(BundledSounds, TheFourNamedSoundsAreEmbeddedAsWave) {
    for (const QString& name : {QStringLiteral("Tink"), QStringLiteral("Glass"), QStringLiteral("Submarine"),
                                QStringLiteral("Pop")}) {
        const QString resource = assets::soundResource(name);
        ASSERT_FALSE(resource.isEmpty()) << name.toStdString();
        QFile f(resource);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(12);
        EXPECT_TRUE(head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") << name.toStdString();
        EXPECT_GT(f.size(), 1000);
    }
}

// Qt's sound cache, destroyed as the process ends, deadlocks with its loading
// thread when a sound is still loading; the player holds the quit until the
// loads end. The window is a few milliseconds wide, so the process ends at
// many moments after its sounds start, eight at a time (without the guard
// about one run in three hundred hung).
TEST(SoundQuit, AProcessEndingWhileItsSoundsLoadStillEnds) {
    constexpr int runs = 200;
    constexpr int together = 8;
    for (int first = 0; first < runs; first += together) {
        std::vector<std::unique_ptr<QProcess>> batch;
        for (int i = first; i < first + together; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral(TW_SOUND_EXIT),
                     {QStringLiteral("held"), QString::number((i * 397) % 4000)});
            batch.push_back(std::move(p));
        }
        for (auto& p : batch) {
            ASSERT_TRUE(p->waitForFinished(60000)) << "a run hung after " << p->arguments().join(' ').toStdString();
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p->exitCode(), 0);
        }
    }
}

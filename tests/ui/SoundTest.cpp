#include "ui/Sound.h"
#include "ui/LibraryLogging.h"
#include "ui/MediaModule.h"

#include "assets/sounds/Sounds.h"
#include "platform/Defaults.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QProcess>

#include <memory>
#include <vector>

#include <cstdio>
#include <cstring>

#include <fcntl.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// The sound effects made so far (the application's children); counted by
// class name, as this program does not link Qt Multimedia.
int soundEffects() {
    int n = 0;
    for (const QObject* child : QCoreApplication::instance()->children())
        n += std::strcmp(child->metaObject()->className(), "QSoundEffect") == 0;
    return n;
}

bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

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

TEST_F(SoundTest, WithoutASoundServerNothingIsLoaded) {
    // Qt Multimedia asked to load an effect with no server to play to says so
    // on standard error: the player does not ask it.
    int asked = 0;
    QtSoundPlayer::setServerProbeForTesting([&] {
        ++asked;
        return false;
    });
    const int effectsBefore = soundEffects();
    QtSoundPlayer real;
    EXPECT_FALSE(real.play(QStringLiteral("Submarine"), 0.9));
    EXPECT_FALSE(real.play(QStringLiteral("Tink"), 0.9));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(soundEffects(), effectsBefore);
    QtSoundPlayer::setServerProbeForTesting({});
}

// Qt Multimedia and the audio libraries behind it come with the media
// module, on the first sound or media preview, not with the program.
TEST(MediaModule, QtMultimediaIsMappedOnlyOnceSomethingPlays) {
    if (mapped("libQt6Multimedia.so") && !tw::test::inNewProcess()) {
        // An earlier test here played something: watched in a new process.
        QByteArray output;
        EXPECT_EQ(tw::test::rerunInNewProcess(&output), 0) << output.constData();
        return;
    }
    EXPECT_FALSE(mapped("libQt6Multimedia.so"));
    EXPECT_FALSE(mapped("libtw_media.so"));
    // Nothing to play to: nothing is opened either.
    QtSoundPlayer::setServerProbeForTesting([] { return false; });
    EXPECT_FALSE(QtSoundPlayer().play(QStringLiteral("Tink"), 0.9));
    QtSoundPlayer::setServerProbeForTesting({});
    EXPECT_FALSE(mapped("libQt6Multimedia.so"));
    ASSERT_TRUE(ui::mediaModule());
    EXPECT_TRUE(mapped("libtw_media.so"));
    EXPECT_TRUE(mapped("libQt6Multimedia.so"));
}

TEST(SoundServer, FoundByItsSocketInTheRuntimeFolder) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR"), savedPulse = qgetenv("PULSE_SERVER");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qunsetenv("PULSE_SERVER");
    QDir(runtime.path()).mkpath(QStringLiteral("pulse"));
    // A regular file of the socket's name is no server.
    QFile fake(runtime.path() + QStringLiteral("/pipewire-0"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.close();
    const bool elsewhere = QFileInfo::exists(QStringLiteral("/run/user/%1/pulse/native").arg(::getuid())) ||
                           QFileInfo::exists(QStringLiteral("/run/user/%1/pipewire-0").arg(::getuid())) ||
                           QFileInfo::exists(QStringLiteral("/var/run/pulse/native"));
    if (!elsewhere)
        EXPECT_FALSE(soundServerPresent());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(runtime.path() + QStringLiteral("/pulse/native"));
    ASSERT_LT(socketPath.size(), qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(soundServerPresent());
    ::close(fd);
    qputenv("PULSE_SERVER", "tcp:localhost");
    EXPECT_TRUE(soundServerPresent());
    for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", saved}, std::pair{"PULSE_SERVER", savedPulse}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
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
// about one run in three hundred hung). Two hundred runs in all, a fifth of
// them in each test.
constexpr int kQuitRuns = 200;
constexpr int kQuitRunsTogether = 8;
constexpr int kQuitRunsEach = 40;

class SoundQuit : public ::testing::TestWithParam<int> {};

TEST_P(SoundQuit, AProcessEndingWhileItsSoundsLoadStillEnds) {
    const int from = GetParam();
    for (int first = from; first < from + kQuitRunsEach; first += kQuitRunsTogether) {
        std::vector<std::unique_ptr<QProcess>> batch;
        for (int i = first; i < first + kQuitRunsTogether; ++i) {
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

static_assert(kQuitRunsEach % kQuitRunsTogether == 0 && kQuitRuns % kQuitRunsEach == 0);
INSTANTIATE_TEST_SUITE_P(AtManyMoments, SoundQuit, ::testing::Range(0, kQuitRuns, kQuitRunsEach),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Runs" + std::to_string(info.param) + "To" +
                                    std::to_string(info.param + kQuitRunsEach - 1);
                         });

namespace {
QStringList& passedOn() {
    static QStringList lines;
    return lines;
}
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) { passedOn() << message; }
}  // namespace

TEST(LibraryMessages, LibraryNoticesLeaveStandardErrorOtherWarningsStay) {
    // The filter goes in once in a process: a repeated run watches it go in
    // a new one.
    static bool routedBefore = false;
    if (routedBefore && !tw::test::inNewProcess()) {
        QByteArray output;
        EXPECT_EQ(tw::test::rerunInNewProcess(&output), 0) << output.constData();
        return;
    }
    routedBefore = true;
    // Whatever handled messages before keeps handling every other one.
    const QtMessageHandler before = qInstallMessageHandler(recordMessage);
    ui::routeLibraryMessages();
    ui::routeLibraryMessages();  // a second call changes nothing
    qWarning("No audio device detected");
    qWarning() << "PulseAudio: Unable to connect: Connection refused";
    qWarning("Zugriff auf „Datei“ verweigert");
    // Pictures whose last chunk is damaged or missing: libpng's errors reach
    // neither the message stream nor standard error, and the reads still fail.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    ASSERT_TRUE(png.endsWith("IEND\xae\x42\x60\x82"));
    QByteArray badSum = png;
    badSum[badSum.size() - 1] = '\0';
    QTemporaryDir stderrDir;
    ASSERT_TRUE(stderrDir.isValid());
    const QByteArray stderrPath = QFile::encodeName(stderrDir.filePath(QStringLiteral("stderr")));
    std::fflush(stderr);
    const int savedStderr = ::dup(2);
    const int captured = ::open(stderrPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(captured, 0);
    ::dup2(captured, 2);
    QImage damaged;
    const bool badSumRead = damaged.loadFromData(badSum, "PNG");
    const bool shortRead = damaged.loadFromData(png.left(png.size() - 20), "PNG");
    std::fflush(stderr);
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    ::close(captured);
    EXPECT_FALSE(badSumRead);
    EXPECT_FALSE(shortRead);
    QFile said(QString::fromLocal8Bit(stderrPath));
    ASSERT_TRUE(said.open(QIODevice::ReadOnly));
    EXPECT_EQ(said.readAll(), QByteArray());
    qInfo("an ordinary line");
    EXPECT_EQ(passedOn(), (QStringList{QStringLiteral("Zugriff auf „Datei“ verweigert"),
                                        QStringLiteral("an ordinary line")}));
    qInstallMessageHandler(before);
}

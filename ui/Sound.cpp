#include "ui/Sound.h"

#include "assets/sounds/Sounds.h"
#include "platform/Defaults.h"
#include "platform/ProcessThreads.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QPointer>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

QString soundName(SoundCue cue) {
    switch (cue) {
    case SoundCue::chime:
        return QStringLiteral("Glass");
    case SoundCue::removalFinished:
        return QStringLiteral("Submarine");
    case SoundCue::vaultSucceeded:
        return QStringLiteral("Pop");
    default:
        return QStringLiteral("Tink");
    }
}

namespace {
std::atomic<SoundPlayer*> gPlayerOverride{nullptr};
}  // namespace

SoundPlayer& SoundPlayer::current() {
    if (SoundPlayer* p = gPlayerOverride.load())
        return *p;
    static QtSoundPlayer player;
    return player;
}

void SoundPlayer::setCurrent(SoundPlayer* player) { gPlayerOverride.store(player); }

void playSound(SoundCue cue) {
    platform::Defaults& defaults = platform::Defaults::group();
    const QVariant setting = defaults.object(QStringLiteral("settings.general.playSounds"));
    if (setting.isValid() && !defaults.boolForKey(QStringLiteral("settings.general.playSounds")))
        return;
    const QString name = soundName(cue);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Sound effects belong to the GUI thread.
    if (QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [name] { SoundPlayer::current().play(name, 0.9); }, Qt::QueuedConnection);
        return;
    }
    SoundPlayer::current().play(name, 0.9);
}

namespace {
// The sound cache's loading thread, by the name the system keeps for it. It
// ends on its own once no sound is loading.
constexpr char kSoundLoadingThread[] = "QSampleCache::LoadingThread";
// Set while the current application object's teardown holds for the loads.
std::atomic<bool> gQuitHeld{false};

// Whether a sound may still be loading: an effect (the player's are the
// application's children) has not learnt that its sound loaded, or the
// loading thread still runs. The thread alone is not enough: a thread just
// started has no name yet.
bool soundsLoading() {
    if (platform::processHasThreadNamed(kSoundLoadingThread))
        return true;
    if (QCoreApplication* app = QCoreApplication::instance())
        for (const QSoundEffect* effect : app->findChildren<QSoundEffect*>(Qt::FindDirectChildrenOnly))
            if (effect->status() == QSoundEffect::Loading)
                return true;
    return false;
}

void waitForLoadingSounds() {
    gQuitHeld.store(false);
    const QDeadlineTimer deadline(5000);
    while (soundsLoading() && !deadline.hasExpired()) {
        // An effect learns that its sound has loaded through a queued call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QThread::msleep(2);
    }
}
}  // namespace

void holdTheQuitForLoadingSounds() {
    if (!QCoreApplication::instance() || gQuitHeld.exchange(true))
        return;
    qAddPostRoutine(waitForLoadingSounds);
}

struct QtSoundPlayer::Effects {
    QHash<QString, QPointer<QSoundEffect>> byName;
};

QtSoundPlayer::QtSoundPlayer() : effects_(std::make_unique<Effects>()) {}

QtSoundPlayer::~QtSoundPlayer() {
    for (const QPointer<QSoundEffect>& e : std::as_const(effects_->byName))
        delete e.data();
}

bool soundServerPresent() {
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return true;
    QByteArrayList folders;
    if (const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        folders << runtime;
    folders << QByteArrayLiteral("/run/user/") + QByteArray::number(::getuid());
    for (const QByteArray& folder : folders) {
        for (const char* socket : {"/pulse/native", "/pipewire-0"}) {
            struct stat st {};
            if (::stat((folder + socket).constData(), &st) == 0 && S_ISSOCK(st.st_mode))
                return true;
        }
    }
    struct stat st {};
    return ::stat("/var/run/pulse/native", &st) == 0 && S_ISSOCK(st.st_mode);
}

namespace {
std::function<bool()>& serverProbe() {
    static std::function<bool()> probe;
    return probe;
}
}  // namespace

void QtSoundPlayer::setServerProbeForTesting(std::function<bool()> probe) { serverProbe() = std::move(probe); }

bool QtSoundPlayer::play(const QString& name, double volume) {
    const QString resource = assets::soundResource(name);
    if (resource.isEmpty())
        return false;
    if (!(serverProbe() ? serverProbe()() : soundServerPresent()))
        return false;
    QPointer<QSoundEffect>& effect = effects_->byName[name];
    if (!effect) {
        holdTheQuitForLoadingSounds();
        effect = new QSoundEffect(QCoreApplication::instance());
        effect->setSource(QUrl(QStringLiteral("qrc") + resource));
    }
    effect->setVolume(static_cast<float>(volume));
    effect->play();
    return true;
}

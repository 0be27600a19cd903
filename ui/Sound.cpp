/*
 * Plays short sound effects by cue, unless the setting turns them off. A cue becomes a sound name,
 * the call moves to the GUI thread if needed, and the current player gets it. The built-in player
 * gives up quietly when the sound, a sound server or the media module is absent.
 */
#include "ui/Sound.h"

#include "assets/sounds/Sounds.h"
#include "platform/Defaults.h"
#include "ui/MediaModule.h"

#include <QCoreApplication>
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

// Keeps the bare pointer without owning it, so the player must outlive its use; null brings the
// built-in one back.
void SoundPlayer::setCurrent(SoundPlayer* player) { gPlayerOverride.store(player); }

void playSound(SoundCue cue) {
    platform::Defaults& defaults = platform::Defaults::group();
    const QVariant setting = defaults.object(QStringLiteral("settings.general.playSounds"));
    // A setting never stored counts as on; only a stored false silences.
    if (setting.isValid() && !defaults.boolForKey(QStringLiteral("settings.general.playSounds")))
        return;
    const QString name = soundName(cue);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Sound effects belong to the GUI thread.
    if (QThread::currentThread() != app->thread()) {
        // The name is copied because the call runs later; the player is looked up only then.
        QMetaObject::invokeMethod(app, [name] { SoundPlayer::current().play(name, 0.9); }, Qt::QueuedConnection);
        return;
    }
    SoundPlayer::current().play(name, 0.9);
}

bool soundServerPresent() {
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return true;
    QByteArrayList folders;
    if (const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        folders << runtime;
    // For user id 1000 the first path tried here is /run/user/1000/pulse/native.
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
    // An empty probe means the real check is used.
    if (!(serverProbe() ? serverProbe()() : soundServerPresent()))
        return false;
    ui::MediaModule* media = ui::mediaModule();
    if (!media)
        return false;
    media->playSound(name, QUrl(QStringLiteral("qrc") + resource), volume);
    // True means the sound was handed over, not that it was heard.
    return true;
}

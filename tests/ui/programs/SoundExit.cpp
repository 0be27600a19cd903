// Plays every bundled sound and ends while they may still load, as an app
// quit right after a cue does: SoundExit held|bare DELAY_MICROSECONDS.
// "held" plays through the app's sound player; "bare" makes the effects
// itself, without the player's quit guard (it shows the hang the guard
// prevents).
#include "assets/sounds/Sounds.h"
#include "ui/Sound.h"

#include <QGuiApplication>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    QGuiApplication app(argc, argv);
    const bool held = std::strcmp(argv[1], "held") == 0;
    // The loads race the quit whether or not a sound server listens.
    QtSoundPlayer::setServerProbeForTesting([] { return true; });
    for (const QString& name : assets::soundNames()) {
        if (held) {
            SoundPlayer::current().play(name, 0.0);
        } else {
            auto* effect = new QSoundEffect(&app);
            effect->setSource(QUrl(QStringLiteral("qrc") + assets::soundResource(name)));
        }
    }
    QThread::usleep(std::strtoul(argv[2], nullptr, 10));
    return 0;
}

// Qt Multimedia behind ui::MediaModule: built as libtw_media.so and opened on
// the first sound or media preview.
#include "ui/MediaModule.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QPointer>
#include <QSoundEffect>
#include <QThread>
#include <QVideoWidget>

#include <atomic>

namespace {

TwProcessHasThreadNamed gThreadNamed = nullptr;

// ---- the quit held for loading sounds ----------------------------------------
// Qt Multimedia loads sounds on a thread of its own, and its sound cache,
// destroyed as the process ends, waits for that thread while holding a lock
// the thread takes when a load finishes: a process ending while a sound
// loads would never end. So the application object's teardown waits (up to
// five seconds) for sounds still loading.

// The sound cache's loading thread, by the name the system keeps for it. It
// ends on its own once no sound is loading.
constexpr char kSoundLoadingThread[] = "QSampleCache::LoadingThread";
// Set while the current application object's teardown holds for the loads.
std::atomic<bool> gQuitHeld{false};

// Whether a sound may still be loading: an effect (the module's are the
// application's children) has not learnt that its sound loaded, or the
// loading thread still runs. The thread alone is not enough: a thread just
// started has no name yet.
bool soundsLoading() {
    if (gThreadNamed && gThreadNamed(kSoundLoadingThread))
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

void holdTheQuitForLoadingSounds() {
    if (!QCoreApplication::instance() || gQuitHeld.exchange(true))
        return;
    qAddPostRoutine(waitForLoadingSounds);
}

// ---- playback ------------------------------------------------------------------

class QtPlayback final : public ui::MediaPlayback {
public:
    QtPlayback(const QString& localFile, QWidget* videoParent) {
        player_.setAudioOutput(&output_);
        if (videoParent) {
            video_ = new QVideoWidget(videoParent);
            player_.setVideoOutput(video_);
        }
        auto changed = [this] {
            if (onChange)
                onChange();
        };
        QObject::connect(&player_, &QMediaPlayer::playbackStateChanged, &player_, changed);
        QObject::connect(&player_, &QMediaPlayer::durationChanged, &player_, changed);
        QObject::connect(&player_, &QMediaPlayer::positionChanged, &player_, changed);
        // Only ever the local file itself.
        player_.setSource(QUrl::fromLocalFile(localFile));
    }
    ~QtPlayback() override {
        player_.stop();
        player_.setVideoOutput(nullptr);
    }
    QtPlayback(const QtPlayback&) = delete;
    QtPlayback& operator=(const QtPlayback&) = delete;

    void play() override { player_.play(); }
    void pause() override { player_.pause(); }
    void stop() override { player_.stop(); }
    void setPosition(qint64 ms) override { player_.setPosition(ms); }
    bool playing() const override { return player_.playbackState() == QMediaPlayer::PlayingState; }
    qint64 duration() const override { return player_.duration(); }
    qint64 position() const override { return player_.position(); }
    QUrl source() const override { return player_.source(); }
    QWidget* video() const override { return video_; }

private:
    QAudioOutput output_;
    QMediaPlayer player_;
    QPointer<QVideoWidget> video_;  // its parent's child
};

// ---- the module ----------------------------------------------------------------

class QtMediaModule final : public ui::MediaModule {
public:
    bool canDecode() override {
        static const bool decodes = !QMediaFormat().supportedFileFormats(QMediaFormat::Decode).isEmpty();
        return decodes;
    }

    std::unique_ptr<ui::MediaPlayback> playback(const QString& localFile, QWidget* videoParent) override {
        return std::make_unique<QtPlayback>(localFile, videoParent);
    }

    void playSound(const QString& name, const QUrl& source, double volume) override {
        QPointer<QSoundEffect>& effect = effects_[name];
        if (!effect) {
            holdTheQuitForLoadingSounds();
            effect = new QSoundEffect(QCoreApplication::instance());
            effect->setSource(source);
        }
        effect->setVolume(static_cast<float>(volume));
        effect->play();
    }

private:
    QHash<QString, QPointer<QSoundEffect>> effects_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) ui::MediaModule* tw_media_module(TwProcessHasThreadNamed threadNamed) {
    gThreadNamed = threadNamed;
    static QtMediaModule module;
    return &module;
}

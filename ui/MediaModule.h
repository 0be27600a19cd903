#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <functional>
#include <memory>

class QWidget;

namespace ui {

// One local file played in a preview: audio, or video into its widget.
class MediaPlayback {
public:
    virtual ~MediaPlayback() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 ms) = 0;
    virtual bool playing() const = 0;
    virtual qint64 duration() const = 0;
    virtual qint64 position() const = 0;
    virtual QUrl source() const = 0;
    // The picture of a video (a child of the parent given); null for audio.
    virtual QWidget* video() const = 0;
    // Called on the GUI thread when the state, duration or position moves.
    std::function<void()> onChange;
};

// What plays sounds and media: Qt Multimedia, in a module of its own
// (libtw_media.so) opened on the first sound or the first media preview, so
// neither app maps it and the audio libraries behind it at start.
class MediaModule {
public:
    virtual ~MediaModule() = default;
    // Whether any media format can be decoded (the back end has plug-ins).
    virtual bool canDecode() = 0;
    // Playback of a local file, not started; video is shown in a child of
    // videoParent, audio only when it is null.
    virtual std::unique_ptr<MediaPlayback> playback(const QString& localFile, QWidget* videoParent) = 0;
    // Plays the sound at `source` (one effect per name, made on first use)
    // at volume 0..1. GUI thread.
    virtual void playSound(const QString& name, const QUrl& source, double volume) = 0;
};

// The module, opened on the first call (GUI thread); null, said once on the
// console, when it cannot be, and then nothing plays.
MediaModule* mediaModule();

}  // namespace ui

// The module's entry point; it calls back for what the process already has.
extern "C" {
using TwProcessHasThreadNamed = bool (*)(const char* name);
using TwMediaModuleEntry = ui::MediaModule* (*)(TwProcessHasThreadNamed threadNamed);
}

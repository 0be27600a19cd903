#pragma once

#include <QString>

#include <functional>

// The completion sound cues, numbered as callers pass them.
enum class SoundCue : int {
    scanStarted = 0,        // "Tink": a module's scan or list starts
    chime = 1,              // "Glass"
    removalFinished = 2,    // "Submarine": a removal has finished
    tap = 3,                // "Tink"
    vaultOperationEnded = 4,// "Tink"
    vaultSucceeded = 5,     // "Pop"
};

// The sound name of a cue: 1 "Glass", 2 "Submarine", 5 "Pop", any other "Tink".
QString soundName(SoundCue cue);

// Plays the cue's sound at volume 0.9 unless "settings.general.playSounds"
// reads false (stored or registered; no value at all counts as on). Returns
// at once; a sound that is missing or does not start is not reported.
void playSound(SoundCue cue);

// What plays a named sound. The real player plays the bundled sounds
// through the media module (ui/MediaModule.h); tests put a recording one in
// its place.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // False when no sound has that name (nothing plays).
    virtual bool play(const QString& name, double volume) = 0;

    // The player playSound uses; setCurrent(nullptr) restores the real one.
    static SoundPlayer& current();
    static void setCurrent(SoundPlayer* player);
};

// Whether the session has a sound server to play to: PULSE_SERVER names one,
// or a PulseAudio or PipeWire socket sits in the runtime folder. Qt
// Multimedia plays through that server alone, and without one it complains
// on standard error for every effect it makes.
bool soundServerPresent();

// Plays the bundled sounds through the media module, which makes one effect
// per name on first use (and holds the process's end while one loads), and
// only while a sound server is there (asked at each play: a stat or two):
// without one neither the module nor a sound is loaded and play answers
// false.
class QtSoundPlayer final : public SoundPlayer {
public:
    // Replaces soundServerPresent for every player (a test's program plays
    // where no sound server runs); an empty function restores it.
    static void setServerProbeForTesting(std::function<bool()> probe);
    bool play(const QString& name, double volume) override;
};

#pragma once

#include <QtGlobal>

// What the main window asks of the shared system sampler: which metric
// groups it samples, how much memory detail, and how often. The sampler of
// the system overview implements it; until it is installed a stand-in keeps
// the values and samples nothing.
class PollingControl {
public:
    // Bits of options(): each sampling round samples the groups whose bit is set.
    enum Option : int { processor = 1, network = 2, disk = 4, battery = 8, memory = 16 };
    enum class MemoryMode { off, light, full };
    enum class Activity { suspended, background, realtime };

    virtual ~PollingControl() = default;

    virtual int options() const = 0;
    // Takes effect at once (GUI thread).
    virtual void setOptions(int options) = 0;
    // Take effect on a later turn of the GUI thread, in the order asked.
    virtual void setMemoryModeOnMain(MemoryMode mode) = 0;
    virtual void setActivityOnMain(Activity activity) = 0;
    // Whether anything that shows the readings is on screen (GUI thread,
    // takes effect at once). While nothing is, the sampler does not tick,
    // whatever its activity; the activity holds and applies again once a
    // reader is shown.
    virtual void setReadersShown(bool shown) = 0;

    // The process-wide sampler; setShared(nullptr) puts the stand-in back.
    static PollingControl& shared();
    static void setShared(PollingControl* control);
};

// Keeps what it is told; samples nothing.
class PollingControlStandIn final : public PollingControl {
public:
    int options() const override { return options_; }
    void setOptions(int options) override { options_ = options; }
    void setMemoryModeOnMain(MemoryMode mode) override { memoryMode_ = mode; }
    void setActivityOnMain(Activity activity) override { activity_ = activity; }
    void setReadersShown(bool shown) override { readersShown_ = shown; }
    MemoryMode memoryMode() const { return memoryMode_; }
    Activity activity() const { return activity_; }
    bool readersShown() const { return readersShown_; }

private:
    int options_ = processor | network | disk | battery;
    MemoryMode memoryMode_ = MemoryMode::off;
    Activity activity_ = Activity::background;
    bool readersShown_ = true;
};

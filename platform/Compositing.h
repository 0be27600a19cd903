#pragma once

#include <QObject>

#include <functional>
#include <optional>

class QTimer;

namespace platform {

// Whether the window system shows translucent top-level windows. On X11 that
// takes a compositing manager, known by its owning the _NET_WM_CM_S<screen>
// selection; it can start or stop at any time, so the answer is asked again
// every few seconds while someone listens, and changed() reports a change.
// Other window systems (Wayland, offscreen) always composite. GUI thread only.
class Compositing final : public QObject {
    Q_OBJECT
public:
    static Compositing& shared();

    bool translucentWindows() const { return translucent_; }
    // Asks the window system now; emits changed() when the answer differs.
    void recheck();
    // Keeps asking while at least one listener holds a claim.
    void addListener();
    void removeListener();

    // Replaces the question to the window system (tests); null restores it.
    void setProbeForTesting(std::function<bool()> probe);

signals:
    void changed(bool translucentWindows);

private:
    Compositing();
    bool probe() const;

    std::function<bool()> testProbe_;
    QTimer* timer_;
    int listeners_ = 0;
    bool translucent_ = true;
};

// The X11 question itself: does anyone own _NET_WM_CM_S<screen>? Null when
// the application does not run on X11.
std::optional<bool> x11CompositorRunning();

}  // namespace platform

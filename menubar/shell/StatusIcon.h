#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>
#include <memory>

#include "platform/MainThread.h"

// The status item's button: where the panel hangs from and the image it
// shows. The image is a template (only its alpha counts); the button tints
// it for the panel it sits on.
class StatusItemButton : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~StatusItemButton() override = default;

    virtual void setImage(const QImage& templateImage) = 0;
    virtual QImage image() const = 0;
    // The button's rectangle in global Qt coordinates; empty when the
    // window system does not tell.
    virtual QRect anchorRect() const = 0;
};

// The application's own status-icon artwork, by name: "MenubarIcon" and the
// six roll frames "clip_roll_0" ... "clip_roll_5". A null image for a name
// it does not know.
class StatusIconArtwork final {
public:
    static constexpr int templateSide = 64;
    static QImage image(const QString& name);

    // The template drawn in the panel's text colour `ink` on a rounded plate
    // of the panel's `background`, at the sizes trays ask for: the symbol
    // brings its own contrast, so it stays visible on a tray of any colour.
    static QIcon tinted(const QImage& templateImage, const QColor& ink, const QColor& background);
    static QList<int> traySizes() { return {16, 22, 24, 32, 48, 64}; }
};

using ImageLookup = std::function<QImage(const QString& name)>;

// Plays the frames on the button on the clock's timer, then puts the resting
// image back. One run at a time; a request during a run changes nothing.
class StatusIconRollAnimator final : public QObject {
    Q_OBJECT
public:
    static constexpr double minimumDuration = 0.12;

    StatusIconRollAnimator(StatusItemButton* button, const QString& restingName, const QStringList& frameNames,
                           const ImageLookup& lookup, QObject* parent = nullptr);
    ~StatusIconRollAnimator() override;
    StatusIconRollAnimator(const StatusIconRollAnimator&) = delete;
    StatusIconRollAnimator& operator=(const StatusIconRollAnimator&) = delete;

    void animate(double durationSeconds);
    // Plays on another button from now on, which shows the resting image
    // at once (a run under way goes on there).
    void setButton(StatusItemButton* button);
    bool isAnimating() const { return isAnimating_; }
    int frameCount() const { return int(frames_.size()); }
    const QImage& baseImage() const { return baseImage_; }
    const QList<QImage>& frames() const { return frames_; }
    double frameInterval() const { return interval_; }

private:
    void scheduleTick();
    void advanceFrame();
    void stopTimer();

    QPointer<StatusItemButton> button_;
    QImage baseImage_;
    QList<QImage> frames_;
    platform::Cancellable timer_;
    double interval_ = 0;
    int idx_ = 0;
    bool isAnimating_ = false;
};

// The one owner of the status icon's animation. Attaching binds it to the
// first button it is given; later attaches change nothing.
class StatusBarIconController final : public QObject {
    Q_OBJECT
public:
    static constexpr double captureRollDuration = 0.35;
    static StatusBarIconController& shared();

    explicit StatusBarIconController(QObject* parent = nullptr);

    void attach(StatusItemButton* button, const ImageLookup& lookup = &StatusIconArtwork::image);
    // The icon moves to another button: the tray's, once a tray host came up
    // after the headless item was made.
    void moveTo(StatusItemButton* button);
    StatusIconRollAnimator* rollAnimator() const { return rollAnimator_.get(); }
    // What a capture asks for; dropped before the controller is attached.
    void rollForCapture();

    static QStringList frameNames();

private:
    std::unique_ptr<StatusIconRollAnimator> rollAnimator_;
};

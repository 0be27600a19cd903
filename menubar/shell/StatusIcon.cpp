/*
 * Draws the status icon's artwork and plays its roll on a button. The animator looks its images up
 * by name once, when it is built, and keeps them; each timer tick then puts one frame on the
 * button and schedules the next, and the last tick restores the resting image. The shared
 * controller holds one animator, so attach or moveTo has to run before rollForCapture has any
 * effect. Tinting stands apart: the animator hands out bare templates, and colour comes in only
 * through tinted.
 */
#include "menubar/shell/StatusIcon.h"

#include "assets/icons/Icons.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

const QString kResting = QStringLiteral("MenubarIcon");
const QString kFramePrefix = QStringLiteral("clip_roll_");
constexpr int kFrameCount = 6;

QImage glyph() {
    const int side = StatusIconArtwork::templateSide;
    QImage image = tw::icons::symbolPixmap(kResting, QSize(side, side), QColor(Qt::black))
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The pixmap may come back in another pixel size; rollFrame draws it unscaled and turns it
    // about the middle of templateSide, so the size has to match here.
    return image.size() == QSize(side, side) ? image : image.scaled(side, side);
}

// One frame of the roll: the glyph turned about its centre and squeezed
// across as it turns, so the six frames read as one roll forwards.
QImage rollFrame(int index) {
    const int side = StatusIconArtwork::templateSide;
    const QImage base = glyph();
    QImage frame(side, side, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    // The frames stand at 30, 90, 150, 210, 270 and 330 degrees, so none of them repeats the
    // upright resting glyph.
    const double angle = 60.0 * index + 30.0;
    // The width factor stays between 0.55 and 1: about 0.94 at 30 degrees and 0.55 at 90.
    const double squeeze = 0.55 + 0.45 * std::abs(std::cos(angle * M_PI / 180.0));
    // The painter applies these to the glyph in reverse: its centre goes to the origin, it is
    // squeezed along its own width, turned, and moved back to the middle.
    p.translate(side / 2.0, side / 2.0);
    p.rotate(angle);
    p.scale(squeeze, 1.0);
    p.translate(-side / 2.0, -side / 2.0);
    p.drawImage(0, 0, base);
    return frame;
}

// Null stays null, which is how the animator tells a missing image from a blank one.
QImage asTemplate(const QImage& image) {
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A template counts by its alpha only: the glyph in one colour.
QImage painted(const QImage& templateImage, int side, const QColor& color) {
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (templateImage.isNull())
        return out;
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, side, side), templateImage);
    // SourceIn swaps the drawn colours for the ink, scaled by the alpha already there, so soft
    // edges stay soft.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

}  // namespace

QImage StatusIconArtwork::image(const QString& name) {
    if (name == kResting)
        return glyph();
    if (name.startsWith(kFramePrefix)) {
        bool ok = false;
        const int index = name.mid(kFramePrefix.size()).toInt(&ok);
        // Comparing with the rebuilt name turns away other spellings of a valid index, such as
        // "clip_roll_03".
        if (ok && index >= 0 && index < kFrameCount && name == kFramePrefix + QString::number(index))
            return rollFrame(index);
    }
    return {};
}

QIcon StatusIconArtwork::tinted(const QImage& templateImage, const QColor& ink, const QColor& background) {
    QIcon icon;
    for (int side : traySizes()) {
        QPixmap pm(side, side);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor plate = background;
        // The plate is made opaque even for a translucent background, so the tray's colour cannot
        // show through it.
        plate.setAlpha(255);
        p.setBrush(plate);
        const double radius = side * 0.22;
        p.drawRoundedRect(QRectF(0, 0, side, side), radius, radius);
        // The glyph inset so the plate shows around it.
        const int inset = std::max(1, int(std::lround(side * 0.14)));
        // At side 16 the inset is 2 and the glyph 12 pixels wide; at side 64 they are 9 and 46.
        const int inner = side - 2 * inset;
        p.drawImage(QPoint(inset, inset), painted(templateImage, inner, ink));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

StatusIconRollAnimator::StatusIconRollAnimator(StatusItemButton* button, const QString& restingName,
                                               const QStringList& frameNames, const ImageLookup& lookup,
                                               QObject* parent)
    : QObject(parent), button_(button) {
    baseImage_ = asTemplate(lookup(restingName));
    if (baseImage_.isNull()) {
        // An empty template: the button shows nothing rather than a stale image.
        baseImage_ = QImage(StatusIconArtwork::templateSide, StatusIconArtwork::templateSide,
                            QImage::Format_ARGB32_Premultiplied);
        baseImage_.fill(Qt::transparent);
    }
    // Names without an image are skipped, so there may be fewer frames than names; with none left,
    // animate does nothing.
    for (const QString& name : frameNames) {
        const QImage frame = asTemplate(lookup(name));
        if (!frame.isNull())
            frames_ << frame;
    }
    if (button_)
        button_->setImage(baseImage_);
}

StatusIconRollAnimator::~StatusIconRollAnimator() { timer_.cancel(); }

void StatusIconRollAnimator::setButton(StatusItemButton* button) {
    button_ = button;
    if (button_ && !isAnimating_)
        button_->setImage(baseImage_);
}

void StatusIconRollAnimator::animate(double durationSeconds) {
    if (isAnimating_ || frames_.isEmpty())
        return;
    isAnimating_ = true;
    idx_ = 0;
    const double duration = std::max(durationSeconds, minimumDuration);
    // Six frames over 0.35 seconds give about 0.058 seconds each; a shorter request is raised to
    // 0.12, or 0.02 each. The check for empty frames above keeps this from dividing by zero.
    interval_ = 1.0 / (frames_.size() / duration);
    stopTimer();
    // The first frame appears one interval from now, not at once.
    scheduleTick();
}

void StatusIconRollAnimator::scheduleTick() {
    timer_ = platform::MainThread::after(interval_, this, [this] { advanceFrame(); });
}

void StatusIconRollAnimator::stopTimer() {
    timer_.cancel();
    timer_ = {};
}

void StatusIconRollAnimator::advanceFrame() {
    // The button can be destroyed during a run. Clearing the flag lets a new run start once
    // setButton has supplied another.
    if (!button_) {
        stopTimer();
        isAnimating_ = false;
        return;
    }
    if (idx_ < frames_.size()) {
        button_->setImage(frames_[idx_]);
        ++idx_;
        scheduleTick();
        return;
    }
    stopTimer();
    button_->setImage(baseImage_);
    isAnimating_ = false;
}

StatusBarIconController& StatusBarIconController::shared() {
    // Never deleted, so no destructor runs for it while the process tears down its statics.
    static StatusBarIconController* controller = new StatusBarIconController;
    return *controller;
}

StatusBarIconController::StatusBarIconController(QObject* parent) : QObject(parent) {}

QStringList StatusBarIconController::frameNames() {
    QStringList names;
    for (int i = 0; i < kFrameCount; ++i)
        names << kFramePrefix + QString::number(i);
    return names;
}

void StatusBarIconController::attach(StatusItemButton* button, const ImageLookup& lookup) {
    if (rollAnimator_)
        return;
    rollAnimator_ = std::make_unique<StatusIconRollAnimator>(button, kResting, frameNames(), lookup);
}

void StatusBarIconController::moveTo(StatusItemButton* button) {
    if (rollAnimator_)
        rollAnimator_->setButton(button);
    else
        attach(button);
}

void StatusBarIconController::rollForCapture() {
    if (rollAnimator_)
        rollAnimator_->animate(captureRollDuration);
}

#include "menubar/shell/ClipboardCardRecorder.h"

#include "features/clipboard/ClipboardHistoryPopover.h"
#include "features/clipboard/ClipboardHistoryStore.h"
#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/ClipboardRetention.h"

RecorderClipboardSource::RecorderClipboardSource(clipboard::ClipboardRecorder& recorder,
                                                 clipboard::Pasteboard& pasteboard, QObject* parent)
    : ClipboardCardSource(parent), recorder_(recorder), pasteboard_(pasteboard) {
    using clipboard::ClipboardRecorder;
    connect(&recorder_, &ClipboardRecorder::recordingChanged, this, &ClipboardCardSource::changed);
    connect(&recorder_, &ClipboardRecorder::currentChanged, this, &ClipboardCardSource::changed);
    // Made with the source at launch, so it follows captures and the other
    // application's changes from the start, not from the first opening. Its
    // list, read off the GUI thread, gives the count.
    store_ = std::make_unique<ClipboardHistoryStore>(pasteboard_, &recorder_);
    connect(store_.get(), &ClipboardHistoryStore::loaded, this, [this] {
        recount();
        emit changed();
    });
    recount();
}

RecorderClipboardSource::~RecorderClipboardSource() = default;

void RecorderClipboardSource::recount() { entryCount_ = store_ ? int(store_->allMetas().size()) : 0; }

bool RecorderClipboardSource::isRecording() const { return recorder_.isRecording(); }

QString RecorderClipboardSource::retentionTitle() const { return clipboard::retentionTitle(recorder_.retention()); }

ClipboardCardSource::Kind RecorderClipboardSource::currentKind() const {
    switch (recorder_.currentKind()) {
    case clipboard::ClipboardKind::text:
        return Kind::text;
    case clipboard::ClipboardKind::image:
        return Kind::image;
    case clipboard::ClipboardKind::files:
        return Kind::files;
    case clipboard::ClipboardKind::rich:
        return Kind::rich;
    case clipboard::ClipboardKind::empty:
        break;
    }
    return Kind::empty;
}

QString RecorderClipboardSource::currentTitle() const { return recorder_.currentTitle(); }
QString RecorderClipboardSource::currentDetail() const { return recorder_.currentDetail(); }
QImage RecorderClipboardSource::currentImage() const { return recorder_.currentImage().value_or(QImage()); }

void RecorderClipboardSource::enableRecording(const QString& title) {
    if (const auto option = clipboard::retentionFromTitle(title))
        recorder_.enableRecording(*option);
}

void RecorderClipboardSource::setRecording(bool on) { recorder_.setRecording(on); }

QWidget* RecorderClipboardSource::makeHistoryView(std::function<void()> onClose, QWidget* parent) {
    // The browser spans the screen; the card's frame adds its own 14 points
    // on each side, so the screen margin is doubled to keep the whole on screen.
    auto* view = new ClipboardHistoryPopover(*store_, std::move(onClose), 28);
    view->setParent(parent);
    return view;
}

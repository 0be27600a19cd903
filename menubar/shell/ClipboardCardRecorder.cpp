#include "menubar/shell/ClipboardCardRecorder.h"

#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/ClipboardRetention.h"

#include <QListWidget>

RecorderClipboardSource::RecorderClipboardSource(clipboard::ClipboardRecorder& recorder, QObject* parent)
    : ClipboardCardSource(parent), recorder_(recorder) {
    using clipboard::ClipboardRecorder;
    connect(&recorder_, &ClipboardRecorder::recordingChanged, this, &ClipboardCardSource::changed);
    connect(&recorder_, &ClipboardRecorder::currentChanged, this, &ClipboardCardSource::changed);
    connect(&recorder_, &ClipboardRecorder::historyChanged, this, [this] {
        recount();
        emit changed();
    });
    recount();
}

void RecorderClipboardSource::recount() { entryCount_ = int(recorder_.disk().loadIndex().size()); }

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

QWidget* RecorderClipboardSource::makeHistoryView(std::function<void()>, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("clipboardHistoryList"));
    list->setMinimumSize(300, 300);
    int shown = 0;
    for (const auto& meta : recorder_.disk().loadIndex()) {
        if (++shown > 50)
            break;
        QString text = meta.plainTextPreview.value_or(meta.fileNamePreview.value_or(QString()));
        if (text.isEmpty())
            text = meta.hasImage ? QStringLiteral("Image") : QStringLiteral("Rich Content");
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        list->addItem(text.left(200));
    }
    if (list->count() == 0)
        list->addItem(QStringLiteral("No clipboard history yet."));
    return list;
}

#pragma once

#include "menubar/shell/ClipboardCard.h"

// The clipboard card's store until the recorder runs in this process: keeps
// the recording switch and the retention choice in the app-group suite and
// shows the waiting texts while the switch is on. It reads nothing from the
// clipboard, so nothing secret can reach the card through it.
class SwitchOnlyClipboardSource final : public ClipboardCardSource {
    Q_OBJECT
public:
    explicit SwitchOnlyClipboardSource(QObject* parent = nullptr);

    bool isRecording() const override;
    QString retentionTitle() const override;
    Kind currentKind() const override { return Kind::empty; }
    QString currentTitle() const override;
    QString currentDetail() const override;
    QImage currentImage() const override { return {}; }
    int entryCount() const override { return 0; }
    void enableRecording(const QString& retentionTitle) override;
    void setRecording(bool on) override;
    QWidget* makeHistoryView(std::function<void()> onClose, QWidget* parent) override;
};

#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

// What the shell uses of the update channel, until update checking lands:
// the time of the last check, the newer version it knows of (none), and the
// checks themselves, which find nothing.
class UpdateCenterStandIn final : public QObject {
    Q_OBJECT
public:
    static UpdateCenterStandIn& shared();

    std::optional<QDateTime> lastCheckedAt() const { return lastCheckedAt_; }
    std::optional<QString> remoteNewerVersion() const { return remoteNewerVersion_; }
    void setRemoteNewerVersion(std::optional<QString> version);

    void backgroundCheckIfEnabled() {}
    void refreshRemoteHint() {}
    // The check the person starts: stamps the time, then asks the driver.
    void checkForUpdates();

signals:
    void remoteNewerVersionChanged();
    void checked();

private:
    std::optional<QDateTime> lastCheckedAt_;
    std::optional<QString> remoteNewerVersion_;
};

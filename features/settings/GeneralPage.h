#pragma once

#include "features/settings/SettingsServices.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace settings {

class SettingsSwitch;

// The access row: why reading protected places helps, what the one access
// probe of the platform found, and the way to the desktop's privacy settings
// where it has them. Where the system has no access grant, the row speaks of
// reading the home folder instead. Each refresh runs the probe on a worker;
// its result comes back through this row, so a row that is gone by then (the
// person switched tabs) is never touched.
class FullDiskAccessRow final : public QWidget {
    Q_OBJECT
public:
    enum class Status { checking, enabled, disabled };
    static QString title();
    static QString headline(Status status);
    static QString detail(Status status);

    explicit FullDiskAccessRow(QWidget* parent = nullptr);
    // Tests replace the probe (it still runs on a worker).
    static void setProbeForTesting(std::function<bool()> probe);

    Status status() const { return status_; }
    bool isChecking() const { return checking_; }
    void refresh();

private:
    void showStatus();
    Status status_ = Status::checking;
    bool checking_ = false;
    QStringList unreadable_;  // folders of the home's top that cannot be read
    QLabel* headline_;
    QLabel* detail_;
    QPushButton* open_;
    QPushButton* refresh_;
};

// "Updates" row over the application's update channel.
class UpdatesRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr double checkingSeconds = 0.6;
    UpdatesRow(UpdateChannel* updates, QWidget* parent = nullptr);
    bool isChecking() const { return isChecking_; }
    QString lastCheckedText() const;
    void checkForUpdates();

private:
    void showState();
    QPointer<UpdateChannel> updates_;
    bool isChecking_ = false;
    SettingsSwitch* autoCheck_;
    SettingsSwitch* autoInstall_ = nullptr;  // only where something installs updates
    QLabel* lastChecked_;
    QLabel* newer_;
    QPushButton* check_;
};

// The General tab: sounds and the leftovers option, updates, and Full Disk
// Access.
class GeneralPage final : public QWidget {
    Q_OBJECT
public:
    static inline const QString playSoundsKey = QStringLiteral("settings.general.playSounds");
    static inline const QString showLeftoversKey = QStringLiteral("settings.general.showLeftoversAfterUninstall");
    explicit GeneralPage(const SettingsServices& services, QWidget* parent = nullptr);
};

}  // namespace settings

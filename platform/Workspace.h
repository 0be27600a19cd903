#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {

// One running copy of an application: the bus connection that owns or waits
// for the D-Bus name of its bundle identifier, and its process.
struct RunningApplication {
    QString bundleIdentifier;
    QString busName;  // unique connection name (":1.42")
    qint64 processIdentifier = 0;
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// How this process stands after registering under its bundle identifier.
enum class ApplicationRegistration {
    Primary,    // owns the name: the instance that stays
    Secondary,  // another process owns it; this one waits in the queue
    NoBus,      // no session bus: run as the only instance
};

// Opening, revealing, finding, activating and launching applications.
class Workspace {
public:
    virtual ~Workspace() = default;

    static Workspace& shared();
    // Tests: replace the shared workspace (nullptr restores the real one).
    static void setSharedForTesting(Workspace* workspace);

    // Opens a URL with the person's default handler. False when it could not.
    virtual bool openURL(const QUrl& url) = 0;

    // Shows the item selected in the file manager; when no file manager
    // answers or one refuses, opens the folder that holds it (a slow answer
    // opens nothing more). The item itself is never opened.
    virtual void revealInFileManager(const QString& path) = 0;

    // Every running copy of the application with this bundle identifier,
    // the owner of its name first. This process is included when it runs
    // under that identifier.
    virtual QList<RunningApplication> runningApplications(const QString& bundleIdentifier) = 0;

    // Asks that copy to raise and activate its window. Waits for the call to
    // be taken (at most a few seconds); whether it worked is not reported.
    virtual void activate(const RunningApplication& application) = 0;

    // Starts the application with this bundle identifier, detached. False
    // when it is not installed or could not start.
    virtual bool launchApplication(const QString& bundleIdentifier) = 0;

    // Where the application with this bundle identifier is installed; empty
    // when it is not.
    virtual QString applicationPath(const QString& bundleIdentifier) = 0;

    // Claims the D-Bus name of bundleIdentifier for this process and answers
    // "Activate" calls of the same user with onActivate (on the GUI thread).
    virtual ApplicationRegistration registerApplication(const QString& bundleIdentifier,
                                                        std::function<void()> onActivate) = 0;

    // The unique bus name of this process's application connection (empty
    // without a bus).
    virtual QString ownBusName() = 0;
};

// The Linux workspace: QDesktopServices, org.freedesktop.FileManager1, and the
// session bus for the running applications.
class LinuxWorkspace final : public Workspace {
public:
    // applicationDirectory: where the sibling programs live (default: the
    // folder of the running program).
    explicit LinuxWorkspace(QString applicationDirectory = {});
    ~LinuxWorkspace() override;
    LinuxWorkspace(const LinuxWorkspace&) = delete;
    LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

    // The program that a bundle identifier names (tests point identifiers at
    // helper programs). "com.quelvo.Tarnwick" and
    // "com.quelvo.Tarnwick.Menubar" are known from the start.
    void setExecutable(const QString& bundleIdentifier, const QString& path);

    bool openURL(const QUrl& url) override;
    void revealInFileManager(const QString& path) override;
    QList<RunningApplication> runningApplications(const QString& bundleIdentifier) override;
    void activate(const RunningApplication& application) override;
    bool launchApplication(const QString& bundleIdentifier) override;
    QString applicationPath(const QString& bundleIdentifier) override;
    ApplicationRegistration registerApplication(const QString& bundleIdentifier,
                                                std::function<void()> onActivate) override;
    QString ownBusName() override;

    // The D-Bus address of the application object and its interface.
    static QString objectPath();
    static QString interfaceName();

private:
    QString applicationDirectory_;
    QHash<QString, QString> executables_;
    std::unique_ptr<QObject> adaptor_;
};

// A workspace for tests: records what was asked and answers from its tables.
class FakeWorkspace final : public Workspace {
public:
    QList<QUrl> openedURLs;
    QStringList revealedPaths;
    QList<RunningApplication> activated;
    QStringList launched;
    QHash<QString, QList<RunningApplication>> running;  // by bundle identifier
    QHash<QString, QString> installed;                  // bundle identifier -> path
    ApplicationRegistration registration = ApplicationRegistration::Primary;
    QString busName = QStringLiteral(":fake.self");
    std::function<void()> registeredActivate;
    bool launchSucceeds = true;
    bool openSucceeds = true;

    bool openURL(const QUrl& url) override {
        openedURLs << url;
        return openSucceeds;
    }
    void revealInFileManager(const QString& path) override { revealedPaths << path; }
    QList<RunningApplication> runningApplications(const QString& id) override { return running.value(id); }
    void activate(const RunningApplication& app) override { activated << app; }
    bool launchApplication(const QString& id) override {
        launched << id;
        return launchSucceeds;
    }
    QString applicationPath(const QString& id) override { return installed.value(id); }
    ApplicationRegistration registerApplication(const QString&, std::function<void()> onActivate) override {
        registeredActivate = std::move(onActivate);
        return registration;
    }
    QString ownBusName() override { return busName; }
};

}  // namespace platform

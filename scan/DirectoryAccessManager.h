#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What a folder dialog is asked to show.
struct FolderPrompt {
    QString startIn;
    QString title;
    QString message;
    QString acceptLabel;
    bool canCreateFolders = true;
};

// Asks the person to pick a folder. Called on the GUI thread only; runs
// modally and gives the picked folder, or nothing when cancelled.
class FolderPrompter {
public:
    virtual ~FolderPrompter() = default;
    virtual std::optional<QString> chooseFolder(const FolderPrompt& prompt) = 0;
};

// Linux has no security-scoped bookmarks. A bookmark here is a small record of
// a folder's path, device and inode, kept as property-list data: it resolves
// to its path, and is stale when nothing is there any more or another item
// (a new inode) took the place.
class FolderBookmark final {
public:
    FolderBookmark() = delete;
    struct Resolved {
        QString path;
        bool stale = false;
    };
    // Nothing (and the reason in *error) when the item cannot be read.
    static std::optional<QByteArray> make(const QString& path, QString* error = nullptr);
    // Nothing (and the reason in *error) when the data is no bookmark.
    static std::optional<Resolved> resolve(const QByteArray& data, QString* error = nullptr);
};

// The one place that regains access to folders and asks for it: a stored
// bookmark first, then plain readability, then a folder dialog. Bookmarks are
// kept per requested path under "AuthorizedDirectories" in the standard
// defaults.
//
// The synchronous operations use no widget and may be called from any thread;
// only the default prompter (the folder dialog) needs a QApplication. A
// dialog is opened only on the GUI thread and only from ensureAccess or
// requestAccess: called on another thread they never prompt and never wait on
// the GUI thread, they answer "not granted" instead.
class DirectoryAccessManager final {
public:
    struct AccessResult {
        std::optional<QString> url;
        bool granted = false;
    };

    static DirectoryAccessManager& shared();
    static QString bookmarksKey() { return QStringLiteral("AuthorizedDirectories"); }

    AccessResult ensureAccess(const QString& folder);
    // The answer arrives on the GUI thread on a later turn, unless context is
    // gone by then.
    void ensureAccessAsync(const QString& folder, QObject* context, std::function<void(AccessResult)> done);
    void ensureHomeAccessAsync(QObject* context, std::function<void(AccessResult)> done);
    // The home root of platform::Roots. Never prompts.
    QString realHomeURL() const;

    std::optional<QString> resolveBookmark(const QString& path);
    void saveBookmark(const QString& url, const QString& path);
    AccessResult requestAccess(const QString& folder);
    AccessResult requestAccessOnMain(const QString& folder);

    // The folder dialog by default; tests answer with a fake. Null puts the
    // dialog back.
    void setPrompter(std::shared_ptr<FolderPrompter> prompter);
    static std::shared_ptr<FolderPrompter> dialogPrompter();

    // Tests run as root, for whom every folder is readable.
    void setReadableCheckForTesting(std::function<bool(const QString&)> check);

    DirectoryAccessManager(const DirectoryAccessManager&) = delete;
    DirectoryAccessManager& operator=(const DirectoryAccessManager&) = delete;

private:
    DirectoryAccessManager() = default;
    bool isReadable(const QString& folder) const;
    std::shared_ptr<FolderPrompter> prompter() const;

    mutable QMutex mutex_;  // the bookmark map's read-modify-write, and the hooks
    std::shared_ptr<FolderPrompter> prompter_;
    std::function<bool(const QString&)> readable_;
    bool prompting_ = false;  // GUI thread only
};

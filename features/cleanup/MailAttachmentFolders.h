#pragma once

#include "platform/FileFacts.h"
#include "scan/DirectoryAccessManager.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// The mail clients whose attachment caches are cleaned; the raw value is the
// display name.
enum class MailClient { appleMail, outlook, thunderbird, spark };
inline constexpr std::array<MailClient, 4> allMailClients{MailClient::appleMail, MailClient::outlook,
                                                          MailClient::thunderbird, MailClient::spark};
QString rawValue(MailClient client);
// Exact match of one of the four names; anything else is no client.
std::optional<MailClient> mailClientFromRawValue(const QString& raw);
inline size_t qHash(MailClient c, size_t seed = 0) noexcept { return ::qHash(static_cast<int>(c), seed); }

// One folder where a client keeps copies of opened attachments, relative to the home.
struct MailCandidateFolder {
    QString relativePath;
    MailClient client;
};
// The six candidates, in search order.
const QList<MailCandidateFolder>& mailCandidateFolders();

// The client and account name that a scan root stands for, from its path.
struct MailFolderClient {
    MailClient client;
    QString accountName;  // "All Accounts", "Main Profile" or "Default"
};
MailFolderClient folderClient(const QString& path);

// The state of the attachment folders.
struct MailRootStatus {
    enum class Kind { ready, unknown, noneFound, needAuthorization };
    Kind kind = Kind::unknown;
    QStringList folders;  // ready: the accessible folders, in candidate order

    static MailRootStatus ready(QStringList folders) { return {Kind::ready, std::move(folders)}; }
    static MailRootStatus unknown() { return {}; }
    static MailRootStatus noneFound() { return {Kind::noneFound, {}}; }
    static MailRootStatus needAuthorization() { return {Kind::needAuthorization, {}}; }
    friend bool operator==(const MailRootStatus& a, const MailRootStatus& b) {
        return a.kind == b.kind && (a.kind != Kind::ready || a.folders == b.folders);
    }
};

// How folder access is regained and asked for (the folder access manager;
// tests answer with fakes).
struct MailFolderAccess {
    std::function<DirectoryAccessManager::AccessResult(const QString&)> ensureAccess;
    std::function<std::optional<QString>(const QString&)> resolveBookmark;
    std::function<bool(const QString&)> isReadable;
    std::function<DirectoryAccessManager::AccessResult(const QString&)> requestAccess;

    static MailFolderAccess standard();
};

// The home folder to search: the home root, through the access manager.
QString mailHomeFolderURL(const MailFolderAccess& access = MailFolderAccess::standard());
// The existing candidates under home with a way in: noneFound when none
// exists (anything at the path counts), needAuthorization when none can be
// opened, else ready with the accessible folders in candidate order. May
// ask for a folder once per candidate that cannot be restored or read.
MailRootStatus mailAttachmentRoots(const QString& home, const MailFolderAccess& access = MailFolderAccess::standard());

// A file's creation (birth) and content modification dates, milliseconds
// since the epoch; either may be missing. Read without following a link.
struct MailFileDates {
    std::optional<qint64> createdMs;
    std::optional<qint64> modifiedMs;
    // The file itself (device and inode) as the walk read it; set by
    // unmodifiedCachedCopyDates, whatever reader gave the dates.
    std::optional<platform::FileIdentity> identity;
};
using MailFileDatesReader = std::function<MailFileDates(const QByteArray& path)>;
// statx through the file-facts reader: the birth time where the file system keeps one.
MailFileDates readMailFileDates(const QByteArray& path);

// A cached copy nobody changed: a regular file (by lstat: links, folders,
// packages, FIFOs and devices never are), readable, with both dates, modified
// at most 60 seconds before or after it was created.
bool isUnmodifiedCachedCopy(const QByteArray& path, const MailFileDatesReader& dates);
// The same for the entry name of the open folder dirFd, read relative to it
// (so a path longer than the system takes does not matter): its dates when it
// is such a copy. A given reader is handed path, the entry's full path.
std::optional<MailFileDates> unmodifiedCachedCopyDates(int dirFd, const QByteArray& name, const QByteArray& path,
                                                       const MailFileDatesReader& dates);
inline constexpr qint64 kMailUnmodifiedWindowMs = 60000;

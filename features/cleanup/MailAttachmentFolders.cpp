/*
 * Finds the folders where mail clients keep opened attachments and decides which files in them are
 * untouched copies. A fixed table of paths under the home is reduced to those that exist and can
 * be opened, and the result is a status with the usable folders. For single files, one shared
 * check compares creation and modification dates, and the path-based test is a thin wrapper around
 * it. Folder access and date reading go through replaceable functions.
 */
#include "features/cleanup/MailAttachmentFolders.h"

#include "platform/FileFacts.h"
#include "platform/Roots.h"

#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString rawValue(MailClient client) {
    switch (client) {
    case MailClient::appleMail: return QStringLiteral("Apple Mail");
    case MailClient::outlook: return QStringLiteral("Microsoft Outlook");
    case MailClient::thunderbird: return QStringLiteral("Thunderbird");
    case MailClient::spark: return QStringLiteral("Spark");
    }
    // Reached only by a value outside the enum.
    return {};
}

std::optional<MailClient> mailClientFromRawValue(const QString& raw) {
    // Compares against rawValue itself, so the names are kept in one place. Case counts:
    // "thunderbird" gives no client.
    for (MailClient c : allMailClients)
        if (rawValue(c) == raw)
            return c;
    return std::nullopt;
}

// Paths have no leading slash, since mailAttachmentRoots adds it. The order here is the order of
// the resulting folders.
const QList<MailCandidateFolder>& mailCandidateFolders() {
    static const QList<MailCandidateFolder> folders{
        {QStringLiteral("Library/Containers/com.apple.mail/Data/Library/Mail Downloads"), MailClient::appleMail},
        {QStringLiteral("Library/Mail/Downloads"), MailClient::appleMail},
        {QStringLiteral("Library/Group Containers/UBF8T346G9.Office/Outlook/Outlook Temp"), MailClient::outlook},
        {QStringLiteral("Library/Containers/com.readdle.smartemail-mac/Data/Library/Caches/Attachments"),
         MailClient::spark},
        {QStringLiteral("Library/Containers/com.readdle.smartemail-mac/Data/Library/Application Support/Attachments"),
         MailClient::spark},
        {QStringLiteral("Library/Thunderbird/Profiles"), MailClient::thunderbird},
    };
    return folders;
}

// Matches parts of the path, so the home in front of it does not matter. A path that fits no
// pattern counts as Apple Mail.
MailFolderClient folderClient(const QString& path) {
    const QString all = QStringLiteral("All Accounts");
    if (path.contains(QLatin1String("Containers/com.apple.mail")) || path.endsWith(QLatin1String("/Library/Mail/Downloads")))
        return {MailClient::appleMail, all};
    if (path.contains(QLatin1String("UBF8T346G9.Office/Outlook/Outlook Temp")))
        return {MailClient::outlook, QStringLiteral("Main Profile")};
    if (path.contains(QLatin1String("/Library/Thunderbird/Profiles")))
        return {MailClient::thunderbird, QStringLiteral("Default")};
    if (path.contains(QLatin1String("Containers/com.readdle.smartemail-mac")))
        return {MailClient::spark, all};
    return {MailClient::appleMail, all};
}

MailFolderAccess MailFolderAccess::standard() {
    MailFolderAccess a;
    a.ensureAccess = [](const QString& f) { return DirectoryAccessManager::shared().ensureAccess(f); };
    a.resolveBookmark = [](const QString& f) { return DirectoryAccessManager::shared().resolveBookmark(f); };
    a.isReadable = [](const QString& f) {
        // AT_EACCESS tests with the effective user and group, the ones that opening the folder
        // would use.
        return ::faccessat(AT_FDCWD, QFile::encodeName(f).constData(), R_OK, AT_EACCESS) == 0;
    };
    a.requestAccess = [](const QString& f) { return DirectoryAccessManager::shared().requestAccess(f); };
    return a;
}

QString mailHomeFolderURL(const MailFolderAccess& access) {
    const QString home = platform::Roots::home();
    if (access.ensureAccess) {
        const auto r = access.ensureAccess(home);
        // A refusal, a missing URL or an empty one falls back to the plain home root.
        if (r.granted && r.url && !r.url->isEmpty())
            return *r.url;
    }
    return home;
}

MailRootStatus mailAttachmentRoots(const QString& home, const MailFolderAccess& access) {
    QStringList existing;
    for (const MailCandidateFolder& c : mailCandidateFolders()) {
        const QString path = home + QLatin1Char('/') + c.relativePath;
        struct stat st {};
        // lstat lets a dangling link count as existing. Any failure, not just a missing path,
        // drops the candidate.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            existing << path;
    }
    if (existing.isEmpty())
        return MailRootStatus::noneFound();
    QStringList ready;
    // The ways in are tried from quiet to intrusive: stored bookmark, plain read access, then a
    // request. Each success moves on to the next folder, so none is listed twice or asked for
    // needlessly. With one folder restored, one readable and one refused, the status is ready with
    // two folders.
    for (const QString& path : existing) {
        if (access.resolveBookmark)
            if (const auto url = access.resolveBookmark(path)) {
                ready << *url;
                continue;
            }
        if (access.isReadable && access.isReadable(path)) {
            ready << path;
            continue;
        }
        if (access.requestAccess) {
            const auto r = access.requestAccess(path);
            if (r.granted && r.url)
                ready << *r.url;
        }
    }
    return ready.isEmpty() ? MailRootStatus::needAuthorization() : MailRootStatus::ready(ready);
}

MailFileDates readMailFileDates(const QByteArray& path) {
    MailFileDates d;
    // If the facts cannot be read, both dates stay empty and the copy check rejects the file.
    if (const auto facts = platform::FileFacts::read(path, false)) {
        d.createdMs = facts->birthMs;
        d.modifiedMs = facts->modifiedMs;
    }
    return d;
}

bool isUnmodifiedCachedCopy(const QByteArray& path, const MailFileDatesReader& dates) {
    // AT_FDCWD makes a relative path start at the working directory; an absolute one ignores it.
    return unmodifiedCachedCopyDates(AT_FDCWD, path, path, dates).has_value();
}

std::optional<MailFileDates> unmodifiedCachedCopyDates(int dirFd, const QByteArray& name, const QByteArray& path,
                                                       const MailFileDatesReader& dates) {
    const auto facts = platform::FileFacts::readAt(dirFd, name.constData(), false);
    // Must come before the access check, which follows links: a link is already rejected here.
    if (!facts || !facts->isRegular())
        return std::nullopt;
    if (::faccessat(dirFd, name.constData(), R_OK, AT_EACCESS) != 0)
        return std::nullopt;
    MailFileDates d;
    // Without a reader the dates come from the facts already read, which saves a second lookup.
    if (dates) {
        d = dates(path);
    } else {
        d.createdMs = facts->birthMs;
        d.modifiedMs = facts->modifiedMs;
    }
    // Taken from the facts even when a reader supplied the dates, so it names the file that was
    // checked.
    d.identity = platform::FileIdentity(facts->device, facts->inode);
    // The distance counts in both directions, and the limit itself still passes: created at
    // 1,000,000 ms and modified at 1,060,000 is accepted, at 1,060,001 it is not.
    if (!d.createdMs || !d.modifiedMs || std::llabs(*d.modifiedMs - *d.createdMs) > kMailUnmodifiedWindowMs)
        return std::nullopt;
    return d;
}

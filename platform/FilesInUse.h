#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <sys/stat.h>

namespace platform {

// Files a person is still using, which no page offers for removal and no
// removal takes: a download in progress, by the names browsers give it while
// it runs ("*.part", with the empty placeholder Firefox keeps under the final
// name beside it, and "*.crdownload"), and any regular file that another
// process holds open for writing, as /proc shows it. Removing such a file
// breaks the download or the writer's work, and frees nothing while the
// writer keeps it open.
//
// A reading of /proc is one moment: the holders are read once by read() and
// asked many times. Callable from any thread.
class FilesInUse final {
public:
    enum class Use : std::uint8_t { none, downloading, writing };

    // Knows of no holder: only names count.
    FilesInUse() = default;
    // One pass over "<proc>/<pid>/fd" and "fdinfo" (platform::Roots): the
    // regular files that processes other than this one hold open with
    // O_WRONLY or O_RDWR. Processes the kernel keeps from us (another
    // user's, unless we are root) are passed over.
    static FilesInUse read();

    bool isHeldForWriting(quint64 device, quint64 inode) const { return writing_.contains({device, inode}); }
    // Whether a file held for writing lies inside the folder whose real path
    // is `folder` (as the holder's descriptor names it now).
    bool holdsWriterInside(QByteArrayView folder) const;

    // A name browsers give a download while it runs: "*.part", "*.crdownload"
    // (any case), with something before the extension.
    static bool isDownloadName(QByteArrayView name);
    // The names the empty placeholder of the download `partName` may have
    // ("a.Xy12.zip.part" and "a.zip.part": "a.zip"; a name without an
    // extension, "a.Xy12.part": "a"). None when `partName` is no "*.part".
    static QList<QByteArray> placeholderNames(QByteArrayView partName);
    // Adds the placeholder names of `name` (one entry of a folder's listing)
    // to `into`: the placeholders of a folder are those of all its entries.
    static void addPlaceholdersOf(QByteArrayView name, QSet<QByteArray>& into);

    // What the entry `name` of a folder is to the person, `st` its status as
    // just read (lstat). Only a regular file is in use. An empty file is a
    // download's placeholder when `placeholders` (its folder's) holds its name.
    Use useOf(QByteArrayView name, const struct stat& st, const QSet<QByteArray>& placeholders) const;
    // The same for the entry `name` of the folder open at `dirFd`; the
    // folder is listed only for an empty file, once for the life of this
    // reading (the last few folders are kept).
    Use useAt(int dirFd, const QByteArray& name, const struct stat& st) const;
    // The same for a path (the item itself, not what a link at its end
    // points to). None for what cannot be read.
    Use useOf(const QByteArray& path) const;
    // The same for a regular file a scan listed, from what the scan read of
    // it: its path, size and device and inode. Only an empty file (a
    // placeholder is known by its folder's listing) or one whose identity
    // was not read is looked at on disk, so a long list costs no more than
    // its reading of /proc.
    Use useOfListed(const QByteArray& path, qint64 size,
                    const std::optional<std::pair<quint64, quint64>>& identity) const;

    // Why the person cannot choose the file, a sentence.
    static QString reason(Use use);

private:
    struct Listed;
    QSet<std::pair<quint64, quint64>> writing_;
    QList<QByteArray> writerPaths_;  // where the holders' descriptors lead
    // The placeholders of the folders listed so far, by device and inode;
    // shared by the copies of this reading.
    std::shared_ptr<Listed> listed_;
};

}  // namespace platform

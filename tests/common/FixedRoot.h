#pragma once

// A sample folder for the galleries at the same path in every run:
// <temp>/tw-gallery-<uid>/<name>. A temporary folder's random name is shown on
// screen and changes where a path is cut short, so two runs of one build
// would never render the same pictures from it.
//
// Runs of the same gallery (two builds compared, ctest beside a manual run)
// take turns through a lock file next to the folder. The folder is emptied
// when taken, whatever a crashed run left, and removed when released.

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace tw::gallery {

class FixedRoot final {
public:
    explicit FixedRoot(const QString& name)
        : base_(QDir::tempPath() + QStringLiteral("/tw-gallery-") + QString::number(::getuid())),
          path_(base_ + QLatin1Char('/') + name),
          lock_(base_ + QLatin1Char('/') + name + QStringLiteral(".lock")) {
        // The base is ours alone: made private, and never a link or someone
        // else's folder left in the shared temporary place.
        ::mkdir(QFile::encodeName(base_).constData(), 0700);
        struct stat st {};
        if (::lstat(QFile::encodeName(base_).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            qFatal("the gallery's sample folder %s is not a private folder of this user", qPrintable(base_));
        // Only a holder that is gone makes the lock stale, never its age: a
        // gallery can run for minutes.
        lock_.setStaleLockTime(0);
        lock_.lock();
        clear();
        QDir().mkpath(path_);
    }
    ~FixedRoot() {
        clear();
        lock_.unlock();
    }
    FixedRoot(const FixedRoot&) = delete;
    FixedRoot& operator=(const FixedRoot&) = delete;

    const QString& path() const { return path_; }

private:
    // Samples may hold folders made unreadable on purpose; open them up so
    // they can be removed. Links are left alone and removed as links.
    void clear() const {
        namespace fs = std::filesystem;
        const fs::path root(QFile::encodeName(path_).toStdString());
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(root, ec).type();
        if (type == fs::file_type::not_found)
            return;
        if (type != fs::file_type::directory) {  // a link or a file in its place goes as itself
            fs::remove(root, ec);
            return;
        }
        ::chmod(root.c_str(), 0700);
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->symlink_status(ec).type() == fs::file_type::directory)
                ::chmod(it->path().c_str(), 0700);
        }
        fs::remove_all(root, ec);
    }

    QString base_;
    QString path_;
    QLockFile lock_;
};

}  // namespace tw::gallery

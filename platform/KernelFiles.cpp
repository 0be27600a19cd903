/*
 * Turns paths under /proc and /sys into raw bytes, a first line, a number or sorted names, holding
 * no state between calls. Content goes through one chain: integer() parses what line() returns,
 * and line() cuts its text from what read() loads, so a failure lower down comes out as nothing at
 * the top. Both folder listings share one number-aware ordering.
 */
#include "platform/KernelFiles.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

std::optional<QByteArray> KernelFiles::read(const QString& path, qint64 cap) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // stat, not lstat: sysfs reaches attributes through linked folders and
    // the fixture trees may link a file; what counts is that it is regular.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Without O_NONBLOCK, a FIFO put at this path after the stat would hold the open until a
    // writer came.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // fstat asks about the descriptor itself, so a path replaced between stat and open cannot slip
    // through.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray out;
    char buf[4096];
    // A longer file is cut at cap bytes without a sign to the caller; a cap of zero gives an empty
    // array, not nothing.
    while (out.size() < cap) {
        const qint64 want = std::min<qint64>(sizeof buf, cap - out.size());
        const ssize_t n = ::read(fd, buf, static_cast<size_t>(want));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            // Bytes already gathered are dropped: a partial read is never returned as a result.
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<int>(n));
    }
    ::close(fd);
    return out;
}

std::optional<QByteArray> KernelFiles::line(const QString& path) {
    auto data = read(path, 64 * 1024);
    if (!data)
        return std::nullopt;
    // A blank first line yields nothing, even when text follows it.
    const int nl = data->indexOf('\n');
    QByteArray first = (nl < 0 ? *data : data->left(nl)).trimmed();
    if (first.isEmpty())
        return std::nullopt;
    return first;
}

std::optional<std::int64_t> KernelFiles::integer(const QString& path) {
    const auto text = line(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // The whole line must be the number: "-5" passes, while "12 kB" or a value beyond 64 bits
    // gives nothing.
    const qlonglong v = text->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<std::int64_t>(v);
}

namespace {
// "hwmon2" before "hwmon10": kernel names carry numbers, and "first" means
// the lowest number.
bool naturalLess(const QString& a, const QString& b) {
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Digit runs compare by value, so "02" and "2" tie and the text after them decides.
            const qulonglong x = a.mid(i, ie - i).toULongLong(), y = b.mid(j, je - j).toULongLong();
            if (x != y)
                return x < y;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // When one name begins the other, the shorter sorts first: "temp1" against "temp1_input"
    // leaves 0 < 6.
    return a.size() - i < b.size() - j;
}
}  // namespace

QStringList KernelFiles::entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

std::optional<QStringList> KernelFiles::listing(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR)
            return QStringList();
        return std::nullopt;
    }
    QStringList names;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.append(QFile::decodeName(e->d_name));
        // readdir returns null both at the end and on error; clearing errno before each call tells
        // them apart.
        errno = 0;
    }
    // Taken before closedir, which may change errno.
    const bool whole = errno == 0;
    ::closedir(dir);
    if (!whole)
        return std::nullopt;
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

bool KernelFiles::exists(const QString& path) {
    struct stat st {};
    // A link whose target is missing still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace platform

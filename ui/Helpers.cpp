#include "ui/Helpers.h"

#include "platform/ByteCount.h"
#include "platform/DirectoryWalk.h"
#include "platform/Roots.h"
#include "platform/ShownText.h"
#include "platform/UniqueFd.h"
#include "platform/VolumeFacts.h"
#include "ui/TextFold.h"

#include <QFile>
#include <QFontMetrics>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

QString formatByteCount(qint64 bytes) { return platform::formatByteCount(bytes); }

namespace {

// Qt offers long and short date formats; the medium one ("Jan 5, 2026",
// "5 Jan 2026") is the long one without the weekday and with the short
// month name.
// Nothing when the long format gives no usable medium one.
std::optional<QString> mediumOfLongFormat(QString f) {
    static const QRegularExpression leadingWeekday(QStringLiteral("d{3,4}[,،]?\\s*"));
    static const QRegularExpression trailingWeekday(QStringLiteral("\\s*[,،]?\\s*d{3,4}"));
    const QString withoutLeading = QString(f).replace(leadingWeekday, QString());
    f = withoutLeading.contains(QLatin1String("ddd")) ? QString(f).replace(trailingWeekday, QString())
                                                      : withoutLeading;
    f.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    f = f.trimmed();
    if (!f.contains(QLatin1Char('d')) || !f.contains(QLatin1Char('y')))
        return std::nullopt;
    return f;
}

QString mediumDateFormat(const QLocale& locale) {
    // Rows format their dates as they paint: the regular expressions run
    // once per long format, not once per row.
    struct Last {
        QString longFormat;
        std::optional<QString> medium;
    };
    thread_local std::optional<Last> last;
    const QString longFormat = locale.dateFormat(QLocale::LongFormat);
    if (!last || last->longFormat != longFormat)
        last = Last{longFormat, mediumOfLongFormat(longFormat)};
    return last->medium ? *last->medium : locale.dateFormat(QLocale::ShortFormat);
}

}  // namespace

QString formatDate(const std::optional<QDateTime>& date) {
    if (!date || !date->isValid())
        return QStringLiteral("-");
    const QLocale locale;
    return locale.toString(date->toLocalTime().date(), mediumDateFormat(locale));
}

QString formatDateTime(const std::optional<QDateTime>& date) {
    if (!date || !date->isValid())
        return QStringLiteral("-");
    const QLocale locale;
    // Some locales' short time carries seconds; the short style has none.
    static const QRegularExpression seconds(QStringLiteral("[:.]ss"));
    const QString timeFormat = locale.timeFormat(QLocale::ShortFormat).remove(seconds);
    return formatDate(date) + QLatin1Char(' ') + locale.toString(date->toLocalTime().time(), timeFormat);
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The first whitespace-separated field of du's output, as kibibytes, in
// bytes. The rest of the line is the folder's path as bytes, which need not be
// UTF-8 on Linux, so only the number is looked at.
std::optional<qint64> parseDuOutput(const QByteArray& out) {
    qsizetype i = 0;
    while (i < out.size() && isSpace(out.at(i)))
        ++i;
    qsizetype j = i;
    while (j < out.size() && !isSpace(out.at(j)))
        ++j;
    if (i == j)
        return std::nullopt;
    std::string field(out.constData() + i, static_cast<size_t>(j - i));
    if (field.front() == '+')
        field.erase(0, 1);
    const char* first = field.data();
    const char* last = field.data() + field.size();
    // from_chars takes a leading '-' but nothing else before the digits.
    if (first == last || (*first != '-' && (*first < '0' || *first > '9')))
        return std::nullopt;
    qint64 kib = 0;
    const auto [end, ec] = std::from_chars(first, last, kib, 10);
    if (ec != std::errc() || end != last)
        return std::nullopt;
    qint64 bytes = 0;
    if (__builtin_mul_overflow(kib, qint64(1024), &bytes))
        return std::nullopt;
    return bytes;
}

// The slots of folderSizingLimit(), shared by every caller of
// folderSizeWithDu.
struct DiskUsageSlots {
    std::mutex mutex;
    std::condition_variable freed;
    int running = 0;
    int waiting = 0;

    static DiskUsageSlots& shared() {
        static DiskUsageSlots* shared = new DiskUsageSlots;  // never destroyed: workers may outlive main()
        return *shared;
    }

    // False when the token was cancelled first.
    bool acquire(const platform::CancelToken& cancel) {
        std::unique_lock lock(mutex);
        const int limit = folderSizingLimit();
        ++waiting;
        while (running >= limit) {
            if (cancel.isCancelled()) {
                --waiting;
                return false;
            }
            // The token has no wake-up of its own here: look again soon.
            freed.wait_for(lock, std::chrono::milliseconds(20));
        }
        --waiting;
        ++running;
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            --running;
        }
        freed.notify_one();
    }
};

}  // namespace

int folderSizingLimit() {
    static const int limit = std::clamp(QThread::idealThreadCount(), 1, kFolderSizingThreads);
    return limit;
}

FolderSizingLoad folderSizingLoad() {
    DiskUsageSlots& gate = DiskUsageSlots::shared();
    std::lock_guard lock(gate.mutex);
    return {gate.running, gate.waiting};
}

std::optional<qint64> folderSizeWithDu(const QByteArray& folderPath, double deadlineSeconds,
                                       const platform::CancelToken& cancel) {
    DiskUsageSlots& gate = DiskUsageSlots::shared();
    if (!gate.acquire(cancel))
        return std::nullopt;
    struct Release {
        DiskUsageSlots& gate;
        ~Release() { gate.release(); }
    } release{gate};
    platform::ProcessRequest request(QByteArrayLiteral("/usr/bin/du"));
    // -x: nothing recursive crosses a mount point (a dead network mount
    // inside a folder would otherwise hang the measurement).
    request.arg(QByteArrayLiteral("-sk")).arg(QByteArrayLiteral("-x")).pathOperand(folderPath);
    request.output = platform::ProcessOutput::StdoutOnly;
    request.outputCap = 64 * 1024;  // one line is expected
    request.timeoutSeconds = deadlineSeconds;
    request.killGraceSeconds = 2;
    request.ownProcessGroup = true;
    request.cancel = cancel;
    const platform::ProcessResult result = platform::ProcessRunner::run(request);
    if (!result.succeeded() || result.outputTruncated)
        return std::nullopt;
    return parseDuOutput(result.output);
}

std::optional<qint64> folderSizeWithDu(const QString& folderPath, double deadlineSeconds,
                                       const platform::CancelToken& cancel) {
    return folderSizeWithDu(QFile::encodeName(folderPath), deadlineSeconds, cancel);
}

std::optional<qint64> folderSizeInProcess(const QByteArray& folderPath, const platform::CancelToken& cancel) {
    // Deeper trees are left to du rather than holding more descriptors here.
    constexpr std::size_t kDepth = 48;
    if (folderPath.isEmpty() || folderPath.contains('\0'))
        return std::nullopt;
    platform::UniqueFd rootFd(
        ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat rootSt {};
    if (!rootFd.valid() || ::fstat(rootFd.get(), &rootSt) != 0)
        return std::nullopt;
    const dev_t device = rootSt.st_dev;
    quint64 blocks = static_cast<quint64>(rootSt.st_blocks);
    // du counts a file with several links once, wherever in the tree it meets
    // them; folders are never counted twice.
    QSet<QPair<quint64, quint64>> linked;

    using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;
    std::vector<Folder> stack;
    auto push = [&](int fd) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return false;
        }
        stack.emplace_back(dir, &::closedir);
        return true;
    };
    if (!push(rootFd.release()))
        return std::nullopt;
    constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_NLINK | STATX_BLOCKS;
    while (!stack.empty()) {
        if (cancel.isCancelled())
            return std::nullopt;
        DIR* dir = stack.back().get();
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0)
                return std::nullopt;  // du would fail with "cannot read directory"
            stack.pop_back();
            continue;
        }
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0')))
            continue;
        struct statx sx {};
        if (::statx(::dirfd(dir), e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kWanted, &sx) != 0 ||
            (sx.stx_mask & kWanted) != kWanted)
            return std::nullopt;
        // Another file system, or a mount of this one (a bind mount can make
        // a cycle): du's -x and cycle rules decide those; leave it to du.
        if (makedev(sx.stx_dev_major, sx.stx_dev_minor) != device || platform::VolumeFacts::isMountRoot(sx))
            return std::nullopt;
        if (!S_ISDIR(sx.stx_mode)) {
            if (sx.stx_nlink > 1) {
                const QPair<quint64, quint64> key(sx.stx_ino, device);
                if (linked.contains(key))
                    continue;
                linked.insert(key);
            }
            blocks += sx.stx_blocks;
            continue;
        }
        if (stack.size() >= kDepth)
            return std::nullopt;
        blocks += sx.stx_blocks;
        const int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd < 0)
            return std::nullopt;
        if (::fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != sx.stx_ino) {
            ::close(fd);  // swapped since it was looked at
            return std::nullopt;
        }
        if (!push(fd))
            return std::nullopt;
    }
    // 512-byte blocks, printed by du -k rounded up to kibibytes.
    const quint64 kib = (blocks + 1) / 2;
    if (kib > quint64(std::numeric_limits<qint64>::max() / 1024))
        return std::nullopt;
    return static_cast<qint64>(kib * 1024);
}

qint64 folderSizeByEnumeration(const QByteArray& folderPath, const platform::CancelToken* cancel) {
    qint64 sum = 0;
    platform::DirectoryWalk::Options options;
    options.followRoot = false;
    using Step = platform::DirectoryWalk::Step;
    platform::DirectoryWalk::walk(folderPath, options, [&](const platform::DirectoryWalk::Entry& e) {
        if (cancel && cancel->isCancelled())
            return Step::stop;
        if (e.facts.isRegular())
            sum += e.facts.allocatedSize.value_or(0);
        return Step::descend;
    });
    return sum;
}

qint64 folderSizeByEnumeration(const QString& folderPath, const platform::CancelToken* cancel) {
    return folderSizeByEnumeration(QFile::encodeName(folderPath), cancel);
}

QThreadPool* folderSizingPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(folderSizingLimit());
        p->setExpiryTimeout(30000);
        return p;
    }();
    return pool;
}

QString searchFolded(const QString& text) { return ui::foldForSearch(text); }

QString singleLine(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    return platform::withLayoutCharactersShown(std::move(out));
}

QString pathForRow(const QString& path) {
    QString shown = singleLine(path);
    const QString home = platform::Roots::home();
    // A home at the root would make every path "~/…".
    if (home.size() > 1 && shown.startsWith(home) &&
        (shown.size() == home.size() || shown.at(home.size()) == QLatin1Char('/')))
        shown.replace(0, home.size(), QStringLiteral("~"));
    return shown;
}

QString pathForRow(const QString& path, const QFontMetrics& metrics, int width) {
    return metrics.elidedText(pathForRow(path), Qt::ElideMiddle, std::max(0, width));
}

bool searchFinds(const QString& foldedNeedle, std::initializer_list<QString> texts) {
    for (const QString& text : texts)
        if (searchFolded(text).contains(foldedNeedle))
            return true;
    return false;
}

QColor SystemTheme::dangerFill() const {
    return colorScheme == ColorScheme::dark ? QColor::fromRgbF(1.0f, 0.3f, 0.3f, 0.4f)
                                            : QColor::fromRgbF(1.0f, 0.23f, 0.19f, 0.35f);
}

const QUrl& defaultAppcastURL() {
    static const QUrl url(QStringLiteral("https://quelvo.com/updates/tarnwick/appcast.xml"));
    return url;
}

bool compareOptionalDates(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b, bool ascending) {
    if (!a)
        return false;
    if (!b)
        return true;
    return ascending ? *a < *b : *a > *b;
}

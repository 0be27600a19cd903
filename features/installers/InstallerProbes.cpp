/*
 * Asks the running system what names alone cannot tell: which applications are installed, which
 * disk images are attached, and what archives and packages hold. Application names pass through
 * normalizeInstallerName, so they compare directly with the keys of installer files. Archives are
 * listed by an outside tool under a line limit, a deadline and a cancel token, while packages are
 * judged by their first bytes. archiveProbeKey describes a file's present state as text, so a
 * changed file gets another key.
 */
#include "features/installers/InstallerProbes.h"

#include "platform/BundleFacts.h"
#include "platform/DirectoryWalk.h"
#include "platform/FileFacts.h"
#include "platform/Process.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QLocale>

#include <cerrno>
#include <unistd.h>

namespace installers {

QStringList applicationFolders() {
    return {platform::Roots::system(QStringLiteral("/Applications")),
            platform::Roots::system(QStringLiteral("/System/Applications")),
            platform::Roots::homePath(QStringLiteral("Applications"))};
}

// The key is the outer loop, so an unlocalized display name wins over a localized bundle name.
// Empty or non-text values are passed over. Without a usable value, or with a null bundle, the
// file name serves: "/Applications/Tool.app" gives "Tool".
QString appDisplayName(const platform::BundleFacts* bundle, const QByteArray& bundlePath) {
    if (bundle) {
        for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
            for (const QVariantMap* dict : {&bundle->localizedInfoDictionary(), &bundle->infoDictionary()}) {
                const QVariant v = dict->value(QLatin1String(key));
                if (v.typeId() == QMetaType::QString && !v.toString().isEmpty())
                    return v.toString();
            }
        }
    }
    const qsizetype slash = bundlePath.lastIndexOf('/');
    QString name = QFile::decodeName(slash < 0 ? bundlePath : bundlePath.mid(slash + 1));
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        name.truncate(dot);
    return name;
}

// Missing folders are skipped. A cancelled run returns the names gathered so far, so a caller has
// to check its token before taking the set as complete.
QSet<QString> installedAppIndex(const QStringList& folders, const platform::CancelToken* cancel) {
    QSet<QString> names;
    platform::DirectoryWalk::Options options;
    options.skipHidden = true;
    if (cancel)
        options.cancel = *cancel;
    for (const QString& folder : folders) {
        if (cancel && cancel->isCancelled())
            break;
        const QByteArray root = QFile::encodeName(folder);
        // The folder itself may be a link ("/Applications" often is one on a
        // sample system); anything below it is never followed.
        const std::optional<platform::FileFacts> facts = platform::FileFacts::read(root, true);
        if (!facts || !facts->isDirectory())
            continue;
        platform::DirectoryWalk::walk(root, options, [&](const platform::DirectoryWalk::Entry& e) {
            if (cancel && cancel->isCancelled())
                return platform::DirectoryWalk::Step::stop;
            if (!e.facts.isDirectory())
                return platform::DirectoryWalk::Step::skip;
            if (platform::FileFacts::lowerExtension(e.name) != "app")
                return platform::DirectoryWalk::Step::descend;
            const std::optional<platform::BundleFacts> bundle = platform::BundleFacts::read(e.path);
            const bool hasName = bundle && (bundle->object(QStringLiteral("CFBundleDisplayName")).isValid() ||
                                            bundle->object(QStringLiteral("CFBundleName")).isValid());
            // A file name that text cannot hold names no product.
            if (hasName || QFile::encodeName(QFile::decodeName(e.name)) == e.name)
                names.insert(normalizeInstallerName(appDisplayName(bundle ? &*bundle : nullptr, e.path)));
            // The inside of a bundle is not walked, so helper applications in it add no names.
            return platform::DirectoryWalk::Step::skip;
        });
    }
    return names;
}

QSet<QByteArray> attachedImagePaths(const QString& sysBlock) {
    QSet<QByteArray> paths;
    const QDir dir(sysBlock);
    const QStringList loops = dir.entryList({QStringLiteral("loop*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& loop : loops) {
        const std::optional<QByteArray> raw =
            platform::SafeFile::readPseudo(dir.filePath(loop) + QStringLiteral("/loop/backing_file"), 64 * 1024);
        // A loop device with nothing attached has no backing file to read.
        if (!raw)
            continue;
        QByteArray path = *raw;
        // The newline has to go first, or the suffix test below would miss: "/tmp/a.iso
        // (deleted)\n" becomes "/tmp/a.iso".
        while (path.endsWith('\n'))
            path.chop(1);
        // The kernel marks a backing file that was unlinked while attached.
        static const QByteArray deleted(" (deleted)");
        if (path.endsWith(deleted))
            path.chop(deleted.size());
        if (path.startsWith('/'))
            paths.insert(platform::Paths::normalized(path));
    }
    return paths;
}

ArchiveListingTool unzipListing() { return {QByteArrayLiteral("/usr/bin/unzip"), {QByteArrayLiteral("-l")}}; }

// The archive's path is appended after these options, so "-tf" must stay last: its "f" takes the
// next argument as the file.
ArchiveListingTool tarListing() {
    // --force-local: a name with a colon is a file, never a remote host.
    return {QByteArrayLiteral("/usr/bin/tar"), {QByteArrayLiteral("--force-local"), QByteArrayLiteral("-tf")}};
}

// The slash in ".app/" asks for a bundle folder rather than a file. ".mpkg" needs its own test
// because it does not contain ".pkg".
bool listingLineNamesInstaller(QByteArrayView line) {
    const QByteArray lower = line.toByteArray().toLower();
    return lower.contains(".app/") || lower.contains(".pkg") || lower.contains(".mpkg");
}

namespace {

// Counts non-empty lines as the output grows, without going over it twice.
struct LineCounter {
    qsizetype scanned = 0;
    int complete = 0;
    // Carried between calls, so a line split over two reads counts once: "a\n\nb" gives one
    // complete line, and when "c\n" follows there are two.
    bool inLine = false;
    void advance(const QByteArray& output) {
        for (; scanned < output.size(); ++scanned) {
            if (output[scanned] == '\n') {
                if (inLine)
                    ++complete;
                inLine = false;
            } else {
                inLine = true;
            }
        }
    }
};

}  // namespace

// In the answer, the first value says whether the row stays and the second whether that is
// settled. A file that cannot be opened is a settled no; a tool that does not start leaves the row
// in place, unsettled.
ArchiveListingAnswer archiveListingHasInstaller(const QByteArray& archivePath, const ArchiveListingTool& tool,
                                                int lineLimit, double deadlineSeconds,
                                                const platform::CancelToken* cancel) {
    platform::UniqueFd fd(platform::SafeFile::openRegular(archivePath, false));
    if (!fd.valid())
        return {false, true};

    platform::ProcessRequest request(tool.program);
    request.arguments = tool.options;
    // The tool reads the descriptor opened above, which must arrive in the child as number 3. This
    // also keeps the archive's own name out of the output: unzip prints it as a heading, and a
    // ".pkg" in it would count as a hit.
    request.arguments << QByteArrayLiteral("/dev/fd/3");
    request.inheritedDescriptors = {fd.get()};
    request.output = platform::ProcessOutput::Merged;
    request.environment = {{"LC_ALL", "C"}, {"LANG", "C"}};
    // tar starts a decompressor as its own child; a separate group lets a kill reach both.
    request.ownProcessGroup = true;
    request.timeoutSeconds = deadlineSeconds;
    request.killGraceSeconds = 0;
    // Lines are short; this only bounds a tool that writes without end.
    request.outputCap = qint64(lineLimit + 1) * 8192;
    if (cancel)
        request.cancel = *cancel;
    // With a lineLimit of 200, reading stops after 201 complete non-empty lines, and the loop at
    // the end examines at most as many.
    const int wanted = lineLimit + 1;
    // Shared, so that copies of the callback keep one count.
    auto counter = std::make_shared<LineCounter>();
    request.stopReading = [counter, wanted](const QByteArray& output) {
        counter->advance(output);
        return counter->complete >= wanted;
    };

    const platform::ProcessResult result = platform::ProcessRunner::run(request);
    if (!result.started())
        return {true, false};
    // Killed by something other than our deadline or our line limit: the
    // listing says nothing, so the row stays and is asked about again later.
    if (!result.exited && !result.timedOut && !result.stoppedEarly && !result.cancelled)
        return {true, false};
    if (result.cancelled)
        return {true, false};

    // A listing cut short by the deadline or the line limit is judged by the lines that did
    // arrive, and the answer counts as settled.
    int seen = 0;
    for (const QByteArray& line : result.output.split('\n')) {
        if (line.isEmpty())
            continue;
        if (seen++ >= wanted)
            break;
        if (listingLineNamesInstaller(line))
            return {true, true};
    }
    return {false, true};
}

// Extensions other than these four pass without the file being opened. For the four, a file that
// cannot be opened does not match.
bool installerContentMatches(const QByteArray& path, const QString& ext) {
    const bool deb = ext == QLatin1String("deb"), rpm = ext == QLatin1String("rpm"),
               appImage = ext == QLatin1String("appimage"), run = ext == QLatin1String("run");
    if (!deb && !rpm && !appImage && !run)
        return true;
    platform::UniqueFd fd(platform::SafeFile::openRegular(path));
    if (!fd.valid())
        return false;
    // The ar magic and the name field of the first member's header.
    char head[8 + 16] = {};
    ssize_t got = 0;
    // One read may return fewer bytes than asked for. A short file ends the loop early, and the
    // tests below see only the bytes that were read.
    while (got < ssize_t(sizeof head)) {
        const ssize_t n = ::read(fd.get(), head + got, sizeof head - size_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    const QByteArrayView bytes(head, got);
    if (deb) {
        // dpkg-deb names the member "debian-binary", padded with spaces; GNU
        // ar may end a name with "/".
        if (!bytes.startsWith("!<arch>\n") || got < 8 + 14)
            return false;
        // The name has 13 letters, and the 14th byte must end it, so "debian-binaryX" fails. The
        // length test above keeps this slice in range.
        const QByteArrayView name = bytes.sliced(8, 14);
        return name.startsWith("debian-binary") && (name.back() == ' ' || name.back() == '/');
    }
    if (rpm)
        return bytes.startsWith("\xed\xab\xee\xdb");
    // A self-extracting installer (makeself and the like) is a script or a
    // program; any other file that happens to end in ".run" is not one.
    if (run)
        return bytes.startsWith("#!") || bytes.startsWith("\x7f" "ELF");
    // An AppImage is an ELF program with "AI" at offset 8 and its type, 1 or 2, at offset 10. The
    // length is tested before the slice, which needs it.
    return bytes.startsWith("\x7f" "ELF") && got >= 11 && bytes.sliced(8, 2) == "AI" && (head[10] == 1 || head[10] == 2);
}

// Joins path, modification time in seconds and allocated size: "/a/b.zip" changed at 1234567890500
// ms and taking 4096 bytes gives "/a/b.zip|1234567890.5|4096". An unreadable file gives "0.0" and
// 0.
QString archiveProbeKey(const QByteArray& path) {
    const std::optional<platform::FileFacts> facts = platform::FileFacts::read(path);
    QString time = QStringLiteral("0.0");
    qint64 size = 0;
    if (facts) {
        if (facts->modifiedMs) {
            time = QString::number(double(*facts->modifiedMs) / 1000.0, 'g', QLocale::FloatingPointShortest);
            if (!time.contains(u'.') && !time.contains(u'e'))
                time += QStringLiteral(".0");
        }
        size = facts->allocatedSize.value_or(0);
    }
    return QFile::decodeName(path) + u'|' + time + u'|' + QString::number(size);
}

}  // namespace installers

/*
 * Runs a command-line disk image tool and turns what it prints into values or short messages for
 * people. runHdiutil looks up the tool path and a deadline for the verb, hands both to runProcess,
 * and on failure boils the two output streams down to one sentence through hdiutilFailure and
 * friendlyHdiutilMessage. The parse functions read the property lists the tool prints and give
 * nothing when the shape is wrong, so a caller can tell a bad answer from an empty one. Mount
 * points are reported only under the configured mount root. The settings are process-wide and
 * shared between threads under one mutex.
 */
#include "features/vaults/DiskImageTool.h"

#include "platform/Mounts.h"
#include "platform/OwnFolder.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/UserPresence.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace vaults {

namespace {

// Guards the three settings below. It is not recursive, so a function that holds it must not call
// another settings function, or the thread deadlocks.
QMutex gSettingsMutex;
QString gToolPath;
QString gMountRoot;
double gDeadlineScale = 1.0;

// One invalid byte drops the whole text. Decoding happens when the result is assigned to the
// QString, so hasError() must come after that line. Stateless makes a sequence cut off at the end
// count as an error instead of being kept for a next call.
QString decodeUtf8OrEmpty(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

// Trims at both ends as the platform trims "whitespace and newlines".
QString trimmedBoth(const QString& text) { return text.trimmed(); }

// The added slash makes this a match on whole folder names: with the root /Volumes, /Volumes/A
// passes, while /Volumes2/A and /Volumes itself do not. A root of "/" already ends in a slash, and
// a second one would match nothing normal.
bool underMountRoot(const QString& path) {
    const QString root = normalizedPath(DiskImageToolSettings::mountRoot());
    return path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
}

// The first "mount-point" under the mount root in a list of entities.
std::optional<QString> mountPointOf(const QVariant& entities) {
    if (entities.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = entities.toList();
    // The whole list is checked before any mount point is read, so a bad entry at the end also
    // rejects a good one before it.
    for (const QVariant& e : list) {
        if (e.typeId() != QMetaType::QVariantMap)
            return std::nullopt;  // an array of dictionaries or nothing
    }
    // Entities without a textual mount point, or with one outside the mount root, are passed over
    // rather than treated as errors.
    for (const QVariant& e : list) {
        const QVariant mp = e.toMap().value(QStringLiteral("mount-point"));
        if (mp.typeId() != QMetaType::QString)
            continue;
        const QString text = mp.toString();
        if (underMountRoot(text))
            return normalizedMountPoint(text);
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

QString DiskImageToolSettings::toolPath() {
    QMutexLocker lock(&gSettingsMutex);
    if (!gToolPath.isEmpty())
        return gToolPath;
    // applicationDirPath() needs an application object, so without one the fixed folder is used.
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return (dir.isEmpty() ? QStringLiteral("/usr/local/bin") : dir) + QStringLiteral("/tarnwick-diskimage");
}

// An empty path removes the override and brings back the default location.
void DiskImageToolSettings::setToolPath(const QString& path) {
    QMutexLocker lock(&gSettingsMutex);
    gToolPath = path;
}

QString DiskImageToolSettings::mountRoot() {
    {
        // The lock covers only the override and is released before the file system is touched, so
        // a slow stat does not hold up other threads. Without an override the choice is made anew
        // at each call and can change while the program runs.
        QMutexLocker lock(&gSettingsMutex);
        if (!gMountRoot.isEmpty())
            return gMountRoot;
    }
    // Only a folder that no other user can change: the tool refuses any other.
    const QString volumes = platform::Roots::system(QStringLiteral("/Volumes"));
    const QByteArray v = QFile::encodeName(volumes);
    struct stat st {};
    if (::stat(v.constData(), &st) == 0 && S_ISDIR(st.st_mode) && !platform::folderOthersCanChange(v))
        return volumes;
    // The value must be absolute, since a relative one would depend on the working directory. Only
    // the runtime folder itself has to exist here; both it and its Volumes subfolder must pass the
    // ownership check.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        !platform::folderOthersCanChange(runtime + "/Volumes") && !platform::folderOthersCanChange(runtime))
        return QFile::decodeName(runtime) + QStringLiteral("/Volumes");
    // Without a runtime folder of the person's own (su and sudo sessions,
    // sessions without a login manager), never a name in /tmp, which another
    // user can make first: the data folder, the person's own.
    return platform::Roots::ownDataFolder() + QStringLiteral("/Volumes");
}

void DiskImageToolSettings::setMountRoot(const QString& path) {
    QMutexLocker lock(&gSettingsMutex);
    gMountRoot = path;
}

// An unknown verb gets 0, which runProcess takes as no deadline. With a scale of 0.1, "create"
// gets 90 seconds and "info" 6.
double DiskImageToolSettings::deadlineSeconds(const QString& verb) {
    double base = 0;
    if (verb == QLatin1String("create"))
        base = 900;  // making the file system of a large image
    else if (verb == QLatin1String("attach"))
        base = 300;  // includes the file-system check
    else if (verb == QLatin1String("detach"))
        base = 120;
    else if (verb == QLatin1String("info"))
        base = 60;
    QMutexLocker lock(&gSettingsMutex);
    return base * gDeadlineScale;
}

double DiskImageToolSettings::killGraceSeconds() {
    QMutexLocker lock(&gSettingsMutex);
    return 20 * gDeadlineScale;
}

// Zero, negative and NaN scales fall back to 1.0; a scale of 0 would make every deadline 0 and so
// switch the time limits off.
void DiskImageToolSettings::setDeadlineScale(double scale) {
    QMutexLocker lock(&gSettingsMutex);
    gDeadlineScale = scale > 0 ? scale : 1.0;
}

// ---------------------------------------------------------------------------
// Running

VaultResult<ToolResult> runProcess(const QString& executable, const QStringList& arguments,
                                   const std::optional<QByteArray>& input, double deadlineSeconds) {
    const QByteArray program = QFile::encodeName(executable);
    const QByteArray resolved = platform::ProcessRunner::resolvedTool(program);
    struct stat st {};
    // Checked before launch so that a missing, non-regular or non-executable tool gives a message
    // with its name instead of a bare system error.
    if (resolved.isEmpty() || ::stat(resolved.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(resolved.constData(), X_OK) != 0)
        return VaultError::processFailed(QStringLiteral("Executable not found: ") + executable);

    platform::ProcessRequest request(program);
    for (const QString& a : arguments)
        request.arguments << QFile::encodeName(a);
    request.output = platform::ProcessOutput::Separate;
    if (input)
        request.withInput(*input);
    if (deadlineSeconds > 0) {
        request.timeoutSeconds = deadlineSeconds;
        request.killGraceSeconds = DiskImageToolSettings::killGraceSeconds();
    }
    // The tool's helpers stay together, and a deadline reaches all of them.
    request.ownProcessGroup = true;
    const platform::ProcessResult r = platform::ProcessRunner::run(request);
    // Done before the launch check, so the early return for a failed start passes through it too.
    platform::wipeSecret(request.input);
    if (!r.started())
        return VaultError::processFailed(QString::fromLocal8Bit(std::strerror(r.launchError)));
    ToolResult out;
    out.output = r.output;
    out.error = r.errorOutput;
    out.timedOut = r.timedOut;
    // A signal is folded into the status as shells do it: an end by signal 9 becomes 137.
    // runHdiutil undoes this for its "ended" result.
    out.status = r.exited ? r.exitCode : 128 + r.signal;
    return out;
}

// The first argument is the verb and selects the deadline. "ended" may be null; when the tool
// could not be run at all, it is left as it was, so the caller should set it beforehand.
VaultResult<QByteArray> runHdiutil(const QStringList& arguments, const std::optional<QByteArray>& input, int* ended) {
    const QString verb = arguments.value(0);
    VaultResult<ToolResult> run =
        runProcess(DiskImageToolSettings::toolPath(), arguments, input, DiskImageToolSettings::deadlineSeconds(verb));
    if (!run.ok())
        return run.error();
    const ToolResult& r = run.value();
    // The range 129 to 192 stands for signals 1 to 64, so 137 gives 9. A timeout gives 0 even
    // though it also ends the tool by force, because it is reported on its own below.
    if (ended) {
        // Ended by a signal: no line of its own says what went wrong.
        *ended = r.status > 128 && r.status < 128 + 65 && !r.timedOut && !r.error.contains(" failed - ")
                     ? r.status - 128
                     : 0;
    }
    // Tested before the status, since a tool stopped at its deadline would otherwise be reported
    // by whatever it happened to print.
    if (r.timedOut)
        return VaultError::processFailed(friendlyHdiutilMessage(QStringLiteral("timed out")));
    if (r.status != 0) {
        QStringList parts;
        // Standard output goes first and the error stream second. The order matters:
        // hdiutilFailure lets the later of two equally scored lines win, which favours the error
        // stream.
        for (const QByteArray& stream : {r.output, r.error}) {
            const QString text = decodeUtf8OrEmpty(stream);
            if (!text.isEmpty())
                parts << text;
        }
        return VaultError::processFailed(hdiutilFailure(trimmedBoth(parts.join(QLatin1Char('\n')))));
    }
    return r.output;
}

// ---------------------------------------------------------------------------
// Texts

QString trimTrailingNewlines(const QString& text) {
    // Only line ends are cut, because spaces can belong to a password: "abc " followed by CR LF
    // keeps its space. Line ends inside the text stay as well.
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == QLatin1Char('\n') || text[end - 1] == QLatin1Char('\r')))
        --end;
    return text.left(end);
}

// Each password is followed by a NUL, the last one too, and the list order is kept: "a" and "b"
// give four bytes. An empty password still adds its NUL, so later ones keep their position. The
// result holds the passwords in plain form.
QByteArray makeStdinPasswordData(const QStringList& passwords) {
    QByteArray out;
    for (const QString& p : passwords) {
        QByteArray utf8 = trimTrailingNewlines(p).toUtf8();
        out += utf8;
        out += '\0';
        platform::wipeSecret(utf8);
    }
    return out;
}

// The groups add up, but words within a group count once. "hdiutil: attach failed - No such file
// or directory" scores 3 + 2 + 1 = 6, so it beats a plain progress line with 0.
int scoreHdiutilLine(const QString& line) {
    const QString l = line.toLower();
    int score = 0;
    if (l.contains(QLatin1String("failed")))
        score += 3;
    if (l.contains(QLatin1String("error")))
        score += 2;
    if (l.contains(QLatin1String("denied")) || l.contains(QLatin1String("permission")))
        score += 2;
    if (l.contains(QLatin1String("no such file")) || l.contains(QLatin1String("not found")))
        score += 2;
    if (l.contains(QLatin1String("hdiutil:")))
        score += 1;
    return score;
}

QString hdiutilFailure(const QString& combinedOutput) {
    QString text = trimmedBoth(combinedOutput);
    if (text.isEmpty())
        return QStringLiteral("Operation failed.");
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines;
    for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString t = trimmedBoth(piece);
        if (!t.isEmpty())
            lines << t;
    }
    if (lines.isEmpty())
        return QStringLiteral("Operation failed.");
    QString line;
    // Starting below zero lets a line that scores 0 be chosen, so output without any known word
    // still yields its last line.
    int best = -1;
    for (const QString& l : lines) {
        const int s = scoreHdiutilLine(l);
        if (s >= best) {  // ties: the later line wins
            best = s;
            line = l;
        }
    }
    // Each prefix is tried once, in this order, on what the earlier ones left: "hdiutil: error: x"
    // becomes "error: x" and then "x". The form with the space must precede the one without it, or
    // a leading space would remain.
    for (const char* prefix : {"hdiutil: ", "hdiutil:", "Error: ", "error: "}) {
        if (line.startsWith(QLatin1String(prefix)))
            line = line.mid(static_cast<qsizetype>(std::strlen(prefix)));
    }
    QString message;
    const qsizetype failedAt = line.indexOf(QLatin1String(" failed - "), 0, Qt::CaseInsensitive);
    if (failedAt >= 0) {
        // 10 is the length of " failed - ". "attach failed - Resource busy" leaves "Resource
        // busy", which the table below turns into "Vault is currently in use."
        message = trimmedBoth(line.mid(failedAt + 10));
    } else if (const qsizetype dash = line.indexOf(QLatin1String(" - ")); dash >= 0) {
        // A plain dash may be part of the message, so the text before it is dropped only when it
        // names the tool or one of these operations.
        const QString before = line.left(dash).toLower();
        bool named = false;
        for (const char* word : {"attach", "detach", "resize", "chpass", "hdiutil"})
            named = named || before.contains(QLatin1String(word));
        message = named ? trimmedBoth(line.mid(dash + 3)) : line;
    } else {
        message = line;
    }
    // Reached when the chosen line was nothing but a prefix, such as "hdiutil:" alone.
    if (message.isEmpty())
        return QStringLiteral("Operation failed.");
    return friendlyHdiutilMessage(message);
}

QString friendlyHdiutilMessage(const QString& text) {
    const QString trimmed = trimmedBoth(text);
    if (trimmed.isEmpty())
        return trimmed;
    struct Row {
        std::initializer_list<const char*> keywords;
        const char* message;
    };
    // The first matching row wins, so the broad "not found" stays last. Keywords must be lower
    // case, because they are compared with the lowered text. Text that matches no row is returned
    // trimmed, in its own case.
    static const Row rows[] = {
        {{"wrong password", "incorrect password", "authentication failed"}, "Wrong password."},
        {{"permission denied", "operation not permitted"}, "Permission denied."},
        {{"user interaction is not allowed", "interaction not allowed"}, "Authentication required."},
        {{"no such file or directory"}, "Vault file not found."},
        {{"resource busy", "device busy", " is busy"}, "Vault is currently in use."},
        {{"read-only file system"}, "Vault is read-only."},
        {{"file exists", "already exists"}, "Vault already exists."},
        {{"no space left", "not enough space"}, "Not enough disk space."},
        {{"invalid argument"}, "Invalid vault parameters."},
        {{"timed out", "timeout"}, "Operation timed out."},
        {{"not found"}, "Vault not found."},
    };
    const QString lower = trimmed.toLower();
    for (const Row& row : rows) {
        for (const char* k : row.keywords) {
            if (lower.contains(QLatin1String(k)))
                return QString::fromLatin1(row.message);
        }
    }
    return trimmed;
}

// ---------------------------------------------------------------------------
// Listing and mounts

std::optional<QHash<QString, QString>> parseMountedImages(const QByteArray& plist) {
    // No value means the listing could not be understood; an empty hash means it was read and had
    // no image mounted under the mount root.
    const std::optional<QVariant> root = platform::PropertyList::parse(plist);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant images = root->toMap().value(QStringLiteral("images"));
    if (images.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = images.toList();
    for (const QVariant& image : list) {
        if (image.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
    }
    QHash<QString, QString> out;
    // Images without a path or a usable mount point are left out. Keys are normalized, so look
    // them up with normalizedPath(). If a path occurs twice, the later entry replaces the earlier.
    for (const QVariant& image : list) {
        const QVariantMap m = image.toMap();
        const QVariant path = m.value(QStringLiteral("image-path"));
        if (path.typeId() != QMetaType::QString)
            continue;
        const std::optional<QString> mountPoint = mountPointOf(m.value(QStringLiteral("system-entities")));
        if (mountPoint)
            out.insert(normalizedPath(path.toString()), *mountPoint);
    }
    return out;
}

std::optional<QHash<QString, QString>> listMountedImages() {
    VaultResult<QByteArray> run = runHdiutil({QStringLiteral("info"), QStringLiteral("-plist")});
    if (!run.ok())
        return std::nullopt;
    // Through text and back, as the listing is read as text.
    const QString text = decodeUtf8OrEmpty(run.value());
    return parseMountedImages(text.toUtf8());
}

// A failed listing looks the same here as no mounted images; use listMountedImages() where the
// difference matters.
QHash<QString, QString> readMountedImages() { return listMountedImages().value_or(QHash<QString, QString>{}); }

std::optional<QString> parseAttachMountPoint(const QByteArray& plist) {
    const std::optional<QVariant> root = platform::PropertyList::parse(plist);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return mountPointOf(root->toMap().value(QStringLiteral("system-entities")));
}

std::optional<QString> parseAttachRepair(const QByteArray& plist) {
    const std::optional<QVariant> root = platform::PropertyList::parse(plist);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant repaired = root->toMap().value(QStringLiteral("repaired"));
    if (repaired.typeId() != QMetaType::QString || repaired.toString().trimmed().isEmpty())
        return std::nullopt;
    return repaired.toString().trimmed();
}

namespace {

// Gives an invalid QVariant when the answer is not a dictionary or lacks the key, so the type
// checks of the callers reject both cases alike.
QVariant answerValue(const QByteArray& plist, const QString& key) {
    const std::optional<QVariant> root = platform::PropertyList::parse(plist);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return {};
    return root->toMap().value(key);
}

// Zero, negative numbers and other types, such as text or floating point, all count as no value.
std::optional<qint64> positiveNumber(const QVariant& v) {
    if ((v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int) || v.toLongLong() <= 0)
        return std::nullopt;
    return v.toLongLong();
}

}  // namespace

std::optional<qint64> parseAttachUnreadable(const QByteArray& plist) {
    return positiveNumber(answerValue(plist, QStringLiteral("unreadable")));
}

bool parseNamesPending(const QByteArray& plist) {
    // Only a real boolean counts: the number 1 or the text "true" gives false.
    const QVariant v = answerValue(plist, QStringLiteral("names-pending"));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

std::optional<qint64> parseCheckedSize(const QByteArray& plist) {
    return positiveNumber(answerValue(plist, QStringLiteral("size")));
}

std::optional<qint64> parseAttachCannotGrow(const QByteArray& plist) {
    const std::optional<QVariant> root = platform::PropertyList::parse(plist);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    // Takes the 64-bit integer type alone, where positiveNumber() also accepts Int.
    const QVariant lacking = root->toMap().value(QStringLiteral("cannot-grow"));
    if (lacking.typeId() != QMetaType::LongLong || lacking.toLongLong() <= 0)
        return std::nullopt;
    return lacking.toLongLong();
}

std::optional<QString> parseAttachReadOnly(const QByteArray& plist) {
    const std::optional<QVariant> root = platform::PropertyList::parse(plist);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant reason = root->toMap().value(QStringLiteral("read-only"));
    if (reason.typeId() != QMetaType::QString || reason.toString().trimmed().isEmpty())
        return std::nullopt;
    return reason.toString().trimmed();
}

bool isMountPointActive(const QString& path, const QByteArray& mountInfo) {
    if (path.isEmpty())
        return false;
    const platform::MountTable table = platform::MountTable::fromText(mountInfo);
    // The path gets the same normalized form as the mount points taken from the tool's answers,
    // then is looked up as encoded bytes.
    return table.at(QFile::encodeName(normalizedMountPoint(path))) != nullptr;
}

bool isMountPointActive(const QString& path) {
    const std::optional<QByteArray> text =
        platform::SafeFile::readPseudo(QStringLiteral("/proc/self/mountinfo"), 16 * 1024 * 1024);
    // An unreadable mount table is reported as not mounted; the caller cannot tell the two apart.
    if (!text)
        return false;
    return isMountPointActive(path, *text);
}

std::optional<qint64> parseDiskUsage(const QByteArray& output) {
    const QString text = decodeUtf8OrEmpty(output);
    const QStringList pieces = text.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString& first = pieces.first();
    qsizetype i = 0;
    if (i < first.size() && (first[i] == QLatin1Char('+') || first[i] == QLatin1Char('-')))
        ++i;
    if (i == first.size())
        return std::nullopt;
    // Digits are checked by hand because toLongLong() would also accept surrounding white space. A
    // sign with no digits was already refused above.
    for (qsizetype j = i; j < first.size(); ++j) {
        if (first[j] < QLatin1Char('0') || first[j] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 kib = first.toLongLong(&ok);
    qint64 bytes = 0;
    // du counts in KiB: "1234", a tab and a path give 1263616 bytes. A count whose product does
    // not fit in 64 bits gives no value instead of a wrapped one.
    if (!ok || __builtin_mul_overflow(kib, qint64(1024), &bytes))
        return std::nullopt;
    return bytes;
}

std::optional<qint64> measureUsedBytes(const QString& folder) {
    platform::ProcessRequest request(QByteArrayLiteral("/usr/bin/du"));
    // The k flag fixes the unit that parseDiskUsage() multiplies by 1024, s asks for a single
    // total, and x keeps the count to the folder's own file system.
    request.arg(QByteArrayLiteral("-skx")).pathOperand(QFile::encodeName(folder));
    request.output = platform::ProcessOutput::Separate;
    const platform::ProcessResult r = platform::ProcessRunner::run(request);
    // du ends with an error when it cannot read part of the tree, so a partial total is not used.
    if (!r.started() || !r.succeeded())
        return std::nullopt;
    return parseDiskUsage(r.output);
}

QString normalizedPath(const QString& path) {
    if (path.isEmpty())
        return path;
    QString p = path;
    // Only "~" and "~/..." are expanded; "~name" is left as it is. mid(1) keeps the slash, so
    // "~/A" becomes the home folder followed by "/A".
    if (p == QLatin1String("~"))
        p = platform::Roots::home();
    else if (p.startsWith(QLatin1String("~/")))
        p = platform::Roots::home() + p.mid(1);
    QString out = platform::Paths::normalized(p);
    while (out.size() > 1 && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

// Normalizes the parent folder only and keeps the last name exactly as given, apart from trailing
// slashes. A path without a slash, or ending in "." or "..", has no usable last name and is
// normalized whole.
QString normalizedMountPoint(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    const QString name = p.mid(slash + 1);
    if (slash < 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return normalizedPath(path);
    // For "/A" the part before the slash is empty, so "/" is passed instead; the next line drops
    // it again, giving "/A" and not "//A".
    const QString parent = normalizedPath(slash == 0 ? QStringLiteral("/") : p.left(slash));
    return (parent == QLatin1String("/") ? QString() : parent) + QLatin1Char('/') + name;
}

}  // namespace vaults

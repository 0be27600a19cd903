#pragma once

#include "features/vaults/VaultRecord.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace vaults {

// Where the disk-image tool is and where it mounts vaults.
class DiskImageToolSettings final {
public:
    DiskImageToolSettings() = delete;

    // The disk-image tool: "tarnwick-diskimage" beside the running program
    // unless set.
    static QString toolPath();
    static void setToolPath(const QString& path);  // empty puts the default back

    // The folder under which open vaults are mounted, each at a random
    // folder: "/Volumes" when it is the person's own and no other user can
    // change it or a folder above it (platform::folderOthersCanChange), else
    // "Volumes" in the person's runtime folder when that is theirs alone,
    // else "Volumes" in their data folder. It is the tool's mount argument and
    // the prefix that tells a vault's mount point in the tool's answers.
    static QString mountRoot();
    static void setMountRoot(const QString& path);  // empty puts the default back

    // Seconds a run of the tool may take, per verb; 0 for none. Password
    // changes and resizing are never cut short.
    static double deadlineSeconds(const QString& verb);
    // Seconds between SIGTERM and SIGKILL at a deadline: the tool uses them to
    // unmount what it mounted.
    static double killGraceSeconds();
    // Tests shorten the deadlines; 1 is the default.
    static void setDeadlineScale(double scale);
};

// A finished child: its two output streams kept apart, and its status.
struct ToolResult {
    QByteArray output;
    QByteArray error;
    int status = 0;
    bool timedOut = false;
};

// Starts a program directly (no shell) with separate output and error pipes,
// drained while it runs. Input, when given, becomes its standard input; else
// standard input is at end of file at once. deadline 0: no time limit.
VaultResult<ToolResult> runProcess(const QString& executable, const QStringList& arguments,
                                   const std::optional<QByteArray>& input, double deadlineSeconds = 0);

// Runs the disk-image tool; a status other than 0 becomes processFailed with
// the sentence of hdiutilFailure, a deadline "Operation timed out.".
// ended: set to the signal when the tool was ended by one (killed), else 0.
VaultResult<QByteArray> runHdiutil(const QStringList& arguments, const std::optional<QByteArray>& input = std::nullopt,
                                   int* ended = nullptr);

// Line feeds and carriage returns removed from the end, nothing else.
QString trimTrailingNewlines(const QString& text);
// Each password trimmed of trailing newlines, as UTF-8 and a zero byte.
QByteArray makeStdinPasswordData(const QStringList& passwords);

// The tool's combined output turned into one short sentence.
QString hdiutilFailure(const QString& combinedOutput);
int scoreHdiutilLine(const QString& line);
QString friendlyHdiutilMessage(const QString& text);

// Normalized image path -> normalized mount point of every attached image
// mounted under the mount root; empty on any failure.
QHash<QString, QString> readMountedImages();
// The same, with nothing when the listing could not be had.
std::optional<QHash<QString, QString>> listMountedImages();
// The same from the bytes of a listing (tests).
std::optional<QHash<QString, QString>> parseMountedImages(const QByteArray& plist);

// The first mount point under the mount root in the property list of an
// attach, normalized.
std::optional<QString> parseAttachMountPoint(const QByteArray& plist);
// What the check before an attach repaired in the image, in the tool's words;
// nothing when it was clean.
std::optional<QString> parseAttachRepair(const QByteArray& plist);
// Items of the vault whose names cannot be read (damaged), counted after an
// attach; nothing when there are none.
std::optional<qint64> parseAttachUnreadable(const QByteArray& plist);
// Whether a command that checked the image without the vault's password
// left the names of what its repair touched to be told with it.
bool parseNamesPending(const QByteArray& plist);
// The file system's size a check answered.
std::optional<qint64> parseCheckedSize(const QByteArray& plist);
// The bytes an image attached read-only lacks to hold all its blocks, when
// its disk could not spare them; nothing when it attached as usual.
std::optional<qint64> parseAttachCannotGrow(const QByteArray& plist);
// Why an image that cannot be written was attached read-only ("its image
// file is read-only"); nothing when it can be written.
std::optional<QString> parseAttachReadOnly(const QByteArray& plist);

// Whether the kernel's mount table lists the path as a mount point. The
// table's own entries are compared as listed (decoded), never looked up on
// disk, so a hung mount elsewhere cannot stall the check.
bool isMountPointActive(const QString& path);
bool isMountPointActive(const QString& path, const QByteArray& mountInfo);

// "du -skx" of an open vault in bytes; nothing on any failure.
std::optional<qint64> measureUsedBytes(const QString& folder);
// The number in a du answer ("1234\t/path") times 1024.
std::optional<qint64> parseDiskUsage(const QByteArray& output);

// Tilde expanded, dots folded, links resolved.
QString normalizedPath(const QString& path);
// For a mount point: the parent resolved and the last name kept, so the
// mounted file system itself is never asked.
QString normalizedMountPoint(const QString& path);

}  // namespace vaults

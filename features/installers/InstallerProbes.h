#pragma once

// What the installers finder learns from the machine when a scan starts and
// while rows are shown: the installed applications, the attached disk images,
// and whether an archive holds an application or a package. Each of these
// blocks its caller: workers only.

#include "features/installers/InstallerModel.h"

#include <QSet>
#include <QStringList>

#include <optional>

namespace platform {
class BundleFacts;
class CancelToken;
}

namespace installers {

// The folders whose applications count as installed: "/Applications" and
// "/System/Applications" under the system root, and "Applications" in the home.
QStringList applicationFolders();

// Normalized display names of every application bundle below the folders, at
// any depth. Hidden names are skipped, links are neither followed nor read,
// a bundle is not entered, a folder that cannot be listed adds nothing.
QSet<QString> installedAppIndex(const QStringList& folders, const platform::CancelToken* cancel = nullptr);

// "CFBundleDisplayName", then "CFBundleName" (each the localized value first,
// then the information property list's): the first non-empty string; else
// the bundle's file name without its extension.
QString appDisplayName(const platform::BundleFacts* bundle, const QByteArray& bundlePath);

// The resolved paths of the files backing the loop devices ("/sys/block/loop*/
// loop/backing_file"): the attached disk images. A trailing " (deleted)" is
// dropped. `sysBlock` is "/sys/block" outside tests.
QSet<QByteArray> attachedImagePaths(const QString& sysBlock = QStringLiteral("/sys/block"));

// How a listing tool is run.
struct ArchiveListingTool {
    QByteArray program;     // "/usr/bin/unzip" or "/usr/bin/tar"
    QList<QByteArray> options;  // before the archive: {"-l"} or {"--force-local", "-tf"}
};
ArchiveListingTool unzipListing();
ArchiveListingTool tarListing();

// The answer of one listing, and whether it may be remembered.
struct ArchiveListingAnswer {
    bool holdsInstaller = false;
    bool cacheable = true;
    bool operator==(const ArchiveListingAnswer&) const = default;
};

// Lists an archive and looks for ".app/", ".pkg" or ".mpkg" (any letter
// case) in its first lineLimit + 1 non-empty lines. The archive is opened
// here (a regular file only, links not followed) and handed to the tool as
// "/dev/fd/3", so its name is never read as an option or a pattern. The tool
// runs with no input, in the C locale, in a process group of its own that is
// killed at the deadline or as soon as enough lines are read; what it wrote
// until then decides. A tool that cannot be started or that dies of a signal
// that was not ours gives "holds an installer", not to be remembered.
ArchiveListingAnswer archiveListingHasInstaller(const QByteArray& archivePath, const ArchiveListingTool& tool,
                                                int lineLimit, double deadlineSeconds,
                                                const platform::CancelToken* cancel = nullptr);

// Whether a file of one of this desktop's installer kinds holds what its
// name says, by its first bytes (it is never run): a ".deb" is an ar archive
// whose first member is "debian-binary", an ".rpm" starts with the magic of
// the RPM lead, an ".appimage" is an ELF program with the AppImage mark ("AI"
// and type 1 or 2) at offset 8, a ".run" starts as a script ("#!") or an ELF
// program. Other extensions go by their names. Only a
// regular file is opened (a link is followed); one that cannot be read
// holds no installer.
bool installerContentMatches(const QByteArray& path, const QString& lowerExtension);

// "<path>|<modification time in seconds, shortest form>|<allocated size>":
// a changed file gets a new key. "0.0" and 0 when the file cannot be read.
QString archiveProbeKey(const QByteArray& path);

// Whether one of the lines names an application or a package.
bool listingLineNamesInstaller(QByteArrayView line);

}  // namespace installers

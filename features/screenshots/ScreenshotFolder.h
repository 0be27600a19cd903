#pragma once

#include "platform/FileFacts.h"
#include "platform/Process.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace platform {
class Defaults;
}

// Where the system saves screenshots, and which files count as screenshots
// or screen recordings. Nothing here reports an error: a source that cannot
// be read falls through to the next, a file that cannot be read is no
// screenshot.
namespace screenshots {

inline const QString kCaptureDomain = QStringLiteral("com.apple.screencapture");
inline const QString kLocationKey = QStringLiteral("location");
inline const QString kCaptureFile = QStringLiteral("com.apple.screencapture.plist");
// Lower case; the file name is lower-cased before the search.
const QStringList& screenshotNameWords();
inline constexpr double kSizeTolerance = 3.0;

// A leading "~" or "~/" names the home folder.
QString expandTilde(const QString& path, const QString& home);

// A stored "location" value as a folder: a non-empty text (tilde expanded)
// that names anything reachable, or a file URL naming an existing folder.
std::optional<QString> folderURLFromLocationValue(const QVariant& value, const QString& home);

// The folder the system saves screenshots in: the capture domain's
// "location" (the preferences value, then the defaults text), then the
// domain's file under the real home, else "<home>/Desktop", which is not
// checked. `domain` may be null (no domain could be opened).
QString defaultScreenshotFolder(const QString& home, const platform::Defaults* domain);

// Whether the home has the system's own layout: the system's capture
// settings are a file in "<home>/Library/Preferences" (the sample home,
// tests). Only then are they read and written: a Linux home never gains a
// "Library" because of us, and there the desktop's own screenshot tool
// decides, whatever folders are left in "Library".
bool homeHasSystemLayout(const QString& home);

// The desktop whose screenshot tool saves the screenshots.
struct ScreenshotDesktop {
    QString home;        // the real home
    QString configHome;  // where "user-dirs.dirs" and "spectaclerc" live
    QStringList desktops;  // the session's desktop names (XDG_CURRENT_DESKTOP)
    bool spectacleInstalled = false;  // KDE's screenshot tool is on the PATH
    static ScreenshotDesktop current();
};

// Who keeps the screenshot location that "Change System Screenshot
// Location…" writes: the system's capture domain (a home of the system's
// layout), KDE Spectacle's save location (on KDE, where Spectacle is
// installed or configured), or nobody the app can write to (GNOME's tool
// and the rest save to a fixed folder): then the control is not offered.
enum class LocationSetting { none, captureDomain, spectacle };
LocationSetting screenshotLocationSetting(const ScreenshotDesktop& desktop);

// Spectacle's save location in a "spectaclerc" text: "imageSaveLocation" of
// [ImageSave], else "defaultSaveLocation" of [Save], else
// "default-save-location" of [General] (the names over its versions); a
// "file://" address or an absolute path. Nothing when none is set.
std::optional<QString> spectacleSaveFolder(const QByteArray& rc, const QString& home);
// The text with the save location set to folder under every name that holds
// one, or under the current and the previous name when none does; every
// other line stays as it was.
QByteArray withSpectacleSaveFolder(const QByteArray& rc, const QString& folder);

// Where this desktop's screenshot tool saves: on KDE, Spectacle's save
// location when one is set; otherwise "Screenshots" in the pictures folder.
QString desktopScreenshotFolder(const ScreenshotDesktop& desktop);
// The folder a model starts with: for a home of the system's layout the
// system's location (above), else the desktop's own folder.
QString defaultScreenshotFolder(const ScreenshotDesktop& desktop, const platform::Defaults* domain);
// The same for this session, through the process's own capture domain.
QString defaultScreenshotFolder();

// The desktop's own screenshot folder: "Screenshots" in the pictures folder
// that "<configHome>/user-dirs.dirs" names, else "<home>/Pictures/Screenshots".
QString desktopScreenshotFolder(const QString& home, const QString& configHome);

// The folders one scan walks, in order: the chosen folder when reachable,
// "<home>/Pictures/Screenshots" when reachable and not the same folder as
// written, then the desktop's own screenshot folder when it exists and is
// neither of the two.
QStringList screenshotScanFolders(const QString& rootFolder, const QString& home, const QString& configHome);

// The names this desktop's screenshot tools give what they save where they
// save it by default, beside every other picture: xfce4-screenshooter's
// "Screenshot_2024-05-01_09-30-12.png" and gnome-screenshot's (GNOME before
// 42) "Screenshot from 2024-05-01 09-30-12.png" in the pictures folder,
// mate-screenshot's "Screenshot at 2024-05-01 09-30-12.png" on the desktop
// (the home, where the desktop is the home), and scrot's
// "2024-05-01-093012_1920x1080_scrot.png" in the folder it ran in, mostly
// the home. A name the tool numbered against a clash counts too.
bool nameIsAScreenshotToolsOwn(const QString& fileName);
// Where only those names count, at the top level: the pictures folder, the
// desktop folder and the home, as user-dirs.dirs names them, those that
// exist and are none of `walked` (the folders walked whole).
QStringList screenshotToolFolders(const QString& home, const QString& configHome, const QStringList& walked);
// What the page looked in, for a person: "Looked in ~/Pictures/Screenshots,
// and for the names screenshot tools give their files in ~/Pictures and ~.";
// where it could look nowhere, that the chosen folder `root` cannot be
// reached.
QString lookedInText(const QStringList& walked, const QStringList& toolFolders, const QString& home,
                     const QString& root);

// One file a walk found: a regular file by lstat.
struct ScreenshotCandidate {
    QByteArray path;
    platform::FileFacts facts;
    // Found by the name its screenshot tool gave it, where other pictures
    // lie: a screenshot whatever its size.
    bool namedByItsTool = false;
};

// The candidate files below a folder: regular files only (links, FIFOs and
// devices never), hidden names and packages left out, subfolders entered
// except below the Desktop, where only the top level counts. Names that do
// not survive the trip to text are skipped. Stops early on cancel.
QList<ScreenshotCandidate> walkScreenshotFolder(const QByteArray& folder, bool topLevelOnly,
                                                const platform::CancelToken& cancel);

// The kind a candidate's type gives: an image, a recording, or nothing to
// look at. The type is read from the file's first bytes, never from its
// name: a text file named "Screenshot.png" is no image.
enum class MediaKind { none, image, video };
// The kind the leading bytes of a file show (the image and movie signatures
// the page can show).
MediaKind mediaKindOfContent(QByteArrayView head);
// The kind of the file at path: a regular file only, opened without
// blocking and never through a link; only its first bytes are read.
MediaKind mediaKindOfFile(const QByteArray& path);

// Whether the lower-cased name holds one of the name words.
bool nameLooksLikeScreenshot(const QString& fileName);
// Whether an image of this size (points) matches the screen within the
// tolerance, in width or else in height.
bool sizeMatchesScreen(QSizeF image, QSizeF screen);
// The pixel size of an image from its header (a regular file only, opened
// without blocking, never through a link); nothing when it is no image.
std::optional<QSize> imageHeaderSize(const QByteArray& path);
// The screenshot test: the name words, then the image size against `screen`
// (read once on the GUI thread by the caller). Runs on any thread.
bool isScreenshotFile(const QByteArray& path, MediaKind kind, QSizeF screen);

// Writes Spectacle's save location into "<configHome>/spectaclerc" (made
// when missing), replacing the file in one step with its mode kept; a link
// or someone else's file there is not written. False on failure.
bool writeSpectacleSaveLocation(const QString& configHome, const QString& folder);
// Moves the screenshot location where `setting` keeps it; blocks on the
// file, so it runs off the GUI thread. False on failure and for `none`.
bool writeScreenshotLocation(LocationSetting setting, const ScreenshotDesktop& desktop, const QString& folder);

// Writes the capture domain's "location" and waits for the file: under its
// lock the file is read again, only "location" changes, the other keys and
// the file's format stay, the Preferences folder is created when missing; a
// file that is no property list is never overwritten. False on failure.
bool writeScreenshotLocation(platform::Defaults& domain, const QString& folder);
// The process's capture domain (null when it cannot be opened).
platform::Defaults* captureDomain();

}  // namespace screenshots

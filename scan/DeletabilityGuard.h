#pragma once

#include "platform/VolumeFacts.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Decides whether an item a scan found may be offered for deletion. It only
// answers: it deletes nothing and gives no reason. Every doubt answers false.
//
// System paths ("/System", "/usr", "/etc"...) are read under the system root
// of platform::Roots: with the default root "/" they are the real ones; with a
// fixture root R, "R/usr/lib" counts as "/usr/lib", R itself as "/", and a
// path outside R is no system path at all. The home folder is Roots::home().
//
// Callable from any thread; it reads the file system and may block on it.
class DeletabilityGuard final {
public:
    DeletabilityGuard() = delete;

    static bool canDeleteItem(const QString& path);
    static bool canDeleteItem(const QByteArray& nativePath);

    // A hidden item directly in the home folder, or directly in "/" (on a
    // volume root mounted there, only the well-known volume housekeeping names).
    static bool isProtectedHiddenItem(const QString& path);
    // "/" and the top system folders themselves, key system files, and the
    // standard folders of the home (the folders, not what they hold).
    static bool isProtectedSystemPath(const QString& path);
    // "/System/...", "/bin...", "/sbin...", "/usr/..." except "/usr/local",
    // tested on the path exactly as given.
    static bool isUnderSystemPrefix(const QString& path);
    // The Linux system folders. As root the folder-writable test always
    // passes, so these are refused by name: "/etc", "/usr" (but "/usr/local"),
    // "/var", "/run" and the others with everything under them, unless the
    // item lies inside the home or on a user volume ("/media", "/run/media",
    // "/mnt"); and "/", every direct child of "/", of "/home", of "/media"
    // and of "/run/media", and the home itself, as items.
    static bool isProtectedLinuxPath(const QString& path);

    static const QSet<QString>& protectedExactPaths();
    static const QSet<QString>& protectedSystemFiles();
    static const QStringList& protectedHomeSubpaths();
    static const QSet<QString>& protectedVolumeRootNames();
    static const QStringList& linuxSystemFolders();

    // Tests: replace the file facts (null puts the real ones back).
    struct FactsSource {
        std::function<std::optional<platform::ItemFacts>(const QByteArray&)> item;
        std::function<std::optional<platform::FolderFacts>(const QByteArray&)> folder;
        std::function<bool(const QByteArray&)> isDeletable;
    };
    static void setFactsSourceForTesting(const FactsSource* source);
};

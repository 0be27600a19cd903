#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// The applications the desktop has installed: Flatpak applications and the
// desktop entries of the system's and the person's application folders.

// Whether the name is a Flatpak application identifier: at least two parts
// joined by full stops, each of ASCII letters, digits, "_" and "-", none
// starting with a digit.
bool isFlatpakIdentifier(const QString& name);

// Flatpak's user installation: $FLATPAK_USER_DIR when it is set and not
// empty (Flatpak's own override, which replaces the default; a relative one
// is taken from the working folder, as Flatpak takes it), else
// "<data home>/flatpak"; empty when neither names one.
QString flatpakUserInstallation(const QString& dataHome);
// Flatpak's default system installation, below the system root:
// $FLATPAK_SYSTEM_DIR when it is set and not empty (taken as
// flatpakUserInstallation takes its variable), else "/var/lib/flatpak".
QString flatpakSystemInstallation(const QString& systemRoot);

// Every Flatpak installation read once: the person's first (as
// flatpakUserInstallation names it; where $FLATPAK_USER_DIR moved it, the
// default one too, whose applications a session without it still has),
// then the system's (as flatpakSystemInstallation names it, and the default
// "/var/lib/flatpak" too) and each one the system names in
// "installations.d/*.conf" of Flatpak's configuration folder
// ($FLATPAK_CONFIG_DIR when set and not empty, and "/etc/flatpak"): an
// "[Installation ...]" group's Path, as flatpak-installation(5) has it, apps
// kept on a second disk or on removable storage. System paths are below the
// system root.
struct FlatpakInstallations {
    // The "app" folder of each installation, in that order.
    QStringList appFolders;
    // The identifiers of the applications installed in any of them: every
    // entry of an "app" folder whose name is an application identifier.
    QSet<QString> identifiers;
    // Installations whose applications cannot be known now, as named: one
    // named by the system, $FLATPAK_USER_DIR or $FLATPAK_SYSTEM_DIR without
    // its "repo" folder (storage that is not attached: the folder missing,
    // or an empty mount point), any whose "app" folder is there but cannot
    // be listed, and an installation file (or its folder) that cannot be
    // read, by its own path. Their applications' data cannot be told from
    // that of removed ones.
    QStringList away;

    static FlatpakInstallations read(const QString& systemRoot, const QString& dataHome);
};

// FlatpakInstallations::read's identifiers. Folders that cannot be read add
// nothing.
QSet<QString> collectFlatpakIdentifiers(const QString& systemRoot, const QString& dataHome);

namespace platform {

// Finds the installed application a folder is named after, as caches and
// data folders are: by its desktop entry's name ("firefox" for
// "firefox.desktop" or "firefox-esr.desktop" whose Exec runs firefox-esr),
// the program its Exec or TryExec line runs, or its Flatpak identifier.
// Entries are read from "<data home>/applications", the system's
// "/usr/local/share/applications" and "/usr/share/applications", and the
// Flatpak export folders, once, when the index is built.
class DesktopApplicationIndex final {
public:
    static DesktopApplicationIndex build();

    // The entry (or, for a Flatpak application without one, its installation
    // folder) of the application named `name`, compared without case.
    std::optional<QByteArray> find(const QString& name) const;
    bool isEmpty() const { return byName_.isEmpty(); }

    // Adds the names an entry answers to (its file name without ".desktop",
    // the programs of its Exec and TryExec lines). For tests and build().
    void addEntry(const QByteArray& entryPath, const QByteArray& entryText);

private:
    QHash<QString, QByteArray> byName_;
};

}  // namespace platform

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

// The "app" folders of every Flatpak installation, the person's first
// ("<data home>/flatpak/app"), then the system's default one
// ("/var/lib/flatpak/app") and each one the system names in
// "/etc/flatpak/installations.d/*.conf" (an "[Installation ...]" group's
// Path, as flatpak-installation(5) has it: apps kept on a second disk),
// these below the system root.
QStringList flatpakAppFolders(const QString& systemRoot, const QString& dataHome);

// The identifiers of the Flatpak applications installed in any of those
// folders: every entry there whose name is an application identifier.
// Folders that cannot be read add nothing.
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

#pragma once

#include "helper/HelperConfig.h"
#include "helper/contract/StartupToggleResult.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The helper's one service object: it answers the three requests. It holds
// no mutable state, so connections may be served on several threads at once.
class HelperImpl final {
public:
    explicit HelperImpl(HelperConfig config);

    StartupToggleResult ping() const;
    // Unloads a system-wide launch agent or daemon and moves its property
    // list into the archive folder, under a free name.
    StartupToggleResult moveToArchive(const QString& plistPath) const;
    // Moves an archived property list back to its place and loads it.
    StartupToggleResult restoreFromArchive(const QString& originalPath, const QString& storedName) const;

    // One request's JSON to its reply's JSON.
    QByteArray handle(const QByteArray& request) const;
    // Whether the request could be carried out as things stand, with the
    // refusal it would get if not; nothing is changed. A request is put to
    // the person for approval only when it passes.
    StartupToggleResult check(const QByteArray& request) const;

    // "<system root>/Library/Application Support/Tarnwick".
    QByteArray baseDir() const;

    // Where a property list may be: a direct child of "/Library/LaunchAgents"
    // or "/Library/LaunchDaemons" under the system root, named "*.plist",
    // spelled exactly as its cleaned form (absolute; no ".", ".." or empty
    // components; no NUL or control characters).
    struct PlistLocation {
        bool daemon = false;      // under "/Library/LaunchDaemons"
        QByteArray folderName;    // "LaunchAgents" or "LaunchDaemons"
        QByteArray name;          // the file name
    };
    static std::optional<PlistLocation> checkPlistPath(const QString& path, const QByteArray& systemRoot);
    // A stored name is one file name: not empty, no "/", not "." or "..", no
    // control characters.
    static bool checkStoredName(const QString& storedName);
    // The archive folder's name for a location: "DisabledGlobalLaunchDaemons"
    // or "DisabledGlobalLaunchAgents".
    static QByteArray archiveFolderName(const PlistLocation& location);

    // Runs the job tool with the arguments and waits for it, at most the
    // configured time; the exit status, 1 when it could not be started or
    // was stopped. Its output goes nowhere.
    int runTool(const QList<QByteArray>& arguments) const;

private:
    enum class Mode { Act, Check };
    StartupToggleResult moveToArchive(const QString& plistPath, Mode mode) const;
    StartupToggleResult restoreFromArchive(const QString& originalPath, const QString& storedName, Mode mode) const;
    QByteArray absolutePath(const QByteArray& relative) const;
    HelperConfig config_;
};

#pragma once

#include "catalog/ResidueRules.h"
#include "catalog/ResidueTemplate.h"
#include "platform/FileFacts.h"
#include "platform/Process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <vector>

// One file or folder that belongs to an application. `url` is the location
// as found (not resolved), as bytes; `resolvedPath` is the same location with
// links resolved, worked out off the GUI thread when the file was found, so
// lists can compare two files without touching the disk.
struct UninstallRelatedFile {
    QUuid id;
    QByteArray url;
    qint64 size = 0;
    QString reason;
    QByteArray resolvedPath;
    // The item itself (device and inode) as read when it was found; none:
    // not read. The review sheet removes that very object or nothing.
    std::optional<platform::FileIdentity> identity;

    QString path() const;  // url as text, for display
    QString name() const;  // last component as text

    friend bool operator==(const UninstallRelatedFile&, const UninstallRelatedFile&) = default;
};

// Another installed application: a candidate that a name or identifier glob
// finds goes to the application whose longer name or identifier also
// matches it, and a launchd job whose program lies in its bundle is its own.
struct ResidueSibling {
    QString bundleID;
    QString name;
    QByteArray path;  // the bundle; empty when unknown
};

struct ResidueCollectOptions {
    std::vector<ResidueSibling> installed;
    platform::CancelToken cancel;
};

// The residue rules evaluated for one application and for every login-item
// application inside its "Contents/Library/LoginItems". Synchronous; it
// lists folders, reads files and runs "du": call it off the GUI thread.
//
// An identifier or name matches only as a whole token. A launchd job (a
// property list in a "LaunchAgents" or "LaunchDaemons" folder) found by a
// rule with match terms is the application's only through its "Label" or
// its file name holding the identifier, or its program lying in the
// application's bundle; never through other text. Files of another
// installed application, and our own files, are never listed.
class ResidueCollector final {
public:
    ResidueCollector() = delete;

    // The related files, largest size winning per resolved location (first
    // found on ties), in the order they were found.
    static std::vector<UninstallRelatedFile> collect(const QString& bundleID, const QString& appName,
                                                     const QByteArray& bundlePath, const ResidueRules& rules,
                                                     ResidueScanMode mode,
                                                     const ResidueCollectOptions& options = ResidueCollectOptions());

    // The home folder the rules expand "$HOME" and "$LIBRARY" with.
    static QString homeFolder();

    // Whether a file's name, text or (for ".plist" names) property-list
    // strings mention one of the lower-cased terms. Only a regular file is
    // read, without blocking: text up to 1,000,000 bytes, property lists up
    // to 16 MiB. A mention that lies inside a mention of one of the
    // `shadows` (another installed application's longer term holding ours:
    // "com.acme.widgetpro" for "com.acme.widget") does not count.
    static bool matchesTerms(const QByteArray& path, const ResidueRule& rule, const QStringList& terms,
                             ResidueScanMode mode, const QStringList& shadows = {});
    // A string anywhere in the value (array elements, dictionary values, not
    // keys) containing one of the lower-cased terms outside the shadows.
    // Iterative: nesting depth costs no stack.
    static bool plistContainsTerm(const QVariant& value, const QStringList& terms, const QStringList& shadows = {});
    // Whether one of the lower-cased terms occurs in the lower-cased text as
    // a whole token somewhere that no occurrence of a shadow covers.
    static bool mentions(const QString& lowered, const QStringList& terms, const QStringList& shadows = {});

    // Whether a rule applies to an application at all: a path template, or a
    // glob without match terms, that names none of the application's values
    // applies only when one of the rule's placeholder-free match terms occurs
    // in the application's lower-cased identifier or name.
    static bool appliesTo(const ResidueRule& rule, const QString& templ, bool isGlob, const QString& bundleID,
                          const QString& appName);

    // Whether a launchd job's property list names the application: its
    // "Label" or its file name holds the identifier as a whole token
    // (any letter case), or its program ("Program", else the first of
    // "ProgramArguments") lies inside the bundle at appPath.
    enum class JobClaim { none, byIdentifier, byProgram };
    static JobClaim launchdJobClaim(const QByteArray& path, const QString& bundleID, const QByteArray& appPath,
                                    bool readContents = true);
    static bool isLaunchdJob(const QByteArray& path);

    static constexpr qint64 kTextTestCap = 1000000;
};

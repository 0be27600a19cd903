/*
 * Finds what an application has left outside its bundle by filling path, glob and term rules with
 * that application's values. One Collection serves the application and then each login item inside
 * it, so a file reached twice is listed once by its resolved path. An evaluation registers the
 * searched folders as protected, then tries fixed paths, single-folder globs and recursive walks
 * in that order. Glob hits must survive the claims of other installed applications and the launchd
 * or term tests; every candidate then passes the protection checks before it is sized and stored.
 * Cancelling ends the work early and leaves a partial list.
 */
#include "catalog/ResidueCollector.h"

#include "modules/OwnFiles.h"
#include "platform/DirectoryWalk.h"
#include "platform/BundleFacts.h"
#include "platform/FileFacts.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/Helpers.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

#include <sys/stat.h>

QString UninstallRelatedFile::path() const {
    return QFile::decodeName(url);
}

QString UninstallRelatedFile::name() const {
    const qsizetype slash = url.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? url : url.mid(slash + 1));
}

namespace {

QByteArray trimmedPath(QByteArray path) {
    // The size test keeps "/" from becoming an empty path.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {};
    // "/Library" has the parent "/", "/a/b" has "/a", and a text without a slash has none.
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray lastComponent(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

bool isMobileApp(const platform::BundleFacts& facts) {
    const QVariant platforms = facts.infoDictionary().value(QStringLiteral("CFBundleSupportedPlatforms"));
    if (platforms.typeId() == QMetaType::QVariantList) {
        for (const QVariant& p : platforms.toList()) {
            if (p.typeId() != QMetaType::QString)
                continue;
            for (const char* mobile : {"iPhoneOS", "AppleTVOS", "WatchOS"}) {
                if (p.toString().compare(QLatin1String(mobile), Qt::CaseInsensitive) == 0)
                    return true;
            }
        }
    }
    // A MinimumOSVersion entry is enough when the platform list is absent or names none of the
    // three; macOS applications state their minimum under another key, LSMinimumSystemVersion.
    return facts.infoString(QStringLiteral("MinimumOSVersion")).has_value();
}

// The folders that are never a related file, whatever rule names them:
// "/", the home, its Library and everything directly in it, the system
// Library and everything directly in it, and the receipts folder. Judged on
// the path as written and as the kernel resolves it.
class ProtectedPaths {
public:
    explicit ProtectedPaths(const QString& home) {
        const QByteArray h = trimmedPath(QFile::encodeName(home));
        const QByteArray sysRoot = trimmedPath(QFile::encodeName(platform::Roots::systemRoot()));
        const QByteArray sysLibrary = trimmedPath(QFile::encodeName(platform::Roots::system(QStringLiteral("/Library"))));
        const QByteArray receipts =
            trimmedPath(QFile::encodeName(platform::Roots::system(QStringLiteral("/var/db/receipts"))));
        // Each folder is stored as written and as resolved, so a link somewhere in the home path
        // does not open a second spelling that escapes the test.
        for (const QByteArray& p : {QByteArray("/"), h, h + "/Library", sysRoot, sysLibrary, receipts}) {
            exact_.insert(p);
            exact_.insert(platform::Paths::normalized(p));
        }
        // These two also protect their direct children. With the home "/Users/me",
        // "/Users/me/Library/Caches" is covered through its parent, while
        // "/Users/me/Library/Caches/com.acme.editor" is free to be collected.
        for (const QByteArray& p : {h + "/Library", sysLibrary}) {
            parents_.insert(p);
            parents_.insert(platform::Paths::normalized(p));
        }
    }

    // A folder that a wildcard rule searches for every application's files
    // ("CrashReporter", "WebsiteData"): an application named like it must
    // not take it whole.
    void addSearchedFolder(const QByteArray& folder) {
        exact_.insert(trimmedPath(folder));
        exact_.insert(platform::Paths::normalized(trimmedPath(folder)));
    }

    // One protected spelling is enough to refuse the path, so a harmless-looking link to a
    // protected folder is covered as well.
    bool covers(const QByteArray& written, const QByteArray& resolved) const {
        for (const QByteArray& p : {trimmedPath(written), trimmedPath(resolved)}) {
            if (exact_.contains(p) || parents_.contains(parentOf(p)))
                return true;
        }
        return false;
    }

private:
    // Folders refused themselves; what lies inside them may still be collected.
    QSet<QByteArray> exact_;
    // Folders whose direct children are refused.
    QSet<QByteArray> parents_;
};

// The state of one run. Results, their index and the protected folders build up over successive
// evaluate calls, so a login item is checked against the searched folders already registered for
// its application.
class Collection {
public:
    Collection(const ResidueCollectOptions& options, ResidueScanMode mode, const QString& home)
        : options_(options), mode_(mode), home_(home), protected_(home) {}

    // `nested`: a login item inside the application; an installed
    // application of its identifier or name is never itself.
    void evaluate(const std::vector<ResidueRule>& rules, const QString& bundleID, const QString& name,
                  const QByteArray& bundlePath, bool nested = false);

    // Moves the list out while index_ keeps its old positions, so this must be the last call on
    // the object.
    std::vector<UninstallRelatedFile> take() { return std::move(files_); }

private:
    ResidueValues valuesFor(const QString& bundleID, const QString& name, const QByteArray& bundlePath) const {
        ResidueValues v;
        v.home = home_;
        v.library = home_ + QStringLiteral("/Library");
        v.sysLibrary = platform::Roots::system(QStringLiteral("/Library"));
        v.systemRoot = platform::Roots::systemRoot();
        v.bundleID = bundleID;
        v.appName = name;
        v.appPath = bundlePath;
        return v;
    }

    QStringList termsFor(const ResidueRule& rule, const ResidueValues& values) const {
        QStringList out;
        if (!rule.match)
            return out;
        for (const QString& term : *rule.match) {
            // A term that cannot be expanded is left out. The list can therefore be empty although
            // the rule has terms, and matchesTerms then refuses the file instead of accepting
            // everything.
            if (auto t = ResidueTemplate::expandTerm(term, values))
                out << *t;
        }
        return out;
    }

    // The terms of other installed applications, for this rule, that are
    // longer than one of ours and hold it: where the text mentions only those,
    // it mentions the other application.
    QStringList shadowTermsFor(const ResidueRule& rule, const ResidueValues& values, const QStringList& ours) const {
        QStringList out;
        if (!rule.match || ours.isEmpty())
            return out;
        for (const ResidueSibling& sibling : options_.installed) {
            // Only the identifier and name are exchanged; home, library and application path stay
            // ours, so the two expansions differ by the application's identity alone.
            ResidueValues other = values;
            other.bundleID = sibling.bundleID;
            other.appName = sibling.name;
            for (const QString& term : *rule.match) {
                const auto t = ResidueTemplate::expandTerm(term, other);
                if (!t || out.contains(*t))
                    continue;
                // With our term "com.acme.edit" and a sibling's "com.acme.editor", the longer one
                // is kept as a shadow. A sibling's term equal to ours is not longer and shadows
                // nothing, so our own entry in the installed list does no harm.
                for (const QString& own : ours) {
                    if (t->size() > own.size() && t->contains(own)) {
                        out << *t;
                        break;
                    }
                }
            }
        }
        return out;
    }

    bool claimedBySibling(const QString& templ, const ExpandedTemplate& ours, const ResidueValues& values,
                          const QByteArray& candidate, bool wholePath) const;
    // A launchd job is ours when it names us (or, with byName, when the rule
    // found it by our name) and no other installed application holds its
    // program or a longer identifier that it names.
    bool launchdJobIsOurs(const QByteArray& path, const ResidueValues& values, bool mobile, bool byName) const;
    void addIfExists(const QByteArray& path, const QString& reason, const ExpandedTemplate& templ);
    void insert(const QByteArray& url, qint64 size, const QString& reason, const QByteArray& resolved,
                const platform::FileIdentity& identity);

    // Held by reference: the options must outlive the collection.
    const ResidueCollectOptions& options_;
    ResidueScanMode mode_;
    QString home_;
    ProtectedPaths protected_;
    std::vector<UninstallRelatedFile> files_;
    // From resolved path to position in files_. Positions stay valid because entries are replaced
    // in place or appended, not erased.
    QHash<QByteArray, size_t> index_;
};

// Tells whether the same template, filled with another installed application's values, matches the
// candidate too and fits it more closely. Our "com.acme.edit" has 13 characters and a sibling's
// "com.acme.editor" 15, so under a pattern ending in a wildcard the file "com.acme.editor.plist"
// goes to the sibling.
bool Collection::claimedBySibling(const QString& templ, const ExpandedTemplate& ours, const ResidueValues& values,
                                  const QByteArray& candidate, bool wholePath) const {
    // Without an identifier or name the template expands alike for every application, so it cannot
    // show whose file this is.
    if (!ours.usesBundleID && !ours.usesAppName)
        return false;
    auto usedLength = [&](const QString& id, const QString& name) {
        return (ours.usesBundleID ? id.size() : 0) + (ours.usesAppName ? name.size() : 0);
    };
    const qsizetype ownLength = usedLength(values.bundleID, values.appName);
    for (const ResidueSibling& sibling : options_.installed) {
        // Equal lengths are skipped too, which keeps the application's own entry in the installed
        // list from claiming its files.
        if (usedLength(sibling.bundleID, sibling.name) <= ownLength)
            continue;
        ResidueValues other = values;
        other.bundleID = sibling.bundleID;
        other.appName = sibling.name;
        const auto theirs = ResidueTemplate::expand(templ, other);
        // A sibling gets no claim through a name too short to stand beside a wildcard, just as
        // evaluate refuses such a template for the application itself.
        if (!theirs || theirs->shortNameBesideWildcard)
            continue;
        // Walk results are compared over the whole path, because their folders hold wildcards;
        // results of a folder listing are compared by file name.
        const bool hit = wholePath ? theirs->wholePattern().matches(candidate)
                                   : theirs->lastComponentPattern().matches(lastComponent(candidate));
        if (hit)
            return true;
    }
    return false;
}

bool Collection::launchdJobIsOurs(const QByteArray& path, const ResidueValues& values, bool mobile,
                                  bool byName) const {
    using Claim = ResidueCollector::JobClaim;
    // A vague identifier is replaced by an empty one, which launchdJobClaim does not look for, so
    // such an application can claim a job only through its program or by name.
    const QString ownID = ResidueValues::isVagueIdentifier(values.bundleID) ? QString() : values.bundleID;
    Claim ours = ResidueCollector::launchdJobClaim(path, ownID, values.appPath, !mobile);
    // A match by name ranks no higher than one by identifier, so a sibling that holds the job's
    // program still wins.
    if (ours == Claim::none && byName)
        ours = Claim::byIdentifier;
    if (ours == Claim::none)
        return false;
    for (const ResidueSibling& sibling : options_.installed) {
        const QString theirID = ResidueValues::isVagueIdentifier(sibling.bundleID) ? QString() : sibling.bundleID;
        const Claim theirs = ResidueCollector::launchdJobClaim(path, theirID, sibling.path, !mobile);
        // A program inside the sibling's bundle beats a mere identifier. When both bundles hold
        // it, the longer path is the inner one: a login item's bundle wins over the application
        // around it. Equal paths refuse nothing, so our own installed entry does not count against
        // us.
        if (theirs == Claim::byProgram &&
            (ours != Claim::byProgram || trimmedPath(sibling.path).size() > trimmedPath(values.appPath).size()))
            return false;
        // The longer identifier is the closer match: a job named "com.acme.editor.agent" belongs
        // to "com.acme.editor" rather than to "com.acme". With an empty ownID, any sibling named
        // by the job wins.
        if (theirs == Claim::byIdentifier && ours == Claim::byIdentifier && theirID.size() > ownID.size())
            return false;
    }
    return true;
}

void Collection::insert(const QByteArray& url, qint64 size, const QString& reason, const QByteArray& resolved,
                        const platform::FileIdentity& identity) {
    // Two paths to one resolved file count once, and the entry with the larger size stays. If a
    // rule met a link first, the real folder found later replaces it with its own path and reason;
    // on equal sizes the first one stays.
    const auto it = index_.constFind(resolved);
    if (it != index_.constEnd()) {
        if (files_[*it].size >= size)
            return;
        files_[*it] = UninstallRelatedFile{QUuid::createUuid(), url, size, reason, resolved, identity};
        return;
    }
    index_.insert(resolved, files_.size());
    files_.push_back(UninstallRelatedFile{QUuid::createUuid(), url, size, reason, resolved, identity});
}

void Collection::addIfExists(const QByteArray& path, const QString& reason, const ExpandedTemplate& templ) {
    // Tests on the text of the path come first; those that touch the disk follow.
    if (lastComponent(path) == "LoginItems" || !templ.isBelowFixedPrefix(path))
        return;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)  // links followed: a dangling link is nothing
        return;
    const QByteArray resolved = platform::Paths::normalized(path);
    // Both spellings are judged here and below, so a link that leads to a protected folder or to
    // one of the own files is refused as well.
    if (protected_.covers(path, resolved))
        return;
    const QString systemRoot = platform::Roots::systemRoot();
    if (ownfiles::isOwnFile(path, home_, systemRoot) || ownfiles::isOwnFile(resolved, home_, systemRoot))
        return;
    // The link itself is described, unlike in the stat above. A link to a folder is thus not
    // measured as a folder, and the stored identity is that of the link.
    const auto facts = platform::FileFacts::read(path, /*followLinks=*/false);
    if (!facts)
        return;
    qint64 size = 0;
    if (facts->isDirectory()) {
        // du runs under a deadline; when it yields no size, the slower-to-stop count by
        // enumeration takes over. Both are given the cancel token.
        const auto du = folderSizeWithDu(path, kFolderSizeDuDeadlineSeconds, options_.cancel);
        size = du ? *du : folderSizeByEnumeration(path, &options_.cancel);
    } else {
        size = facts->allocatedSize.value_or(0);  // a link is sized as the link
    }
    insert(path, size, reason, resolved, platform::FileIdentity(facts->device, facts->inode));
}

void Collection::evaluate(const std::vector<ResidueRule>& rules, const QString& ownID, const QString& ownName,
                          const QByteArray& bundlePath, bool nested) {
    // A relative path would be read from whatever the working folder holds.
    const auto facts = bundlePath.startsWith('/') ? platform::BundleFacts::read(bundlePath) : std::nullopt;
    const bool mobile = facts && isMobileApp(*facts);
    // An identifier or name that another installed application holds as
    // well names that application's live data as much as ours: nothing is
    // found through it. The application itself (or a copy of it) holds both.
    bool idShared = false;
    bool nameShared = false;
    for (const ResidueSibling& sibling : options_.installed) {
        // A blank identifier or name is never shared; otherwise two applications without one would
        // block each other.
        const bool sameID = !ownID.trimmed().isEmpty() &&
                            sibling.bundleID.trimmed().compare(ownID.trimmed(), Qt::CaseInsensitive) == 0;
        const bool sameName = !ownName.trimmed().isEmpty() &&
                              sibling.name.trimmed().compare(ownName.trimmed(), Qt::CaseInsensitive) == 0;
        // An entry with both values is taken for the application itself. For a login item the same
        // entry is a separately installed application, so there it does count as sharing.
        if (sameID && sameName && !nested)
            continue;
        idShared = idShared || sameID;
        nameShared = nameShared || sameName;
    }
    // The two values are judged apart. If "Editor" and "Editor Beta" both hold "com.acme.editor",
    // the identifier is dropped for "Editor" but its name can still find files.
    const QString bundleID = idShared ? QString() : ownID;
    const QString name = nameShared ? QString() : ownName;
    const ResidueValues values = valuesFor(bundleID, name, bundlePath);
    auto cancelled = [&] { return options_.cancel.isCancelled(); };
    // The searched folders do not depend on the application: stand-in values
    // find them even for an application whose own values are refused.
    ResidueValues standIn = values;
    standIn.bundleID = QStringLiteral("invalid.standin");
    standIn.appName = QStringLiteral("standin");
    standIn.appPath = QByteArrayLiteral("/standin.app");
    for (const ResidueRule& rule : rules) {
        if (!rule.glob)
            continue;
        // This has to finish before the first pass, because a fixed rule filled with an
        // application's name may lead to the very folder that a later glob searches.
        if (const auto t = ResidueTemplate::expand(*rule.glob, standIn); t && t->hasWildcard())
            protected_.addSearchedFolder(t->fixedPrefix);
    }

    // Pass 1: fixed locations.
    for (const ResidueRule& rule : rules) {
        if (cancelled())
            return;
        // For a mobile application, rules of the system domain are passed over here and in the
        // next pass.
        if (!rule.path || (mobile && rule.isSystemDomain()))
            continue;
        if (!ResidueCollector::appliesTo(rule, *rule.path, false, bundleID, name))
            continue;
        // A "*" in a fixed location is part of the name.
        const auto t = ResidueTemplate::expand(*rule.path, values);
        if (!t)
            continue;
        addIfExists(t->text, rule.reason, *t);
    }

    // Pass 2: globs whose wildcards all sit in the last component.
    for (const ResidueRule& rule : rules) {
        if (cancelled())
            return;
        if (!rule.glob || (mobile && rule.isSystemDomain()))
            continue;
        if (!ResidueCollector::appliesTo(rule, *rule.glob, true, bundleID, name))
            continue;
        const auto t = ResidueTemplate::expand(*rule.glob, values);
        // Globs with a wildcard in a folder are left to the third pass.
        if (!t || t->shortNameBesideWildcard || t->folderHasWildcard())
            continue;
        const platform::WildcardPattern pattern = t->lastComponentPattern();
        // Taken from the rule, not from the expanded terms: a rule whose terms all failed to
        // expand must still count as having terms, or every name that fits the pattern would be
        // accepted.
        const bool hasTerms = rule.match && !rule.match->isEmpty();
        const QStringList terms = termsFor(rule, values);
        const QStringList shadows = shadowTermsFor(rule, values, terms);
        for (const platform::DirectoryWalk::Entry& entry : platform::DirectoryWalk::list(t->folder())) {
            if (cancelled())
                return;
            if (!pattern.matches(entry.name) || claimedBySibling(*rule.glob, *t, values, entry.path, false))
                continue;
            // Launchd jobs are judged by program and identifier instead of by terms. Where the
            // rule has no terms, the match of the glob itself serves as the claim by name.
            if (ResidueCollector::isLaunchdJob(entry.path)) {
                if (!launchdJobIsOurs(entry.path, values, mobile, !hasTerms))
                    continue;
            } else if (hasTerms) {
                // For a mobile application only the file name is searched; no file is opened.
                const bool accepted =
                    mobile ? ResidueCollector::mentions(QFile::decodeName(entry.name).toLower(), terms, shadows)
                           : ResidueCollector::matchesTerms(entry.path, rule, terms, mode_, shadows);
                if (!accepted)
                    continue;
            }
            addIfExists(entry.path, rule.reason, *t);
        }
    }

    // Pass 3: globs with a wildcard in a folder component walk their root.
    if (mobile)
        return;
    for (const ResidueRule& rule : rules) {
        if (cancelled())
            return;
        if (!rule.glob)
            continue;
        if (!ResidueCollector::appliesTo(rule, *rule.glob, true, bundleID, name))
            continue;
        const auto t = ResidueTemplate::expand(*rule.glob, values);
        if (!t || t->shortNameBesideWildcard || !t->folderHasWildcard())
            continue;
        const QByteArray root = t->walkRoot();
        if (mode_ == ResidueScanMode::quick) {
            // Quick mode never walks a Library folder, however it is spelled.
            bool inLibrary = false;
            for (const QByteArray& spelling : {root, platform::Paths::normalized(root)}) {
                // "/Users/me/Library" ends with the word and "/Users/me/Library/Caches" holds it
                // between slashes, so both are skipped. "/Users/me/MyLibrary" has neither form and
                // is walked. Lower-casing matters on volumes that ignore letter case.
                const QByteArray lower = trimmedPath(spelling).toLower();
                inLibrary = inLibrary || lower.endsWith("/library") || lower.contains("/library/");
            }
            if (inLibrary)
                continue;
        }
        const platform::WildcardPattern pattern = t->wholePattern();
        const bool hasTerms = rule.match && !rule.match->isEmpty();
        const QStringList terms = termsFor(rule, values);
        const QStringList shadows = shadowTermsFor(rule, values, terms);
        // Hits are only gathered during the walk; reading and sizing them waits until it is over.
        std::vector<QByteArray> found;
        platform::DirectoryWalk::Options walkOptions;
        walkOptions.cancel = options_.cancel;
        platform::DirectoryWalk::walk(root, walkOptions, [&](const platform::DirectoryWalk::Entry& entry) {
            if (pattern.matches(entry.path))
                found.push_back(entry.path);
            // A hit is entered as well, so a match inside a matching folder is found too.
            return platform::DirectoryWalk::Step::descend;
        });
        for (const QByteArray& path : found) {
            if (cancelled())
                return;
            if (claimedBySibling(*rule.glob, *t, values, path, true))
                continue;
            if (ResidueCollector::isLaunchdJob(path)) {
                if (!launchdJobIsOurs(path, values, false, !hasTerms))
                    continue;
            } else if (hasTerms && !ResidueCollector::matchesTerms(path, rule, terms, mode_, shadows)) {
                continue;
            }
            addIfExists(path, rule.reason, *t);
        }
    }
}

bool validUtf8Text(const QByteArray& data, QString* text) {
    // Stateless makes a sequence cut off at the end an error instead of something held for a next
    // call. The text is filled even on failure, so the caller must test the result before using
    // it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    *text = decoder(data);
    return !decoder.hasError();
}

}  // namespace

QString ResidueCollector::homeFolder() {
    const QString home = platform::Roots::home();
    const auto access = DirectoryAccessManager::shared().ensureAccess(home);
    // When access is refused or brings no folder, the plain home path is used and the collection
    // goes on.
    if (access.granted && access.url && !access.url->isEmpty())
        return *access.url;
    return home;
}

// Decides from the rule and the application's values alone, before any disk access, whether a
// template is worth trying. A rule passes when its template depends on the application, when its
// glob hits will be tested against terms later, or when a literal term occurs in the identifier or
// name.
bool ResidueCollector::appliesTo(const ResidueRule& rule, const QString& templ, bool isGlob, const QString& bundleID,
                                 const QString& appName) {
    if (ResidueTemplate::holdsAppPlaceholder(templ))
        return true;
    if (isGlob && rule.match && !rule.match->isEmpty())
        return true;
    if (!rule.match)
        return false;
    const QString id = bundleID.toLower();
    const QString name = appName.toLower();
    for (const QString& term : *rule.match) {
        // Filled with the application's own values, such a term would be found in them every time
        // and prove nothing.
        if (ResidueTemplate::holdsAnyPlaceholder(term))
            continue;
        const QString t = term.toLower();
        // Here a part of a word is enough: the term "acme" fits "com.acmesoft.editor", though
        // mentions would demand a whole token.
        if (!t.isEmpty() && (id.contains(t) || name.contains(t)))
            return true;
    }
    return false;
}

namespace {
// Every character beyond ASCII counts as part of a word, the two halves of a surrogate pair
// included, so a term does not end in the middle of an accented or non-Latin word.
bool isWordChar(QChar c) { return c.unicode() >= 0x80 || c.isLetterOrNumber(); }

// The occurrence of term at `at` in text stands as a whole token.
bool wholeTokenAt(const QString& text, const QString& term, qsizetype at) {
    // An edge is tested only where the term itself has a word character. "edit" fails in "editor"
    // and stands in "com.edit.plist"; ".edit" may follow a letter. The term must not be empty, as
    // its first and last characters are read.
    const qsizetype end = at + term.size();
    if (isWordChar(term.front()) && at > 0 && isWordChar(text.at(at - 1)))
        return false;
    if (isWordChar(term.back()) && end < text.size() && isWordChar(text.at(end)))
        return false;
    return true;
}
}  // namespace

// Looks for a term as a whole token that is not entirely part of a shadow. With the term "acme"
// and the shadow "acme editor", the text "acme editor, acme" has positions 0 to 10 covered; the
// term at 0 is passed over and the one at 13 counts. The comparison is exact, so all texts must
// already be lower-case.
bool ResidueCollector::mentions(const QString& lowered, const QStringList& terms, const QStringList& shadows) {
    std::vector<bool> covered;
    for (const QString& shadow : shadows) {
        for (qsizetype at = lowered.indexOf(shadow); at >= 0; at = lowered.indexOf(shadow, at + 1)) {
            // The marks are created at the first shadow hit; while the vector is empty, nothing is
            // covered.
            if (covered.empty())
                covered.resize(size_t(lowered.size()), false);
            std::fill(covered.begin() + at, covered.begin() + at + shadow.size(), true);
        }
    }
    for (const QString& term : terms) {
        if (term.isEmpty())
            continue;
        // The search moves on by one character, not by the term's length, so overlapping
        // occurrences are tried too.
        for (qsizetype at = lowered.indexOf(term); at >= 0; at = lowered.indexOf(term, at + 1)) {
            if (!wholeTokenAt(lowered, term, at))
                continue;
            if (covered.empty() ||
                !std::all_of(covered.begin() + at, covered.begin() + at + term.size(), [](bool c) { return c; }))
                return true;
        }
    }
    return false;
}

bool ResidueCollector::isLaunchdJob(const QByteArray& path) {
    // Judged by the path alone: the folder's name in any letter case and the file's extension. The
    // content is not looked at.
    const QByteArray folder = lastComponent(parentOf(path)).toLower();
    return (folder == "launchagents" || folder == "launchdaemons") &&
           platform::FileFacts::lowerExtension(lastComponent(path)) == "plist";
}

// Gives the strongest claim an application has on a job: its program lies in the bundle, or else
// the file name or label holds the identifier. Without readContents the label and program stay
// empty, and only the file name can decide.
ResidueCollector::JobClaim ResidueCollector::launchdJobClaim(const QByteArray& path, const QString& bundleID,
                                                             const QByteArray& appPath, bool readContents) {
    const QString id = bundleID.trimmed().toLower();
    QString label;
    QByteArray program;
    if (readContents) {
        // The type first: only a regular file is ever opened.
        const auto facts = platform::FileFacts::read(path, /*followLinks=*/true);
        const auto data = facts && facts->isRegular()
                              ? platform::SafeFile::read(path, platform::BundleFacts::kPropertyListCap)
                              : std::nullopt;
        const auto value = data ? platform::PropertyList::parse(*data) : std::nullopt;
        if (value && value->typeId() == QMetaType::QVariantMap) {
            const QVariantMap job = value->toMap();
            const QVariant l = job.value(QStringLiteral("Label"));
            if (l.typeId() == QMetaType::QString)
                label = l.toString();
            QVariant p = job.value(QStringLiteral("Program"));
            if (p.typeId() != QMetaType::QString) {
                const QVariant args = job.value(QStringLiteral("ProgramArguments"));
                // Program comes first; failing that, the first argument names the executable, as
                // launchd itself does. An empty or malformed list leaves the program empty, and
                // the claim then rests on the identifier.
                p = args.typeId() == QMetaType::QVariantList && !args.toList().isEmpty() ? args.toList().first()
                                                                                         : QVariant();
            }
            if (p.typeId() == QMetaType::QString)
                program = QFile::encodeName(p.toString());
        }
    }
    const QByteArray bundle = trimmedPath(appPath);
    if (program.startsWith('/') && ResidueValues::isUsableAppPath(bundle)) {
        // Bundle and program are each tried as written and as resolved, so a job that reaches the
        // application through a link is still recognized.
        for (const QByteArray& b : {bundle, platform::Paths::normalized(bundle)}) {
            for (const QByteArray& p : {program, platform::Paths::normalized(program)}) {
                // The added slash ends the bundle's name: "/Applications/Edit.app" does not take
                // "/Applications/Edit.app-old/run".
                if (p.startsWith(b + '/'))
                    return JobClaim::byProgram;
            }
        }
    }
    if (!id.isEmpty() && (platform::containsToken(QFile::decodeName(lastComponent(path)).toLower(), id) ||
                          (!label.isEmpty() && platform::containsToken(label.toLower(), id))))
        return JobClaim::byIdentifier;
    return JobClaim::none;
}

bool ResidueCollector::plistContainsTerm(const QVariant& value, const QStringList& terms, const QStringList& shadows) {
    // The pending values sit in a list of their own, so the depth of the property list does not
    // become depth of calls. The order of visits is of no matter, since one hit settles the
    // result.
    std::vector<QVariant> stack{value};
    while (!stack.empty()) {
        const QVariant v = std::move(stack.back());
        stack.pop_back();
        switch (v.typeId()) {
        case QMetaType::QString:
            if (mentions(v.toString().toLower(), terms, shadows))
                return true;
            break;
        case QMetaType::QVariantList:
            for (const QVariant& e : v.toList())
                stack.push_back(e);
            break;
        case QMetaType::QVariantMap: {
            const QVariantMap map = v.toMap();
            // Only the values are searched; a term that appears in a key alone does not count
            // here.
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                stack.push_back(it.value());
            break;
        }
        default:
            break;
        }
    }
    return false;
}

bool ResidueCollector::matchesTerms(const QByteArray& path, const ResidueRule& rule, const QStringList& terms,
                                    ResidueScanMode mode, const QStringList& shadows) {
    if (terms.isEmpty())
        return false;
    const QByteArray name = lastComponent(path);
    // The name is tried first because it needs no reading of the file.
    if (mentions(QFile::decodeName(name).toLower(), terms, shadows))
        return true;
    // In quick mode a deep-only rule ends with the name test.
    if (mode == ResidueScanMode::quick && rule.isDeepOnly())
        return false;
    // The type first: only a regular file is ever opened.
    const auto facts = platform::FileFacts::read(path, /*followLinks=*/true);
    if (!facts || !facts->isRegular())
        return false;
    const bool isPlist = platform::FileFacts::lowerExtension(name) == "plist";
    const auto data = platform::SafeFile::read(path, isPlist ? platform::BundleFacts::kPropertyListCap : kTextTestCap);
    if (!data)
        return false;
    QString text;
    // Data above the text cap skips this test, which can happen only to a property list, as other
    // files are read under that same cap. For a list in text form the test sees its keys as well.
    if (data->size() <= kTextTestCap && validUtf8Text(*data, &text) && mentions(text.toLower(), terms, shadows))
        return true;
    if (!isPlist)
        return false;
    // Parsing reaches what the raw text cannot show, such as the strings of a binary property
    // list.
    const auto value = platform::PropertyList::parse(*data);
    return value && plistContainsTerm(*value, terms, shadows);
}

std::vector<UninstallRelatedFile> ResidueCollector::collect(const QString& bundleID, const QString& appName,
                                                            const QByteArray& bundlePath, const ResidueRules& rules,
                                                            ResidueScanMode mode, const ResidueCollectOptions& options) {
    const std::vector<ResidueRule> list = rules.filtered(mode).rules;
    Collection collection(options, mode, homeFolder());
    collection.evaluate(list, bundleID, appName, bundlePath);

    QByteArray base = bundlePath;
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    // evaluate has already run with the identifier and name, so those results are still returned.
    if (!base.startsWith('/'))
        return collection.take();  // names no bundle: nothing inside it is read
    for (const platform::DirectoryWalk::Entry& entry : platform::DirectoryWalk::list(base + "/Contents/Library/LoginItems")) {
        if (options.cancel.isCancelled())
            break;
        if (platform::FileFacts::lowerExtension(entry.name) != "app")
            continue;
        const auto facts = platform::BundleFacts::read(entry.path);
        // A login item without an identifier is passed over, even when its name is known.
        if (!facts || facts->bundleIdentifier().isEmpty())
            continue;
        QString name;
        // The display name is preferred, then the bundle name, and last the file name without its
        // ending; the 4 characters cut there are ".app", which the extension test above has
        // assured.
        if (const auto display = facts->infoString(QStringLiteral("CFBundleDisplayName")))
            name = *display;
        else if (const auto bundleName = facts->infoString(QStringLiteral("CFBundleName")))
            name = *bundleName;
        else
            name = QFile::decodeName(entry.name.left(entry.name.size() - 4));
        // The same collection is used again, so a file that both the application and its login
        // item lead to stays one entry.
        collection.evaluate(list, facts->bundleIdentifier(), name, entry.path, /*nested=*/true);
    }
    return collection.take();
}

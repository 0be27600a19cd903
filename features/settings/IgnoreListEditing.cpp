/*
 * Turns settings keys into lists of ignored entries and back, and holds the fixed tables that say
 * which lists exist and where they are stored. A caller finds a module or junk section by its
 * title, takes its key, reads the entries, edits its own copy and writes the whole list back. Only
 * the tables are kept between calls, so a caller that holds a copy must read again to see later
 * changes. The remaining functions turn a stored entry into what a row shows: a language label, or
 * the source of its icon.
 */
#include "features/settings/IgnoreListEditing.h"

#include "platform/Defaults.h"

namespace settings {

QStringList readIgnoreEntries(const QString& key) {
    return platform::Defaults::group().stringArray(key).value_or(QStringList());
}

void writeIgnoreEntries(const QStringList& entries, const QString& key) {
    QVariantList stored;
    stored.reserve(entries.size());
    for (const QString& e : entries)
        stored << e;
    platform::Defaults::group().set(key, stored);
}

// The match is exact and case-sensitive, and one call takes out one copy: removing "a" from a, b,
// a leaves b, a. The list is edited in place and stays untouched when the result is false.
bool removeFirstEntry(QStringList& entries, const QString& entry) {
    const qsizetype at = entries.indexOf(entry);
    if (at < 0)
        return false;
    entries.removeAt(at);
    return true;
}

const std::vector<IgnoreModule>& ignoreModules() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The two flags closing a row are isJunk and hasSystemAppsSwitch, in that order.
    // Lookups compare the title, so it must stay unique.
    static const std::vector<IgnoreModule> modules{
        {QStringLiteral("Junk Files"), QStringLiteral("trash"), QString(), true, false},
        {QStringLiteral("Mail Attachments Cache"), QStringLiteral("envelope"),
         QStringLiteral("settings.ignore.mailAttachments"), false, false},
        {QStringLiteral("Uninstall Apps"), QStringLiteral("app.dashed"), QStringLiteral("settings.ignore.uninstaller"),
         false, true},
        {QStringLiteral("Leftovers"), QStringLiteral("bin.xmark"), QStringLiteral("settings.ignore.leftovers"), false,
         false},
        {QStringLiteral("Large & Old Files"), QStringLiteral("doc.text.magnifyingglass"),
         QStringLiteral("settings.ignore.largeOld"), false, false},
        {QStringLiteral("Duplicate Files"), QStringLiteral("square.on.square"),
         QStringLiteral("settings.ignore.duplicates"), false, false},
        {QStringLiteral("Similar Photos"), QStringLiteral("photo.on.rectangle"),
         QStringLiteral("settings.ignore.similarPhotos"), false, false},
    };
    return modules;
}

std::optional<IgnoreModule> ignoreModuleNamed(const QString& title) {
    for (const IgnoreModule& m : ignoreModules())
        if (m.title == title)
            return m;
    return std::nullopt;
}

const std::vector<JunkSubcategory>& junkSubcategories() {
    static const std::vector<JunkSubcategory> subcategories = [] {
        const std::pair<const char*, const char*> table[] = {
            {"Xcode Junk", "xcodeJunk"},     {"User Cache", "userCache"},   {"User Logs", "userLogs"},
            {"System Cache", "systemCache"}, {"System Logs", "systemLogs"}, {"Languages", "languages"},
            {"Browser Cache", "browserCache"}, {"iOS Backups", "iosBackups"},
        };
        std::vector<JunkSubcategory> out;
        // The second column completes the key: User Logs is stored under
        // settings.ignore.junk.userLogs. Changing such a name would leave entries already saved
        // under the old key unread.
        for (const auto& [title, name] : table)
            out.push_back({QString::fromLatin1(title), QStringLiteral("settings.ignore.junk.") + QLatin1String(name)});
        return out;
    }();
    return subcategories;
}

std::optional<JunkSubcategory> junkSubcategoryNamed(const QString& title) {
    for (const JunkSubcategory& s : junkSubcategories())
        if (s.title == title)
            return s;
    return std::nullopt;
}

bool ignoreSystemApps() { return platform::Defaults::group().boolValue(ignoreSystemAppsKey).value_or(true); }

void setIgnoreSystemApps(bool on) { platform::Defaults::group().set(ignoreSystemAppsKey, on); }

namespace {
// The name the locale gives a language, with its region when the
// identifier names one ("Portuguese (Brazil)"); empty when it has none.
QString languageName(const QString& identifier, const QLocale& locale) {
    Q_UNUSED(locale);
    QString id = identifier;
    id.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QLocale named(id);
    if (named.language() == QLocale::C || named.language() == QLocale::AnyLanguage)
        return {};
    // A well-formed identifier of an unknown language still falls back to C;
    // one whose first part is not the named language's code is a guess.
    const QString base = id.section(QLatin1Char('_'), 0, 0).toLower();
    if (QLocale::languageToCode(named.language(), QLocale::ISO639) != base &&
        QLocale::languageToCode(named.language(), QLocale::ISO639Part1) != base &&
        QLocale::languageToCode(named.language(), QLocale::ISO639Part2) != base)
        return {};
    QString name = QLocale::languageToString(named.language());
    // QLocale fills in a territory even for a bare language, so the region is added only when the
    // identifier had a further part: pt-BR gives "Portuguese (Brazil)", while pt gives
    // "Portuguese".
    if (id.contains(QLatin1Char('_')) && named.territory() != QLocale::AnyTerritory)
        name += QStringLiteral(" (") + QLocale::territoryToString(named.territory()) + QLatin1Char(')');
    return name;
}
}  // namespace

QString ignoredLanguageLabel(const QString& entry, const QLocale& locale) {
    const QString t = entry.trimmed();
    const QString base = t.section(QLatin1Char('-'), 0, 0);
    // The whole identifier is tried first so that a region is kept, then the part before the first
    // hyphen. For pt-BR the result is "Portuguese (Brazil) (pt-BR)".
    QString name = languageName(t, locale);
    if (name.isEmpty())
        name = languageName(base, locale);
    if (name.isEmpty())
        name = t;
    if (name.toLower() != t.toLower())
        return name + QStringLiteral(" (") + t + QLatin1Char(')');
    return t;
}

EntryIconSource entryIconSource(const QString& entry) {
    const QString t = entry.trimmed();
    // The slash is tested before the dot because paths often contain dots: /tmp/old.log is a file,
    // org.example.editor an application, and a plain word neither. Nothing is looked up here, so
    // the target may not exist.
    if (t.startsWith(QLatin1Char('/')))
        return {EntryIconSource::Kind::file, t};
    if (t.contains(QLatin1Char('.')))
        return {EntryIconSource::Kind::application, t};
    return {EntryIconSource::Kind::generic, QString()};
}

}  // namespace settings

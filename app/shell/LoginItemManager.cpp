#include "app/shell/LoginItemManager.h"

#include "platform/CurrentDesktop.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/SessionLoginItems.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kLaunchAtLoginKey = QStringLiteral("settings.menu.launchAtLogin");
// True while the entry in the autostart folder is one this app wrote and has
// not removed: its absence then means someone else removed it.
const QString kEntryWrittenKey = QStringLiteral("Tarnwick.LoginItem.entryWritten");
constexpr qint64 kMaxEntryBytes = 64 * 1024;
}  // namespace

LoginItemManager& LoginItemManager::shared() {
    static LoginItemManager manager;
    return manager;
}

QString LoginItemManager::autostartEntryPath() const {
    return platform::Roots::configHome() + QStringLiteral("/autostart/") + helperBundleID + QStringLiteral(".desktop");
}

QString LoginItemManager::menubarProgram() const {
    if (!programOverride_.isEmpty())
        return programOverride_;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/TarnwickMenubar");
}

QString LoginItemManager::quotedExecArgument(const QString& argument) {
    // Reserved characters force quoting; inside quotes ", `, $ and \ take a
    // backslash.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument) {
        if (reserved.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    QString out;
    if (!needsQuotes) {
        out = argument;
    } else {
        out = QStringLiteral("\"");
        for (QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            out += c;
        }
        out += QLatin1Char('"');
    }
    // "%" introduces field codes; a literal one is doubled.
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return out;
}

QByteArray LoginItemManager::desktopEntry(const QString& program) {
    // The Exec value is also a string value, whose own escapes apply on top.
    QString exec = quotedExecArgument(program);
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    exec.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    exec.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    exec.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    // TryExec names the program unquoted: once the app is uninstalled, the
    // desktop skips the entry instead of starting a missing program at every
    // login (removing a package never touches a home folder).
    QString tryExec = program;
    tryExec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    tryExec.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    tryExec.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    tryExec.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=TarnwickMenubar\n");
    text += QStringLiteral("Comment=Tarnwick in the menu bar\n");
    text += QStringLiteral("TryExec=") + tryExec + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + exec + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("NoDisplay=true\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

void LoginItemManager::setEnabled(bool enabled) {
    const QString path = autostartEntryPath();
    const QByteArray pathBytes = QFile::encodeName(path);
    platform::Defaults& defaults = platform::Defaults::group();
    if (!enabled) {
        // unlink removes a link itself, never what it points to.
        ::unlink(pathBytes.constData());
        // The system's entry of our name starts it for every account: an
        // entry of the person's own hides it for them.
        const QString session = platform::SessionLoginItems::sessionPath(helperBundleID + QStringLiteral(".desktop"));
        if (!session.isEmpty() && session != path)
            platform::SessionLoginItems::remove(session);
        defaults.remove(kEntryWrittenKey);
        return;
    }
    // Where the session reads a system entry of our name beneath the
    // person's (Xfce), ours says what keeps that one from starting.
    const QByteArray entry =
        platform::SessionLoginItems::overLayers(helperBundleID + QStringLiteral(".desktop"), desktopEntry(menubarProgram()));
    if (sessionEntry().startsOurProgram || platform::SafeFile::read(path, kMaxEntryBytes, false, false) == entry) {
        defaults.set(kEntryWrittenKey, true);
        return;
    }
    if (!QDir().mkpath(platform::Roots::configHome() + QStringLiteral("/autostart")))
        return;
    // A link or folder in the entry's place is not ours to write through.
    struct stat st {};
    if (::lstat(pathBytes.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (!S_ISLNK(st.st_mode))
            return;
        ::unlink(pathBytes.constData());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(entry);
    if (file.commit())
        defaults.set(kEntryWrittenKey, true);
}

bool LoginItemManager::entryRemovedOutside() const {
    if (!platform::Defaults::group().boolForKey(kEntryWrittenKey))
        return false;
    // Only a file that is surely not there counts: a folder that cannot be
    // read says nothing about its entries.
    struct stat st {};
    if (::lstat(QFile::encodeName(autostartEntryPath()).constData(), &st) == 0 || errno != ENOENT)
        return false;
    return platform::SessionLoginItems::sessionPath(helperBundleID + QStringLiteral(".desktop")).isEmpty();
}

LoginItemManager::SessionEntry LoginItemManager::sessionEntry() const {
    const QString path = platform::SessionLoginItems::sessionPath(helperBundleID + QStringLiteral(".desktop"));
    if (path.isEmpty())
        return {};
    // The desktop follows a link to an entry as it reads the folder; only a
    // regular file is read. Xfce reads the system's entry beneath the
    // person's.
    const std::optional<QByteArray> text = platform::SessionLoginItems::sessionText(helperBundleID + QStringLiteral(".desktop"));
    if (!text)
        return {};
    const QStringList desktops = platform::SessionLoginItems::sessionDesktops();
    const auto entry = platform::SessionLoginItems::describe(path, *text, desktops, QString(),
                                                             &platform::SessionLoginItems::programExists);
    if (!entry)
        return {};
    SessionEntry out;
    out.started = entry->startsAtLogin();
    if (entry->cannotTell)
        out.unknown = entry->notStarting;
    // Made an Xfce trigger or given a start condition there, it is the
    // desktop's too.
    out.desktopsOff = !entry->switchedOn || !entry->forThisDesktop || !entry->trigger.isEmpty() || !entry->startsOn.isEmpty();
    const auto ours = platform::SessionLoginItems::describe(path, desktopEntry(menubarProgram()), desktops, QString(), {});
    out.startsOurProgram = out.started && ours && entry->exec == ours->exec;
    return out;
}

bool LoginItemManager::isEnabled() const { return sessionEntry().started; }

QString LoginItemManager::whyNeitherOnNorOff() const { return sessionEntry().unknown; }

QStringList LoginItemManager::installedProgramFolders() const {
    if (!installedOverride_.isEmpty())
        return installedOverride_;
    return {QStringLiteral("/usr/lib/tarnwick"), QStringLiteral("/usr/local/lib/tarnwick")};
}

bool LoginItemManager::isInstalledCopy() const {
    const QString program = menubarProgram();
    const QString folder = QDir::cleanPath(QFileInfo(program).absolutePath());
    // The folder as written and as the kernel resolves it ("/lib" is often a
    // link to "/usr/lib").
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    for (const QString& installed : installedProgramFolders()) {
        const QString clean = QDir::cleanPath(installed);
        if (folder == clean || (!resolved.isEmpty() && resolved == QFileInfo(clean).canonicalFilePath()))
            return true;
    }
    return false;
}

void LoginItemManager::syncFromSettings() {
    platform::Defaults& defaults = platform::Defaults::group();
    if (!defaults.object(kLaunchAtLoginKey).isValid())
        defaults.set(kLaunchAtLoginKey, true);
    if (!isInstalledCopy())
        return;
    // An entry the desktop's own settings switched off, or keep from this
    // desktop, is the person's choice: a start neither rewrites it (which
    // would clear the mark) nor removes it.
    if (sessionEntry().desktopsOff)
        return;
    // The desktop's own startup settings (GNOME Tweaks, Xfce's session
    // settings) remove an entry by deleting its file: that is the person
    // turning it off, so the setting follows rather than the file coming
    // back at every start.
    if (defaults.boolForKey(kLaunchAtLoginKey) && entryRemovedOutside()) {
        defaults.set(kLaunchAtLoginKey, false);
        defaults.remove(kEntryWrittenKey);
        return;
    }
    setEnabled(defaults.boolForKey(kLaunchAtLoginKey));
}

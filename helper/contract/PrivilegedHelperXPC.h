#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The one contract between the main application and the helper tool: the
// service's name, its three requests and how they travel. Each request goes
// over a connection of its own to the helper's socket as one message (a
// 4-byte big-endian length, then that many bytes of JSON); the helper
// answers with one message holding the JSON of a StartupToggleResult (zero
// bytes when it could not encode one) and the connection ends.
class PrivilegedHelperXPC final {
public:
    PrivilegedHelperXPC() = delete;

    // The launchd label, bundle identifier and executable name of the helper,
    // and the job that the main application installs and looks up.
    static QString serviceName() { return QStringLiteral("com.quelvo.Tarnwick.helper"); }

    // Where the installed helper listens: a socket in a folder that only root
    // can write (the stand-in for its Mach service).
    static QByteArray defaultSocketPath() {
        return QByteArrayLiteral("/run/com.quelvo.Tarnwick.helper/com.quelvo.Tarnwick.helper.sock");
    }

    // A request, and a reply, is at most this long.
    static constexpr qint64 maxMessageBytes = 64 * 1024;

    enum class Selector { Ping, MoveToArchive, RestoreFromArchive };

    // "pingWithReply:", "moveToArchiveWithPlistPath:reply:",
    // "restoreFromArchiveWithOriginalPath:storedName:reply:".
    static QString selectorName(Selector selector);

    struct Request {
        Selector selector = Selector::Ping;
        QString plistPath;     // moveToArchive
        QString originalPath;  // restoreFromArchive
        QString storedName;    // restoreFromArchive

        static Request ping();
        static Request moveToArchive(const QString& plistPath);
        static Request restoreFromArchive(const QString& originalPath, const QString& storedName);

        QByteArray toJson() const;
        // Nothing for anything but an object naming one of the three
        // selectors with the string arguments it takes.
        static std::optional<Request> fromJson(const QByteArray& data);
    };

    // The helper's refusals and failures, written without a final period.
    static QString notAuthorized() { return QStringLiteral("Not authorized"); }
    // No polkit authentication agent runs in the person's session, so no
    // password could be asked for.
    static QString noAuthenticationAgent() {
        return QStringLiteral("No authentication agent is running, so the change cannot be approved");
    }
    static QString invalidPath() { return QStringLiteral("Invalid path"); }
    static QString fileNotFound() { return QStringLiteral("File not found"); }
    static QString archivedFileNotFound() { return QStringLiteral("Archived file not found"); }
    static QString targetAlreadyExists() { return QStringLiteral("Target already exists"); }
    static QString badRequest() { return QStringLiteral("Bad request"); }

    // Paths and names travel as the UTF-8 bytes of their text. Text that does
    // not come back unchanged from UTF-8 (a lone surrogate such as
    // "x\ud800.plist" turns into "x?.plist") would name another file, so it
    // is refused at both ends.
    static bool survivesUtf8(const QString& text) { return QString::fromUtf8(text.toUtf8()) == text; }

    // The name an archived property list gets when `name` is taken in its
    // archive folder: number 0 is the name itself, then "stem (n).ext"
    // ("com.example.agent (1).plist"; "agent (1)" for a name without an
    // extension). The helper and the main application name files alike.
    static QByteArray numberedName(const QByteArray& name, int number);
};

#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <sys/types.h>

// The system's authority (polkit), asked whether a process may make a change
// through the helper. The package's action lets it ask the person for an
// administrator's password first. Anything but a plain yes within the time
// is a no: no bus, no authority on it, an error, a refusal or silence.
class PolkitAuthority final {
public:
    PolkitAuthority() = delete;

    // The one action every change through the helper is checked against.
    static QString actionId() { return QStringLiteral("com.quelvo.Tarnwick.helper"); }

    // A process as polkit names it: its pid with its start time (a pid alone
    // may pass to another process), and its user.
    struct Subject {
        pid_t pid = 0;
        quint64 startTime = 0;
        uid_t uid = 0;
    };

    // What the person approves, handed to polkit as the question's details:
    // its agents show them, and the action's message names them ("item" and
    // "turn").
    using Details = QMap<QString, QString>;

    // Yes; no (a refusal, an error, silence); or no because nobody could be
    // asked: no authentication agent runs for the subject's session, so a
    // password could not even be asked for.
    enum class Answer { Yes, No, NoAgent };

    // busAddress empty: the system bus. While the authority decides, the
    // connection of the client that asked (clientFd, -1 for none) is
    // watched: when the client hangs up, the question is called off.
    static Answer ask(const QByteArray& busAddress, const Subject& subject, const Details& details,
                      double timeoutSeconds, int clientFd = -1);
};

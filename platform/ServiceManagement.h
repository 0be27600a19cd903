#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// The error object of a failed installation, as the platform reports it.
struct BlessError {
    QString domain;
    qint64 code = 0;
    QString description;    // empty when the platform gave none
    QString failureReason;  // empty when the platform gave none
    QString userInfo;       // the user-info dictionary's description
};

// How installing a privileged helper ended, step by step as the platform
// does it: create an authorization, obtain the right to install (the
// administrator prompt), install the job into the system domain.
struct BlessOutcome {
    enum class Step { Blessed, AuthorizationCreateFailed, AuthorizationCopyRightsFailed, BlessFailed };
    Step step = Step::Blessed;
    int status = 0;                   // the authorization status of a failed authorization step
    std::optional<BlessError> error;  // BlessFailed: the error object, when there is one

    bool ok() const { return step == Step::Blessed; }
};

// Authorization status values of the platform.
inline constexpr int kAuthorizationDenied = -60005;
inline constexpr int kAuthorizationCanceled = -60006;
// Nobody could be asked: no authentication agent runs in the session.
inline constexpr int kAuthorizationInteractionNotAllowed = -60007;
inline constexpr int kAuthorizationInternal = -60008;

// The system job domain: whether a privileged helper's job is known, and
// installing (blessing) one. Blocking calls; the installation waits for the
// person at the administrator prompt, so neither runs on the GUI thread.
class ServiceManagement {
public:
    virtual ~ServiceManagement() = default;

    // Whether the system domain knows a job of this label.
    virtual bool systemJobExists(const QString& label) = 0;
    // Installs the job of this label into the system domain after asking an
    // administrator.
    virtual BlessOutcome blessSystemJob(const QString& label) = 0;

    // The one in force; tests install their own (nullptr puts the system's back).
    static ServiceManagement& current();
    static void setCurrent(ServiceManagement* management);
};

// The system's job domain is systemd's: a job is the unit "<label>.service",
// looked up with systemctl; installing runs the root-owned installer beside
// the application through pkexec, which asks for an administrator. The
// installer copies the helper into place and writes, enables and starts its
// unit. pkexec's own failures map onto the authorization steps:
//   pkexec cannot be started                  -> AuthorizationCreate, kAuthorizationInternal
//   the person dismissed the prompt (126)     -> AuthorizationCopyRights, kAuthorizationCanceled
//   no authentication agent (127, and pkexec   -> AuthorizationCopyRights, kAuthorizationInteractionNotAllowed
//     says it found none or could not start
//     its own on a terminal)
//   not authorized (127)                      -> AuthorizationCopyRights, kAuthorizationDenied
//   the installer failed (its exit status n)  -> an error of domain "CFErrorDomainLaunchd",
//                                                code n, its last line of output as description
// Tools go through the child-process runner, so tests replace them there.
class SystemdServiceManagement final : public ServiceManagement {
public:
    struct Paths {
        QByteArray systemctl = QByteArrayLiteral("/usr/bin/systemctl");
        QByteArray pkexec = QByteArrayLiteral("/usr/bin/pkexec");
        // Empty: "com.quelvo.Tarnwick.helper-installer" beside the running program.
        QByteArray installer;
        // Empty: the running program, as the kernel knows it.
        QByteArray client;
    };

    SystemdServiceManagement() = default;
    explicit SystemdServiceManagement(Paths paths) : paths_(std::move(paths)) {}

    bool systemJobExists(const QString& label) override;
    BlessOutcome blessSystemJob(const QString& label) override;

    QByteArray installerPath() const;
    QByteArray clientPath() const;

    // Installer exit status for a file that is not root's alone.
    static constexpr int kUnsafeFileStatus = 3;

private:
    Paths paths_;
};

}  // namespace platform

/*
 * Chooses the service manager in use and implements the systemd one, which asks systemctl whether
 * a unit is loaded and has pkexec run an installer as root. Both commands go through ProcessRunner
 * with a time limit. An install first checks the installer file, then runs it, and finally turns
 * the way the process ended into a BlessOutcome whose step tells a refused authorization from a
 * failed installation.
 */
#include "platform/ServiceManagement.h"

#include "platform/Process.h"

#include <atomic>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Null selects the built-in systemd manager. The pointer is not owned: nothing here deletes it, so
// the object must outlive its use through current().
std::atomic<ServiceManagement*> installed{nullptr};

// Gives the path of the running executable, or nothing when the link cannot be read. readlink
// writes no terminating zero, so the length has to come from n.
QByteArray runningProgram() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

// Searches from the end for a line that is not blank, so "copying\ndisk full\n" gives "disk full".
// Output with blank lines only gives an empty string.
QString lastLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.isEmpty())
            return QString::fromUtf8(line);
    }
    return {};
}

BlessOutcome blessFailure(qint64 code, const QString& description) {
    BlessOutcome outcome;
    outcome.step = BlessOutcome::Step::BlessFailed;
    // Without a description no error is attached and code is dropped; the caller sees only the
    // failed step.
    if (description.isEmpty())
        return outcome;
    BlessError error;
    error.domain = QStringLiteral("CFErrorDomainLaunchd");
    error.code = code;
    error.description = description;
    error.userInfo = QStringLiteral("{\n    NSLocalizedDescription = \"%1\";\n}").arg(description);
    outcome.error = error;
    return outcome;
}

}  // namespace

ServiceManagement& ServiceManagement::current() {
    static SystemdServiceManagement system;
    // Loaded once, so the null test and the dereference see the same pointer even if setCurrent()
    // runs in between.
    ServiceManagement* m = installed.load();
    return m ? *m : system;
}

void ServiceManagement::setCurrent(ServiceManagement* management) { installed.store(management); }

QByteArray SystemdServiceManagement::installerPath() const {
    if (!paths_.installer.isEmpty())
        return paths_.installer;
    const QByteArray self = runningProgram();
    // Keeps the program's folder with its slash: for "/opt/tw/app" the last slash is at 7, and
    // left(8) is "/opt/tw/".
    return self.left(self.lastIndexOf('/') + 1) + "com.quelvo.Tarnwick.helper-installer";
}

QByteArray SystemdServiceManagement::clientPath() const {
    return paths_.client.isEmpty() ? runningProgram() : paths_.client;
}

bool SystemdServiceManagement::systemJobExists(const QString& label) {
    ProcessRequest request(paths_.systemctl);
    request.arg(QByteArrayLiteral("show"))
        .arg(QByteArrayLiteral("--property=LoadState"))
        .arg(QByteArrayLiteral("--value"))
        .arg(label.toUtf8() + ".service");
    request.output = ProcessOutput::StdoutOnly;
    request.timeoutSeconds = 10;
    const ProcessResult result = ProcessRunner::run(request);
    // The exit status alone is not enough, since systemctl show also succeeds for an unknown unit
    // and prints "not-found". "loaded" means that systemd has read the unit, not that it is
    // running.
    return result.succeeded() && result.output.trimmed() == "loaded";
}

BlessOutcome SystemdServiceManagement::blessSystemJob(const QString& label) {
    Q_UNUSED(label);  // the installer knows the one job it installs
    // pkexec runs the installer as root; a file anyone but root could change
    // would hand root to whoever changed it.
    const QByteArray installer = installerPath();
    struct stat st {};
    // lstat looks at a link itself, so a link in the installer's place fails the regular-file test
    // below.
    if (::lstat(installer.constData(), &st) != 0)
        return blessFailure(2, QStringLiteral("The helper installer is missing: %1").arg(QString::fromUtf8(installer)));
    // Mode 0755 passes, while 0775 is refused because its group write bit is set.
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return blessFailure(kUnsafeFileStatus,
                            QStringLiteral("The helper installer must belong to root and be writable by root only"));

    ProcessRequest request(paths_.pkexec);
    request.arg(installer).arg(QByteArrayLiteral("--client")).arg(clientPath());
    // Both streams are needed, as the text is searched for pkexec's own messages and for the
    // installer's last line.
    request.output = ProcessOutput::Merged;
    // The person may take a while at the prompt, but not forever.
    request.timeoutSeconds = 600;
    const ProcessResult result = ProcessRunner::run(request);

    BlessOutcome outcome;
    if (!result.started()) {
        outcome.step = BlessOutcome::Step::AuthorizationCreateFailed;
        outcome.status = kAuthorizationInternal;
        return outcome;
    }
    // A process that was stopped or killed has no exit code worth reporting, so the failure
    // carries no error details.
    if (!result.exited || result.timedOut || result.cancelled)
        return blessFailure(0, QString());
    // pkexec itself uses 126 for a dismissed prompt and 127 for a missing authorization or an
    // error; other codes come from the installer.
    switch (result.exitCode) {
    case 0:
        return outcome;
    case 126:
        outcome.step = BlessOutcome::Step::AuthorizationCopyRightsFailed;
        outcome.status = kAuthorizationCanceled;
        return outcome;
    case 127:
        outcome.step = BlessOutcome::Step::AuthorizationCopyRightsFailed;
        // With no agent in the session pkexec tries one of its own on the
        // terminal; without a terminal that fails too.
        outcome.status = result.output.contains("No authentication agent found") ||
                                 result.output.contains("Error creating textual authentication agent")
                             ? kAuthorizationInteractionNotAllowed
                             : kAuthorizationDenied;
        return outcome;
    default:
        // An installer that ends with 3 after printing "disk full" gives an error with code 3 and
        // that text. If it printed nothing, the code is lost too, as blessFailure() attaches no
        // error without a description.
        return blessFailure(result.exitCode, lastLine(result.output));
    }
}

}  // namespace platform

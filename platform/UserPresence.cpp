/*
 * Checks the account password with a PAM transaction whose questions are carried to a prompter on
 * the GUI thread. confirm() prepares the arguments and calls runPam(), directly or on a worker
 * thread; PAM then calls back into converse(), which hops to the GUI thread for each message and
 * returns the answers in malloc'd memory. The gate and the prompter are process-wide atomic
 * pointers that nothing here owns, so an installed object must outlive its use. A caller off the
 * GUI thread blocks until that thread serves events, so the GUI thread must not be waiting for it.
 */
#include "platform/UserPresence.h"
#include "platform/LazyLibrary.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <pwd.h>
#include <security/pam_appl.h>
#include <strings.h>
#include <unistd.h>

namespace platform {

// explicit_bzero is used because a plain memset on a buffer about to be dropped may be optimised
// away.
void wipeSecret(QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    // data() detaches: only this object's own buffer is overwritten.
    ::explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

// A QString holds two bytes per QChar, so a text of 8 units needs 16 bytes overwritten.
void wipeSecret(QString& text) {
    if (text.isEmpty())
        return;
    ::explicit_bzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

// ---------------------------------------------------------------------------

namespace {

std::atomic<UserPresenceGate*> gSharedGate{nullptr};
std::atomic<PresencePrompter*> gPrompter{nullptr};

QByteArray currentUserName() {
    struct passwd pw {};
    struct passwd* found = nullptr;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 for "no fixed limit"; 16384 bytes are used then.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // empty name makes confirm() report unavailable.
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QByteArray(found->pw_name);
}

// Runs fn on the GUI thread and waits for it. The caller is a PAM thread; the
// GUI thread is either in its own event loop or in confirm()'s local one.
template <typename Fn>
void onGuiThread(Fn&& fn) {
    // A blocking queued call to the thread that makes it would wait for itself forever, so fn runs
    // directly here.
    if (MainThread::isCurrent()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
}

// Reaches converse() through PAM's data pointer and lives on the stack of runPam() until the
// transaction has ended. The flag is needed because PAM's return code alone does not tell a closed
// prompt from a wrong password.
struct Conversation {
    QString reason;
    bool cancelled = false;
};

int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    auto* conv = static_cast<Conversation*>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    // Zeroed memory matters: messages that need no answer keep a null resp, and fail() can walk
    // the whole array at any point.
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    // PAM takes the replies over only on success. On an error, answers already collected for
    // earlier messages must be wiped and freed here.
    auto fail = [&](int code) {
        for (int i = 0; i < count; ++i) {
            if (replies[i].resp) {
                ::explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
                std::free(replies[i].resp);
            }
        }
        std::free(replies);
        return code;
    };
    // Loaded once, so all messages of this call go to the same prompter even if another is
    // installed meanwhile.
    PresencePrompter* prompter = gPrompter.load();
    for (int i = 0; i < count; ++i) {
        const pam_message* m = messages[i];
        const QString text = QString::fromLocal8Bit(m->msg ? m->msg : "");
        switch (m->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
        case PAM_PROMPT_ECHO_ON: {
            std::optional<QByteArray> answer;
            const bool echo = m->msg_style == PAM_PROMPT_ECHO_ON;
            if (prompter)
                onGuiThread([&] { answer = prompter->askSecret(conv->reason, text, echo); });
            // No prompter leaves the answer empty too, and so counts as cancelled. An empty
            // password is still an answer and goes on to PAM.
            if (!answer) {
                conv->cancelled = true;
                return fail(PAM_CONV_ERR);
            }
            // PAM releases the reply with free(), so it must come from malloc. The extra byte is
            // for the terminator: a 6-byte answer takes 7.
            char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(answer->size()) + 1));
            if (!copy) {
                wipeSecret(*answer);
                return fail(PAM_BUF_ERR);
            }
            std::memcpy(copy, answer->constData(), static_cast<size_t>(answer->size()));
            copy[answer->size()] = '\0';
            wipeSecret(*answer);
            replies[i].resp = copy;
            break;
        }
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            if (prompter)
                onGuiThread([&] { prompter->showMessage(conv->reason, text, m->msg_style == PAM_ERROR_MSG); });
            break;
        default:
            return fail(PAM_CONV_ERR);
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

PresenceOutcome runPam(const QByteArray& service, const QByteArray& user, const QByteArray& confDir,
                       const QString& reason) {
    Conversation conv{reason, false};
    const pam_conv callbacks{&converse, &conv};
    pam_handle_t* handle = nullptr;
    int rc = confDir.isEmpty()
                 ? ::pam_start(service.constData(), user.constData(), &callbacks, &handle)
                 : ::pam_start_confdir(service.constData(), user.constData(), &callbacks, confDir.constData(), &handle);
    if (rc != PAM_SUCCESS || !handle)
        return {PresenceResult::unavailable, QString::fromLocal8Bit(::pam_strerror(handle, rc))};
    rc = ::pam_authenticate(handle, 0);
    // A right password is not enough: the account must also be valid, so an expired one ends as
    // failed.
    if (rc == PAM_SUCCESS)
        rc = ::pam_acct_mgmt(handle, 0);
    PresenceOutcome out;
    // The flag is looked at before rc, since a closed prompt reaches PAM as an ordinary
    // conversation error and would otherwise read as failed.
    if (conv.cancelled)
        out = {PresenceResult::cancelled, {}};
    else if (rc == PAM_SUCCESS)
        out = {PresenceResult::confirmed, {}};
    else
        out = {PresenceResult::failed, QString::fromLocal8Bit(::pam_strerror(handle, rc))};
    ::pam_end(handle, rc);
    return out;
}

}  // namespace

UserPresenceGate& UserPresenceGate::shared() {
    if (UserPresenceGate* g = gSharedGate.load())
        return *g;
    // Built on the first call that finds no replacement, and kept until the process ends, so the
    // returned reference stays valid.
    static PamUserPresenceGate pam;
    return pam;
}

void UserPresenceGate::setShared(UserPresenceGate* gate) { gSharedGate.store(gate); }

PamUserPresenceGate::PamUserPresenceGate(QString service, QString user, QString confDir)
    : service_(std::move(service)), user_(std::move(user)), confDir_(std::move(confDir)) {}

void PamUserPresenceGate::setPrompter(PresencePrompter* prompter) { gPrompter.store(prompter); }
PresencePrompter* PamUserPresenceGate::prompter() { return gPrompter.load(); }

PresenceOutcome PamUserPresenceGate::confirm(const QString& reason) {
    if (!gPrompter.load() || !QCoreApplication::instance())
        return {PresenceResult::unavailable, QStringLiteral("No way to ask for the account password.")};
    const QByteArray service = service_.toUtf8();
    const QByteArray user = user_.isEmpty() ? currentUserName() : user_.toLocal8Bit();
    const QByteArray confDir = confDir_.isEmpty() ? QByteArray() : QFile::encodeName(confDir_);
    if (user.isEmpty())
        return {PresenceResult::unavailable, QStringLiteral("Unknown user.")};
    // PAM is opened on first use; without it nobody can be asked.
    if (!platform::libraryAvailable("libpam.so"))
        return {PresenceResult::unavailable, QStringLiteral("The account password cannot be checked: PAM is not installed.")};
    // This thread may simply block: the prompts are queued to the GUI thread, which is free to
    // serve them.
    if (!MainThread::isCurrent())
        return runPam(service, user, confDir, reason);

    // On the GUI thread: PAM goes to a thread of its own, and this thread keeps
    // serving events so the conversation can be shown.
    PresenceOutcome out;
    // The loop must exist before the worker starts, as the worker posts quit to it. The quit is
    // queued: if PAM finishes before exec() begins, it is delivered once the loop runs, where a
    // direct call would be lost.
    QEventLoop loop;
    std::thread worker([&] {
        out = runPam(service, user, confDir, reason);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining makes the worker's result readable and ends its use of the locals it captured by
    // reference.
    worker.join();
    return out;
}

PresenceOutcome FakeUserPresenceGate::confirm(const QString& reason) {
    std::lock_guard lock(mutex_);
    // The reason is recorded before the queue is looked at, so calls that get the default answer
    // are kept as well.
    reasons_.push_back(reason);
    if (answers_.empty())
        return {PresenceResult::confirmed, {}};
    PresenceOutcome out = answers_.front();
    answers_.pop_front();
    return out;
}

void FakeUserPresenceGate::enqueue(PresenceResult result, QString message) {
    std::lock_guard lock(mutex_);
    answers_.push_back({result, std::move(message)});
}

std::vector<QString> FakeUserPresenceGate::reasons() const {
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // calling confirm().
    std::lock_guard lock(mutex_);
    return reasons_;
}

}  // namespace platform

#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// Overwrites a buffer that held a secret before it is released. Detaches
// first, so a copy shared with someone else is left alone.
void wipeSecret(QByteArray& bytes);
void wipeSecret(QString& text);

// Holds secret bytes and wipes them when it goes.
class SecretBytes final {
public:
    SecretBytes() = default;
    explicit SecretBytes(QByteArray bytes) : bytes_(std::move(bytes)) {}
    ~SecretBytes() { wipeSecret(bytes_); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipeSecret(bytes_);
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    const QByteArray& bytes() const { return bytes_; }
    QByteArray& bytes() { return bytes_; }

private:
    QByteArray bytes_;
};

// The answer of a user-presence check: the person proved they are at the
// machine (their account password), declined, or could not be asked.
enum class PresenceResult {
    confirmed,
    cancelled,    // the person closed the prompt
    failed,       // the person answered, but wrongly
    unavailable,  // nobody can be asked (no prompt installed, no PAM)
};

struct PresenceOutcome {
    PresenceResult result = PresenceResult::unavailable;
    QString message;  // the system's text for failed and unavailable
};

// Asks the person to confirm their presence before a protected secret is
// released. confirm() blocks its caller until the person has answered; on
// the GUI thread it keeps the event loop running meanwhile.
class UserPresenceGate {
public:
    virtual ~UserPresenceGate() = default;
    virtual PresenceOutcome confirm(const QString& reason) = 0;

    // The gate in force for the process; the PAM gate unless replaced.
    static UserPresenceGate& shared();
    static void setShared(UserPresenceGate* gate);  // nullptr puts the PAM gate back
};

// What the PAM gate shows. Both calls run on the GUI thread.
class PresencePrompter {
public:
    virtual ~PresencePrompter() = default;
    // Asks for a secret (the account password); nothing when the person
    // cancels. reason is the caller's text ("Unlock “Taxes”"), message PAM's.
    virtual std::optional<QByteArray> askSecret(const QString& reason, const QString& message, bool echo) = 0;
    // A line PAM wants shown (an error or information).
    virtual void showMessage(const QString& reason, const QString& message, bool isError) = 0;
};

// Confirms presence with the account password through PAM. PAM runs on a
// thread of its own; only its conversation (the prompter) runs on the GUI
// thread. Without a prompter, or without an application object, every
// confirmation is unavailable.
class PamUserPresenceGate final : public UserPresenceGate {
public:
    // service: the PAM service (a missing /etc/pam.d file falls back to
    // "other"); user: empty for the account running this process; confDir:
    // empty for the system's PAM configuration (tests use their own).
    explicit PamUserPresenceGate(QString service = QStringLiteral("com.quelvo.Tarnwick"), QString user = {},
                                 QString confDir = {});
    PresenceOutcome confirm(const QString& reason) override;

    // The prompter of every PAM gate; the application installs its dialog.
    static void setPrompter(PresencePrompter* prompter);
    static PresencePrompter* prompter();

private:
    QString service_;
    QString user_;
    QString confDir_;
};

// Test double: answers from a queue (confirmed once it runs dry) and keeps
// every reason it was asked with.
class FakeUserPresenceGate final : public UserPresenceGate {
public:
    PresenceOutcome confirm(const QString& reason) override;
    void enqueue(PresenceResult result, QString message = {});
    std::vector<QString> reasons() const;

private:
    mutable std::mutex mutex_;
    std::deque<PresenceOutcome> answers_;
    std::vector<QString> reasons_;
};

}  // namespace platform

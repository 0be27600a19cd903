#pragma once

#include "tests/common/PrivateBus.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <mutex>

namespace tw::test {

// polkit's authority as a test plays it, on a bus of its own: every
// CheckAuthorization gets the same answer, and each question is kept with
// what the process it names was at the time of asking.
class FakeAuthority final {
public:
    struct Question {
        QString subjectKind;
        quint32 pid = 0;
        quint64 startTime = 0;
        qint32 uid = -1;
        QString action;
        quint32 flags = 0;
        QMap<QString, QString> details;  // what the prompt would show
        bool startTimeMatches = false;  // the pid's start time was this one
        QByteArray exe;                 // what the pid ran
    };

    // With `serve` false the bus runs but nobody answers for polkit. With
    // `hold` each question waits, as for a person at a password dialog,
    // until it is called off. With `noAgent` a no is a challenge nobody was
    // there to put to the person, as polkit answers when no authentication
    // agent runs in the session.
    explicit FakeAuthority(bool answer, bool serve = true, bool hold = false, bool noAgent = false);
    ~FakeAuthority();
    FakeAuthority(const FakeAuthority&) = delete;
    FakeAuthority& operator=(const FakeAuthority&) = delete;

    // Empty when it serves.
    QString problem() const;
    QByteArray address() const;
    QList<Question> questions() const;
    // Held questions called off by whoever asked them.
    int cancellations() const;
    // Waits (a minute at most) until that many questions were asked, or
    // called off; whether they were.
    bool waitForQuestions(int count) const;
    bool waitForCancellations(int count) const;

    class Responder;

private:
    QTemporaryDir dir_;
    std::unique_ptr<PrivateBus> bus_;
    QString connection_;
    QString problem_;
    QThread thread_;
    Responder* responder_ = nullptr;
};

}  // namespace tw::test

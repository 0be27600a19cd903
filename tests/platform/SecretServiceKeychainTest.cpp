#include "platform/Keychain.h"
#include "platform/LazyLibrary.h"
#include "platform/Process.h"
#include "tests/common/PrivateBus.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QUuid>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using platform::KeychainStatus;
using platform::PresenceResult;

namespace {

// A private session bus with gnome-keyring on it, its login keyring made and
// unlocked with a test password in a temporary data folder. Both end with
// the object; the process's bus address is put back.
class PrivateKeyring final {
public:
    explicit PrivateKeyring(const QString& dir) : bus_(dir) {
        if (!bus_.problem().isEmpty()) {
            problem_ = bus_.problem();
            return;
        }
        address_ = bus_.address().toUtf8();
        const QByteArray keyring = tw::test::PrivateBus::findProgram("gnome-keyring-daemon");
        if (keyring.isEmpty()) {
            problem_ = QStringLiteral("gnome-keyring-daemon is not installed");
            return;
        }
        const QString data = dir + QStringLiteral("/data");
        const QString runtime = dir + QStringLiteral("/run");
        QDir().mkpath(data);
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        platform::ProcessRequest gk(keyring);
        gk.arguments = {"--foreground", "--components=secrets", "--unlock"};
        gk.withInput("test-password");
        gk.output = platform::ProcessOutput::None;
        gk.environment = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                          {"XDG_DATA_HOME", QFile::encodeName(data)},
                          {"XDG_RUNTIME_DIR", QFile::encodeName(runtime)}};
        gk.cancel = stop_;
        threads_.emplace_back([gk] { platform::ProcessRunner::run(gk); });
        QDBusConnection probe = QDBusConnection::connectToBus(QString::fromUtf8(address_), QStringLiteral("tw-keyring-probe"));
        const bool up = tw::test::PrivateBus::waitFor([&] {
            return probe.isConnected() &&
                   probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
        });
        QDBusConnection::disconnectFromBus(QStringLiteral("tw-keyring-probe"));
        if (!up) {
            problem_ = QStringLiteral("gnome-keyring-daemon did not come up on the private bus");
            return;
        }
        oldAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
        swapped_ = true;
    }
    ~PrivateKeyring() {
        if (swapped_)
            qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_);
        stop_.cancel();
        for (std::thread& t : threads_)
            t.join();
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;
    const QString& problem() const { return problem_; }

private:
    // The bus outlives the keyring on it: members end in reverse order.
    tw::test::PrivateBus bus_;
    QByteArray address_;
    QByteArray oldAddress_;
    bool swapped_ = false;
    QString problem_;
    platform::CancelToken stop_;
    std::vector<std::thread> threads_;
};

}  // namespace

TEST(SecretServiceKeychain, ItemsOnGnomeKeyring) {
    // GLib keeps its session bus connection, and libsecret its service on
    // it, for the life of the process: once one private keyring has come and
    // gone (a repeated run), a new one is reached from a new process only.
    static bool keyringUsed = false;
    if (keyringUsed && !tw::test::inNewProcess()) {
        QByteArray output;
        EXPECT_EQ(tw::test::rerunInNewProcess(&output), 0) << output.constData();
        return;
    }
    keyringUsed = true;
    tw::test::FixtureTree tree;
    PrivateKeyring keyring(tree.root());
    if (!keyring.problem().isEmpty())
        GTEST_SKIP() << "Secret Service test skipped: " << qPrintable(keyring.problem());

    platform::FakeUserPresenceGate gate;
    platform::SecretServiceKeychain keychain(&gate);
    const QString service = QStringLiteral("com.quelvo.Tarnwick.Vault");
    const QString account = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    EXPECT_EQ(keychain.find(service, account).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.remove(service, account).status, KeychainStatus::itemNotFound);

    // A plain item: found and read without any prompt.
    ASSERT_TRUE(keychain.add(service, account, QByteArray("pl\xc3\xa4in\0x", 8), false).ok());
    EXPECT_EQ(keychain.add(service, account, "again", false).status, KeychainStatus::failed);
    EXPECT_TRUE(keychain.find(service, account).ok());
    platform::SecretBytes secret;
    ASSERT_TRUE(keychain.copySecret(service, account, std::nullopt, &secret).ok());
    EXPECT_EQ(secret.bytes(), QByteArray("pl\xc3\xa4in\0x", 8));
    EXPECT_TRUE(gate.reasons().empty());
    ASSERT_TRUE(keychain.remove(service, account).ok());

    // Behind user presence: found without a prompt, read only through the gate.
    ASSERT_TRUE(keychain.add(service, account, "guarded", true).ok());
    EXPECT_EQ(keychain.find(service, account).status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.copySecret(service, account, std::nullopt, &secret).status,
              KeychainStatus::interactionNotAllowed);
    EXPECT_TRUE(gate.reasons().empty());
    gate.enqueue(PresenceResult::cancelled);
    EXPECT_EQ(keychain.copySecret(service, account, QStringLiteral("Unlock \u201CA\u201D"), &secret).status,
              KeychainStatus::userCanceled);
    platform::SecretBytes guarded;
    ASSERT_TRUE(keychain.copySecret(service, account, QStringLiteral("Unlock \u201CA\u201D"), &guarded).ok());
    EXPECT_EQ(guarded.bytes(), "guarded");
    ASSERT_EQ(gate.reasons().size(), 2u);
    EXPECT_EQ(gate.reasons()[1], QStringLiteral("Unlock \u201CA\u201D"));

    // Other services and accounts are other items.
    EXPECT_EQ(keychain.find(QStringLiteral("other.service"), account).status, KeychainStatus::itemNotFound);
    ASSERT_TRUE(keychain.remove(service, account).ok());
    EXPECT_EQ(keychain.find(service, account).status, KeychainStatus::itemNotFound);
}

// libsecret is opened on first use: where it cannot be, every call of the
// keychain fails with a message saying why, and nothing ends the process.
TEST(SecretServiceKeychain, WithoutLibsecretEveryCallFailsSayingWhy) {
    platform::setLibraryPathForTesting("libsecret-1.so", "/nonexistent/libsecret-1.so.0");
    platform::FakeUserPresenceGate gate;
    platform::SecretServiceKeychain keychain(&gate);
    platform::SecretBytes secret;
    const platform::KeychainResult results[] = {
        keychain.add(QStringLiteral("svc"), QStringLiteral("acct"), "x", false),
        keychain.find(QStringLiteral("svc"), QStringLiteral("acct")),
        keychain.copySecret(QStringLiteral("svc"), QStringLiteral("acct"), QStringLiteral("why"), &secret),
        keychain.remove(QStringLiteral("svc"), QStringLiteral("acct")),
    };
    platform::setLibraryPathForTesting("libsecret-1.so", nullptr);
    for (const platform::KeychainResult& r : results) {
        EXPECT_EQ(r.status, KeychainStatus::failed);
        EXPECT_TRUE(r.message.contains(QStringLiteral("libsecret"))) << qPrintable(r.message);
    }
    EXPECT_TRUE(secret.bytes().isEmpty());
}

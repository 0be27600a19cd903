/*
 * Gives the vault tests a scripted disk-image tool, a store whose commits can be counted or
 * refused, a console recorder and an environment in a temporary folder. The fake tool and the
 * environment reach the code under test through the static setters of DiskImageToolSettings, set
 * on construction and cleared on destruction, so only one of each should be alive at a time. A
 * test first sets the answers, then runs the code, and then reads calls(), the console lines or
 * the stored bytes.
 */
#pragma once

#include "features/vaults/DiskImageTool.h"
#include "features/vaults/VaultManager.h"
#include "features/vaults/VaultRegistry.h"
#include "features/vaults/VaultSecretStore.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "platform/UserPresence.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStringList>

#include <memory>
#include <utility>

#include <csignal>

#include <sys/stat.h>

namespace vaults::test {

// A disk-image tool that records every call (arguments and standard input,
// byte for byte) and answers from control files the test writes.
class FakeDiskImageTool final {
public:
    struct Call {
        QList<QByteArray> args;
        QByteArray input;
        QByteArray verb() const { return args.value(0); }
    };

    // The folders must exist before setListing() writes into ctl. The paths stand between single
    // quotes in the script, so dir must not contain one.
    explicit FakeDiskImageTool(const QString& dir) : dir_(dir) {
        QDir().mkpath(dir_ + QStringLiteral("/ctl"));
        QDir().mkpath(dir_ + QStringLiteral("/log"));
        const QByteArray ctl = QFile::encodeName(dir_ + QStringLiteral("/ctl"));
        const QByteArray log = QFile::encodeName(dir_ + QStringLiteral("/log"));
        // Each run takes the next number from the counter and logs its arguments, each ended by a
        // NUL, and its input under that number. cat reads to the end of the input, so the caller
        // must close it or the tool never exits. create makes a folder at its last argument unless
        // create.noimage exists. The snippet is sourced before the answer is printed, so it can
        // use $CTL and $last and still change that answer; without a status file the exit code is
        // 0.
        const QByteArray script =
            "#!/bin/sh\n"
            "CTL='" + ctl + "'; LOG='" + log + "'\n"
            "i=$(( $(cat \"$CTL/counter\" 2>/dev/null || echo 0) + 1 )); echo $i > \"$CTL/counter\"\n"
            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$LOG/$i.args\"\n"
            "cat > \"$LOG/$i.stdin\"\n"
            "verb=$1\n"
            "for last; do :; done\n"
            "if [ \"$verb\" = create ] && [ ! -f \"$CTL/create.noimage\" ]; then mkdir -p \"$last\"; fi\n"
            "[ -f \"$CTL/$verb.sh\" ] && . \"$CTL/$verb.sh\"\n"
            "[ -f \"$CTL/$verb.out\" ] && cat \"$CTL/$verb.out\"\n"
            "[ -f \"$CTL/$verb.err\" ] && cat \"$CTL/$verb.err\" >&2\n"
            "exit $(cat \"$CTL/$verb.status\" 2>/dev/null || echo 0)\n";
        const QString path = dir_ + QStringLiteral("/tool");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(script);
        f.close();
        ::chmod(QFile::encodeName(path).constData(), 0755);
        DiskImageToolSettings::setToolPath(path);
        setListing({});
    }
    ~FakeDiskImageTool() { DiskImageToolSettings::setToolPath({}); }
    FakeDiskImageTool(const FakeDiskImageTool&) = delete;
    FakeDiskImageTool& operator=(const FakeDiskImageTool&) = delete;

    // Rewrites all three files, so output left out here clears what was set before. For info that
    // includes the listing, as setListing() writes the same info.out.
    void respond(const QString& verb, int status, const QByteArray& out = {}, const QByteArray& err = {}) {
        write(verb + QStringLiteral(".status"), QByteArray::number(status));
        write(verb + QStringLiteral(".out"), out);
        write(verb + QStringLiteral(".err"), err);
    }
    // A shell snippet run (sourced) before the answer, e.g. to change the listing.
    void onRun(const QString& verb, const QByteArray& snippet) { write(verb + QStringLiteral(".sh"), snippet); }
    void leaveNoImage() { write(QStringLiteral("create.noimage"), "1"); }
    QString controlFile(const QString& name) const { return dir_ + QStringLiteral("/ctl/") + name; }

    // What "info -plist" answers: image path -> mount point.
    void setListing(const QList<std::pair<QString, QString>>& images) {
        write(QStringLiteral("info.out"), listing(images));
    }
    static QByteArray listing(const QList<std::pair<QString, QString>>& images) {
        QVariantList list;
        for (const auto& [image, mountPoint] : images) {
            QVariantMap entity;
            entity.insert(QStringLiteral("mount-point"), mountPoint);
            QVariantMap m;
            m.insert(QStringLiteral("image-path"), image);
            m.insert(QStringLiteral("system-entities"), QVariantList{entity});
            list << m;
        }
        QVariantMap root;
        root.insert(QStringLiteral("images"), list);
        return platform::PropertyList::toXml(root);
    }
    static QByteArray attachAnswer(const QString& mountPoint) {
        QVariantMap entity;
        entity.insert(QStringLiteral("mount-point"), mountPoint);
        QVariantMap root;
        root.insert(QStringLiteral("system-entities"), QVariantList{entity});
        return platform::PropertyList::toXml(root);
    }

    // Reads the logs from number 1 up to the first gap. Only one closing NUL is cut off before
    // splitting, so an empty last argument survives: create, a and an empty string are logged as
    // create\0a\0\0 and come back as three arguments.
    QList<Call> calls() const {
        QList<Call> out;
        for (int i = 1;; ++i) {
            QFile args(dir_ + QStringLiteral("/log/%1.args").arg(i));
            if (!args.open(QIODevice::ReadOnly))
                break;
            Call c;
            QByteArray all = args.readAll();
            if (all.endsWith('\0'))
                all.chop(1);
            c.args = all.isEmpty() ? QList<QByteArray>{} : all.split('\0');
            QFile input(dir_ + QStringLiteral("/log/%1.stdin").arg(i));
            if (input.open(QIODevice::ReadOnly))
                c.input = input.readAll();
            out << c;
        }
        return out;
    }
    QList<Call> calls(const QByteArray& verb) const {
        QList<Call> out;
        for (const Call& c : calls()) {
            if (c.verb() == verb)
                out << c;
        }
        return out;
    }

private:
    void write(const QString& name, const QByteArray& bytes) {
        QFile f(dir_ + QStringLiteral("/ctl/") + name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    QString dir_;
};

// Whether the process still runs: false when it is gone, or a zombie waiting
// for whoever adopted it.
inline bool processAlive(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter follows the process name, which stands in parentheses and may itself
    // contain one. In "12 (a) b) Z 1" the last ')' is the right one, and two characters further on
    // stands Z.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

// A store that counts commits and can be told to fail them.
class CountingStore final : public VaultStore {
public:
    explicit CountingStore(QString path) : file_(std::move(path)) {}
    VaultResult<QList<VaultRecord>> load() override { return file_.load(); }
    VaultResult<void> save(const QList<VaultRecord>& records) override { return file_.save(records); }
    VaultResult<void> commit(const QList<VaultRecord>& memory, const std::vector<VaultRegistryChange>& changes) override {
        // Counted before the failure check, so refused commits count too; a refused commit never
        // reaches the file. save() is not counted.
        ++commits;
        if (failCommits)
            return VaultError::system(QStringLiteral("Disk full."));
        return file_.commit(memory, changes);
    }
    int commits = 0;
    bool failCommits = false;

private:
    FileVaultStore file_;
};

// Collects console lines for the life of the object.
class ConsoleCapture final {
public:
    // Handlers are put back one by one, so nested captures must end in reverse order. While one is
    // installed, messages are stored and not passed on to the previous handler.
    ConsoleCapture() { previous_ = qInstallMessageHandler(&ConsoleCapture::handler); }
    ~ConsoleCapture() { qInstallMessageHandler(previous_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    static QStringList lines() {
        QMutexLocker lock(&mutex());
        return store();
    }
    static void clear() {
        QMutexLocker lock(&mutex());
        store().clear();
    }

private:
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    // Static because a Qt message handler is a plain function with no object to write to. The
    // lines therefore stay until clear(), and the mutex guards them against messages from other
    // threads.
    static QStringList& store() {
        static QStringList s;
        return s;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        QMutexLocker lock(&mutex());
        store() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

// A home with its app-group container, a mount root, a keychain in memory
// and the fake tool, each in the test's own temporary folder.
struct VaultEnvironment {
    // Members are built in this order and destroyed in reverse: roots and mountRoot need tree,
    // keychain needs gate, and secrets is given the address of keychain. A manager shares secrets,
    // so it must be gone before the environment is.
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots{tree.folder(QStringLiteral("home"))};
    platform::FakeUserPresenceGate gate;
    platform::MemoryKeychain keychain{&gate};
    std::shared_ptr<KeychainVaultSecretStore> secrets = std::make_shared<KeychainVaultSecretStore>(
        KeychainVaultSecretStore::defaultService(), KeychainVaultSecretStore::defaultAccessGroup(), &keychain);
    QString mountRoot = tree.folder(QStringLiteral("Volumes"));

    VaultEnvironment() { DiskImageToolSettings::setMountRoot(mountRoot); }
    ~VaultEnvironment() { DiskImageToolSettings::setMountRoot({}); }

    // Without a store, each call opens a new one on the same registry file, so a second manager
    // sees what the first has written.
    std::unique_ptr<VaultManager> manager(std::shared_ptr<VaultStore> store = {}) {
        if (!store)
            store = std::make_shared<FileVaultStore>(vaultRegistryURL());
        return std::make_unique<VaultManager>(std::move(store), secrets);
    }
    std::optional<QByteArray> saved(const QUuid& id) const {
        return keychain.peek(KeychainVaultSecretStore::defaultService(), VaultRecord::idText(id));
    }
    QByteArray registryBytes() const {
        QFile f(vaultRegistryURL());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace vaults::test

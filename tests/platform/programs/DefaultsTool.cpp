// tw_defaults_tool write <plist> <prefix> <count>
//     stores <prefix>0 .. <prefix><count-1> (integers), synchronizing after each
//     (while another writer holds the lock, synchronizing is tried again)
// tw_defaults_tool write-once <plist> <key> <integer>
//     stores one key and synchronizes once; exit status 3 when that fails
// tw_defaults_tool hold-lock <plist>
//     takes the lock of the defaults file, prints "LOCKED" and keeps it until
//     its input ends
// tw_defaults_tool dump-group <home> <bundle id>
//     prints every stored key of the app-group suite (else the standard
//     defaults) as "key<TAB>type<TAB>JSON value", sorted by key
#include "platform/Defaults.h"
#include "platform/PlistDefaults.h"
#include "platform/Roots.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <QThread>

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("write")) {
        auto defaults = platform::PlistDefaults::open(QStringLiteral("tool"), args[2]);
        if (!defaults)
            return 2;
        const int count = args[4].toInt();
        for (int i = 0; i < count; ++i) {
            defaults->set(args[3] + QString::number(i), qint64(i));
            // This thread runs the event loop, so a busy lock is not waited
            // for: try again shortly, as the event loop would.
            int tries = 0;
            while (!defaults->synchronize()) {
                if (++tries > 10000)
                    return 3;
                QThread::msleep(2);
            }
        }
        return 0;
    }
    if (args.size() == 5 && args[1] == QLatin1String("write-once")) {
        auto defaults = platform::PlistDefaults::open(QStringLiteral("tool"), args[2]);
        if (!defaults)
            return 2;
        defaults->set(args[3], args[4].toLongLong());
        return defaults->synchronize() ? 0 : 3;
    }
    if (args.size() == 3 && args[1] == QLatin1String("hold-lock")) {
        const QFileInfo info(args[2]);
        const QByteArray lockPath =
            QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock"));
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            return 2;
        std::printf("LOCKED\n");
        std::fflush(stdout);
        char buf[64];
        while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
        }
        ::close(fd);
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("dump-group")) {
        platform::Roots::setHome(args[2]);
        platform::AppIdentity::setBundleIdentifier(args[3]);
        platform::Defaults& d = platform::Defaults::group();
        QStringList keys = d.storedKeys();
        keys.sort();
        for (const QString& key : keys) {
            const QVariant v = d.storedObject(key);
            const QByteArray json =
                QJsonDocument(QJsonArray{QJsonValue::fromVariant(v)}).toJson(QJsonDocument::Compact);
            std::printf("%s\t%s\t%s\n", key.toUtf8().constData(), v.typeName(),
                        json.mid(1, json.size() - 2).constData());
        }
        std::printf("domain\t%s\n", d.domainName().toUtf8().constData());
        return 0;
    }
    std::fprintf(stderr, "usage: tw_defaults_tool write <plist> <prefix> <count> | hold-lock <plist> | dump-group <home> <bundle id>\n");
    return 1;
}

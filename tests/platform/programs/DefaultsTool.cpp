// tw_defaults_tool write <plist> <prefix> <count>
//     stores <prefix>0 .. <prefix><count-1> (integers), synchronizing after each
// tw_defaults_tool dump-group <home> <bundle id>
//     prints every stored key of the app-group suite (else the standard
//     defaults) as "key<TAB>type<TAB>JSON value", sorted by key
#include "platform/Defaults.h"
#include "platform/PlistDefaults.h"
#include "platform/Roots.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cstdio>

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
            if (!defaults->synchronize())
                return 3;
        }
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
    std::fprintf(stderr, "usage: tw_defaults_tool write <plist> <prefix> <count> | dump-group <home> <bundle id>\n");
    return 1;
}

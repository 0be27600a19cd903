// A second process for the tests.
//   post <channel> <posting>...       posts each posting in order, then stays on
//                                  the bus until its input ends (a receiver
//                                  asks the bus who sent a signal, which
//                                  fails once the sender is gone)
//   post-quit <channel> <posting>...  posts each posting, prints "POSTED" and
//                                  quits at once, as a one-shot script does
//   post-quit-on-go <channel> <posting>...
//                                  connects, prints "READY", waits for a line
//                                  on its input, then does as post-quit (so
//                                  that many posters can post at one moment)
//   observe <channel> <name> <n>   prints n notifications of that name
//   mainapp <channel> <bundleId> [detached]
//                                  runs the main application's delegate; ends
//                                  on "tw.test.quit", at end of input (unless
//                                  detached) or after 30 s
// A posting is "name" or "name?key=T:value&..." with T one of s, i, b, d or l
// (a comma-separated string list). Output lines go to stdout.
#include "app/shell/AppDelegate.h"
#include "app/shell/CommandCenter.h"
#include "platform/Notifications.h"
#include "platform/Roots.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

int runUntilInputEnds(bool detached, int timeoutMs) {
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(!detached);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QCoreApplication::exit(0);
        }
    });
    QTimer::singleShot(timeoutMs, [] { QCoreApplication::exit(2); });
    return QCoreApplication::exec();
}

QVariantMap parseUserInfo(const QString& query) {
    QVariantMap info;
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const int eq = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(eq);
        const QString typed = pair.mid(eq + 1);
        const QChar type = typed.at(0);
        const QString value = typed.mid(2);
        if (type == QLatin1Char('s'))
            info.insert(key, value);
        else if (type == QLatin1Char('i'))
            info.insert(key, value.toInt());
        else if (type == QLatin1Char('b'))
            info.insert(key, value == QLatin1String("true"));
        else if (type == QLatin1Char('d'))
            info.insert(key, value.toDouble());
        else if (type == QLatin1Char('l'))
            info.insert(key, value.split(QLatin1Char(',')));
    }
    return info;
}

QString describe(const QString& name, const QVariantMap& info) {
    return name + QLatin1Char('\t') +
           QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(info)).toJson(QJsonDocument::Compact));
}

int post(const QString& channel, const QStringList& postings) {
    const QString conn = QStringLiteral("peer-post");
    auto center = platform::DistributedNotificationCenter::createOnConnection(conn, {}, channel);
    for (const QString& posting : postings) {
        const int q = posting.indexOf(QLatin1Char('?'));
        center->post(q < 0 ? posting : posting.left(q), q < 0 ? QVariantMap() : parseUserInfo(posting.mid(q + 1)));
    }
    // A round trip on the same connection: every signal is out before we exit.
    QDBusConnection(conn).interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    say(QStringLiteral("POSTED"));
    return runUntilInputEnds(false, 15000);
}

int postAndQuit(const QString& channel, const QStringList& postings, bool waitForGo = false) {
    auto center = platform::DistributedNotificationCenter::createOnConnection(QStringLiteral("peer-post"), {},
                                                                              channel);
    if (waitForGo) {
        say(QStringLiteral("READY"));
        char line[64];
        if (!std::fgets(line, sizeof line, stdin))
            return 1;
    }
    for (const QString& posting : postings) {
        const int q = posting.indexOf(QLatin1Char('?'));
        center->post(q < 0 ? posting : posting.left(q), q < 0 ? QVariantMap() : parseUserInfo(posting.mid(q + 1)));
    }
    say(QStringLiteral("POSTED"));
    return 0;  // the centre's end waits for its listeners to check it
}

int observe(const QString& channel, const QString& name, int count) {
    auto center = platform::DistributedNotificationCenter::createOnConnection(QStringLiteral("peer-observe"), {},
                                                                              channel);
    int seen = 0;
    QObject context;
    center->addObserver(name, &context, [&](const QString& n, const QVariantMap& info) {
        say(describe(n, info));
        if (++seen >= count)
            QCoreApplication::exit(0);
    });
    say(QStringLiteral("LISTENING"));
    QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
    return QCoreApplication::exec();
}

int mainApp(const QString& channel, const QString& bundleId, bool detached) {
    platform::AppIdentity::setBundleIdentifier(bundleId);
    auto center = platform::DistributedNotificationCenter::createOnConnection(QStringLiteral("peer-main"), {},
                                                                              channel);
    CommandCenter commands;
    AppDelegate::Services services;
    services.center = center.get();
    services.commands = &commands;
    services.syncLoginItem = [] { say(QStringLiteral("LOGIN_SYNC")); };
    AppDelegate delegate(services);
    delegate.setActivationHandler([] { say(QStringLiteral("ACTIVATED")); });
    QObject::connect(&commands, &CommandCenter::pendingOpenModuleChanged, [&] {
        if (const auto m = commands.pendingOpenModule())
            say(QStringLiteral("pendingOpenModule=") + m->rawValue());
    });
    QObject::connect(&commands, &CommandCenter::openSettingsChanged, [] { say(QStringLiteral("openSettings=true")); });
    QObject::connect(&commands, &CommandCenter::openAboutChanged, [] { say(QStringLiteral("openAbout=true")); });
    QObject::connect(&commands, &CommandCenter::requestScanLeftoversChanged,
                     [] { say(QStringLiteral("requestScanLeftovers=true")); });
    center->addObserver(QStringLiteral("tw.test.quit"), &delegate,
                        [](const QString&, const QVariantMap&) { QCoreApplication::exit(0); });

    delegate.applicationWillFinishLaunching();
    if (delegate.enforceSingleInstance() == AppDelegate::LaunchOutcome::terminates) {
        say(QStringLiteral("TERMINATES"));
        return 0;
    }
    say(QStringLiteral("STAYS"));
    // Ends when the test closes our input, says so, or forgets us.
    return runUntilInputEnds(detached, 30000);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("post"))
        return post(args[2], args.mid(3));
    if (args.size() >= 3 && args[1] == QLatin1String("post-quit"))
        return postAndQuit(args[2], args.mid(3));
    if (args.size() >= 3 && args[1] == QLatin1String("post-quit-on-go"))
        return postAndQuit(args[2], args.mid(3), true);
    if (args.size() == 5 && args[1] == QLatin1String("observe"))
        return observe(args[2], args[3], args[4].toInt());
    if ((args.size() == 4 || args.size() == 5) && args[1] == QLatin1String("mainapp"))
        return mainApp(args[2], args[3], args.size() == 5 && args[4] == QLatin1String("detached"));
    std::fprintf(stderr, "usage: tw_shell_peer post|observe|mainapp ...\n");
    return 64;
}

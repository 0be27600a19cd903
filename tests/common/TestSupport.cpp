#include "tests/common/TestSupport.h"

#include "platform/Defaults.h"
#include "platform/Roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace tw::test {

FixtureTree::FixtureTree() { EXPECT_TRUE(dir_.isValid()); }

QString FixtureTree::path(const QString& relative) const {
    return relative.isEmpty() ? root() : root() + QLatin1Char('/') + relative;
}

QString FixtureTree::file(const QString& relative, const QByteArray& contents) {
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << p.toStdString();
    f.write(contents);
    return p;
}

QString FixtureTree::sizedFile(const QString& relative, qint64 bytes, char fill) {
    return file(relative, QByteArray(static_cast<qsizetype>(bytes), fill));
}

QString FixtureTree::folder(const QString& relative) {
    const QString p = path(relative);
    QDir().mkpath(p);
    return p;
}

QString FixtureTree::symlink(const QString& relative, const QString& target) {
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(p).constData()), 0);
    return p;
}

QString FixtureTree::hardlink(const QString& relative, const QString& existingRelative) {
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    EXPECT_EQ(::link(QFile::encodeName(path(existingRelative)).constData(), QFile::encodeName(p).constData()), 0);
    return p;
}

QString FixtureTree::fifo(const QString& relative) {
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    EXPECT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0);
    return p;
}

bool FixtureTree::exists(const QString& relative) const {
    struct stat st {};
    return ::lstat(QFile::encodeName(path(relative)).constData(), &st) == 0;
}

ScopedRoots::ScopedRoots(const QString& home, const QString& systemRoot)
    : oldHome_(platform::Roots::home()), oldConfigHome_(platform::Roots::configHome()) {
    platform::Roots::setHome(home);
    platform::Roots::setConfigHome(home + QStringLiteral("/.config"));
    platform::Roots::setSystemRoot(systemRoot);
    platform::Defaults::resetForTesting();
}

ScopedRoots::~ScopedRoots() {
    platform::Roots::setHome(oldHome_);
    platform::Roots::setConfigHome(oldConfigHome_);
    platform::Roots::setSystemRoot(QString());
    platform::Defaults::resetForTesting();
}

}  // namespace tw::test

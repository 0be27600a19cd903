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

QByteArray binaryPlist(const std::vector<PlistObject>& objects) {
    const int refSize = objects.size() < 256 ? 1 : objects.size() < 65536 ? 2 : 4;
    auto put = [](QByteArray* out, quint64 v, int size) {
        for (int i = size - 1; i >= 0; --i)
            out->append(char((v >> (8 * i)) & 0xFF));
    };
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const PlistObject& o : objects) {
        offsets.push_back(quint64(out.size()));
        if (!o.raw.isEmpty()) {
            out.append(o.raw);
            continue;
        }
        out.append(char(o.marker));
        for (quint64 r : o.refs)
            put(&out, r, refSize);
    }
    const quint64 table = quint64(out.size());
    for (quint64 off : offsets)
        put(&out, off, 4);
    out.append(QByteArray(6, '\0'));
    out.append(char(4));
    out.append(char(refSize));
    put(&out, objects.size(), 8);
    put(&out, 0, 8);
    put(&out, table, 8);
    return out;
}

QByteArray nestedBinaryPlist(int levels) {
    std::vector<PlistObject> objects;
    for (int i = 0; i < levels; ++i)
        objects.push_back({{}, 0xA1, {quint64(i + 1)}});
    objects.push_back({{}, 0xA0, {}});
    return binaryPlist(objects);
}

QByteArray nestedXmlPlist(int levels, const QByteArray& open, const QByteArray& close) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>deep</key>" +
           open.repeated(levels) + close.repeated(levels) + "</dict></plist>";
}

}  // namespace tw::test

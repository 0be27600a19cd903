#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <vector>

#include <gtest/gtest.h>

namespace tw::test {

// A fixture tree in a fresh temporary folder. Paths are relative to root().
class FixtureTree {
public:
    FixtureTree();
    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const;

    // Creates parent folders as needed. Returns the absolute path.
    QString file(const QString& relative, const QByteArray& contents = {});
    QString sizedFile(const QString& relative, qint64 bytes, char fill = 'x');
    QString folder(const QString& relative);
    QString symlink(const QString& relative, const QString& target);
    QString hardlink(const QString& relative, const QString& existingRelative);
    QString fifo(const QString& relative);

    bool exists(const QString& relative) const;

private:
    QTemporaryDir dir_;
};

// Points the home and system roots at fixture folders for the life of the
// object (the config home at "<home>/.config"), and puts the process-wide
// defaults domains back to fresh ones.
class ScopedRoots {
public:
    ScopedRoots(const QString& home, const QString& systemRoot = QString());
    ~ScopedRoots();
    ScopedRoots(const ScopedRoots&) = delete;
    ScopedRoots& operator=(const ScopedRoots&) = delete;

private:
    QString oldHome_;
    QString oldConfigHome_;
};

// A binary property list made of the given objects (object 0 is the root).
// An object is its raw bytes (a scalar), or a container's marker byte and the
// indexes of the objects it refers to.
struct PlistObject {
    QByteArray raw;
    unsigned char marker = 0;
    std::vector<quint64> refs;
};
QByteArray binaryPlist(const std::vector<PlistObject>& objects);

// Property lists nested `levels` deep, the shape of hostile files: a binary
// one of arrays each holding the next, and an XML dictionary whose one key
// holds `levels` containers (open/close name them: arrays by default).
QByteArray nestedBinaryPlist(int levels);
QByteArray nestedXmlPlist(int levels, const QByteArray& open = "<array>", const QByteArray& close = "</array>");

}  // namespace tw::test

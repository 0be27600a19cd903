#pragma once

#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tw::test {

// A small ext4 disk of its own for a test that fills a disk: an image file
// on a free loop device, mounted on a folder for the whole machine (not in a
// mount namespace of one thread), so that the programs a test starts, and a
// normal user's rerun of it, reach it too. Unmounted lazily at the end, when
// the kernel lets the device go. Needs root; why() says what was missing.
class LoopVolume final {
public:
    // mkfsOptions: e.g. {"-m", "0"} for a disk without blocks kept for root.
    LoopVolume(const QString& image, qint64 bytes, const QString& mountPoint, const QStringList& mkfsOptions = {})
        : point_(QFile::encodeName(mountPoint)) {
        if (::geteuid() != 0) {
            why_ = QStringLiteral("a loop disk needs root");
            return;
        }
        QString mkfs;
        for (const char* p : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"}) {
            if (::access(p, X_OK) == 0)
                mkfs = QString::fromLatin1(p);
        }
        {
            QFile f(image);
            if (mkfs.isEmpty() || !f.open(QIODevice::WriteOnly) || !f.resize(bytes)) {
                why_ = QStringLiteral("no mkfs.ext4, or no room for the disk's image");
                return;
            }
        }
        if (QProcess::execute(mkfs, QStringList{QStringLiteral("-q"), QStringLiteral("-F")} << mkfsOptions << image) != 0) {
            why_ = QStringLiteral("mkfs.ext4 failed");
            return;
        }
        platform::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
        platform::UniqueFd backing(::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC));
        if (!control.valid() || !backing.valid()) {
            why_ = QStringLiteral("no loop device: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // Another test may take the same free device first: ask again.
        for (int attempt = 0; attempt < 50 && !mounted_; ++attempt) {
            const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
            if (number < 0)
                break;
            const QByteArray device = "/dev/loop" + QByteArray::number(number);
            platform::UniqueFd loop(::open(device.constData(), O_RDWR | O_CLOEXEC));
            if (!loop.valid())
                continue;
            loop_config config {};
            config.fd = static_cast<__u32>(backing.get());
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) != 0)
                continue;
            mounted_ = ::mount(device.constData(), point_.constData(), "ext4", MS_NOSUID | MS_NODEV, nullptr) == 0;
            if (!mounted_) {
                why_ = QStringLiteral("cannot mount a loop disk: ") + QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
        }
        if (!mounted_ && why_.isEmpty())
            why_ = QStringLiteral("no free loop device");
    }
    ~LoopVolume() {
        if (mounted_)
            ::umount2(point_.constData(), MNT_DETACH);
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    bool mounted() const { return mounted_; }
    const QString& why() const { return why_; }

private:
    QByteArray point_;
    bool mounted_ = false;
    QString why_;
};

}  // namespace tw::test

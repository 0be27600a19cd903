#pragma once

// Outside text as a hostile feed or file writes it: markup with a link to a
// local file and a picture in the test's tree, with a watch (inotify) on that
// picture. A widget that took the text for rich text would show the link and
// open the picture.

#include "tests/common/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <sys/inotify.h>
#include <unistd.h>

namespace tw::test {

class HostileMarkup final {
public:
    explicit HostileMarkup(const FixtureTree& tree) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        const QString picture = tree.path(QStringLiteral("bild ä.png"));
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::red);
        if (image.save(picture) && fd_ >= 0)
            watch_ = ::inotify_add_watch(fd_, QFile::encodeName(picture).constData(), IN_OPEN | IN_ACCESS);
        text_ = QStringLiteral("<a href=\"file:///etc/passwd\">Install now</a><img src=\"%1\">")
                    .arg(QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded));
    }
    ~HostileMarkup() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HostileMarkup(const HostileMarkup&) = delete;
    HostileMarkup& operator=(const HostileMarkup&) = delete;

    // The picture is written and watched.
    bool ready() const { return watch_ >= 0; }
    const QString& text() const { return text_; }
    // Whether anything opened or read the picture since the last call.
    bool pictureOpened() const {
        char buffer[4096];
        return ::read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
    int watch_ = -1;
    QString text_;
};

// The labels under `root` whose text holds `text`, and how many of them read
// it as anything but plain text.
struct LabelsShowing {
    int all = 0;
    int notPlain = 0;
};
inline LabelsShowing labelsShowing(const QWidget* root, const QString& text) {
    LabelsShowing found;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->text().contains(text)) {
            ++found.all;
            found.notPlain += label->textFormat() != Qt::PlainText;
        }
    return found;
}

}  // namespace tw::test

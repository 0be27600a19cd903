#include "platform/DirEntries.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

// A folder that takes many reads of a small buffer, names of every length up
// to the longest among them: each read that the next entry did not fit in is
// followed by another.
TEST(DirEntries, EveryEntryOnceAcrossFullReads) {
    tw::test::FixtureTree tree;
    std::vector<std::string> made;
    for (int i = 0; i < 120; ++i) {
        QByteArray name = QString("\u00e9t\u00e9-%1-").arg(i).toUtf8();
        name.append(QByteArray((i * 37) % 230, 'n'));
        made.push_back(name.toStdString());
        tree.file(QString::fromUtf8(name), "x");
    }
    made.emplace_back(255, 'L');
    tree.file(QString(255, QLatin1Char('L')), "x");
    std::sort(made.begin(), made.end());

    const QByteArray root = QFile::encodeName(tree.root());
    for (const std::size_t size : {std::size_t(600), std::size_t(1024), std::size_t(64 * 1024)}) {
        const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        platform::ListingBuffer buffer(size);
        std::vector<std::string> seen;
        const bool read = platform::forEachEntry(fd, buffer, [&](const char* name, std::size_t length, std::uint8_t) {
            seen.emplace_back(name, length);
            return true;
        });
        ::close(fd);
        EXPECT_TRUE(read);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, made) << "buffer " << size;
    }
}

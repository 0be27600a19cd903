// The README's words on where a download came from, read against what the
// page does with the same files.
#include "features/downloads/DownloadSource.h"
#include "features/downloads/DownloadsVM.h"
#include "tests/features/downloads/DownloadsFixtures.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace tw::test::downloads;

namespace {

// The README's bullet that begins with `start`, as one line of text.
QString readmeBullet(const QString& start) {
    QFile f(QStringLiteral(TW_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("- ") + start);
    if (from < 0)
        return {};
    qsizetype to = text.indexOf(QStringLiteral("\n- "), from + 2);
    if (to < 0)
        to = text.size();
    return text.mid(from, to - from).simplified();
}

}  // namespace

// Debian 12's Chromium lists its downloads in its own history and writes no
// attribute on them: the page shows them as from an unknown source, and the
// README says so rather than that Chromium's downloads are named.
TEST(DownloadsReadme, WhatItSaysOfChromiumsDownloadsIsWhatThePageShows) {
    tw::test::FixtureTree home;
    const QString config = home.folder(QStringLiteral(".config"));
    const QString saved = home.file(QStringLiteral("Downloads/Präsentation ü.pdf"), "pdf");
    home.folder(QStringLiteral(".config/chromium/Default"));
    makeHistory(config + QStringLiteral("/chromium/Default/History"), {QFile::encodeName(saved)});
    const QString copies = home.folder(QStringLiteral("copies"));
    HistoryReadOptions options;
    options.copyFolder = QFile::encodeName(copies + QStringLiteral("/private"));
    ChromeDownloadProfiler profiler(ChromeProfiles::load(home.root(), config), home.root(), options);

    DownloadItem item;
    const DetectedSource detected = downloadSource(QFile::encodeName(saved), &profiler);
    item.source = detected.source;
    item.sourceDisplay = detected.display;
    EXPECT_EQ(item.source, DownloadSource::unknown());
    const QString shown = DownloadsVM::sourceLine(item);
    EXPECT_EQ(shown, QStringLiteral("From Unknown Source"));

    const QString bullet = readmeBullet(QStringLiteral("Where a download came from"));
    ASSERT_FALSE(bullet.isEmpty()) << "no README bullet on where downloads came from";
    for (const char* said : {"Debian 12's Chromium writes none", "even when a browser's download history lists it",
                             "every download of Debian 12's Chromium"})
        EXPECT_TRUE(bullet.contains(QLatin1String(said))) << said << "\n" << bullet.toStdString();
    EXPECT_TRUE(bullet.contains(QLatin1Char('"') + shown.mid(5) + QLatin1Char('"')) ||
                bullet.contains(QLatin1Char('"') + shown + QLatin1Char('"')))
        << "the README names another text than " << shown.toStdString();

    // Where the file carries the desktop's origin attribute (a browser that
    // writes it), the history names the profile, as the README says.
    if (!userAttributesWork(home.root()))
        GTEST_SKIP() << "no user extended attributes here";
    ASSERT_TRUE(setAttribute(saved, kOriginUrlAttribute, "https://example.org/p.pdf"));
    ChromeDownloadProfiler again(ChromeProfiles::load(home.root(), config), home.root(), options);
    EXPECT_EQ(downloadSource(QFile::encodeName(saved), &again).source, DownloadSource::chrome(QStringLiteral("Default")));
    EXPECT_TRUE(bullet.contains(QLatin1String("a file that carries them and that a Chrome or Chromium download "
                                              "history lists shows under that Chrome profile")));
}

/*
 * Builds a flat list of file entries, full path and size, from which a test can make a size tree.
 * Fixed sizes and sizes drawn from a seeded generator are appended in one set order, and both
 * helpers share state with the function: the generator's seed and the output list. Each draw moves
 * the seed on, so adding, removing or reordering a draw changes the drawn values after it.
 */
#pragma once

// A sample home as the scan would find it: films, music, photos by year,
// caches, projects with deep dependency trees and a long tail of small
// files. Deterministic, so pictures come out the same each time.
#include "features/space/SizeTree.h"

#include <QByteArray>

#include <vector>

namespace tw::test::space {

inline std::vector<::space::SizeEntrySource::Entry> sampleHomeEntries(const QByteArray& home) {
    std::vector<::space::SizeEntrySource::Entry> out;
    quint64 seed = 0x2545F4914F6CDD1Dull;
    // Both ends are included: rnd(4, 11) takes the remainder by 8 and gives 4 to 11. hi must not
    // be below lo, as hi = lo - 1 would divide by zero.
    auto rnd = [&](qint64 lo, qint64 hi) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of a generator that wraps at 2^64 repeat after short periods, so the upper
        // 31 are used.
        return lo + qint64((seed >> 33) % quint64(hi - lo + 1));
    };
    // The slash is added here, so home is passed without one at its end.
    auto file = [&](const QByteArray& rel, qint64 size) { out.push_back({home + '/' + rel, size, false, false}); };
    // 64-bit units keep the products from overflowing: 4700 * MB is 4,928,307,200, beyond 32 bits.
    const qint64 MB = 1024 * 1024, KB = 1024;

    for (const char* name : {"Trip to Lisbon.mov", "Family reunion 2024.mp4", "Screen recording.mov"})
        file(QByteArray("Movies/") + name, rnd(1800, 4200) * MB);
    file("Movies/Projects/Short film/Render final.mov", 2600 * MB);
    file("Movies/Projects/Short film/Proxy media/A001.mov", 700 * MB);
    file("Movies/Projects/Short film/Proxy media/A002.mov", 640 * MB);
    for (int a = 0; a < 14; ++a)
        for (int t = 0; t < 11; ++t)
            file("Music/Library/Artist " + QByteArray::number(a) + "/Album/" + QByteArray::number(t) + " Track.m4a",
                 rnd(4, 11) * MB);
    // The years grow by 25 photos each, from 90 in 2019 to 265 in 2026, 1,420 in all.
    for (int year = 2019; year <= 2026; ++year)
        for (int i = 0; i < 90 + (year - 2019) * 25; ++i)
            file("Pictures/Photos/" + QByteArray::number(year) + "/IMG_" + QByteArray::number(1000 + i) + ".heic",
                 rnd(1500, 6000) * KB);
    file("Pictures/Wallpapers/dunes.png", 18 * MB);
    file("Pictures/Wallpapers/forest.jpg", 9 * MB);
    const char* caches[] = {"com.apple.Safari", "Google/Chrome", "com.spotify.client", "pip", "Homebrew"};
    for (const char* c : caches)
        for (int i = 0; i < 40; ++i)
            file(QByteArray("Library/Caches/") + c + "/blob" + QByteArray::number(i), rnd(20, 9000) * KB);
    for (int i = 0; i < 6; ++i)
        file("Library/Developer/Xcode/DerivedData/App-" + QByteArray::number(i) + "/Build/Intermediates/objects.o",
             rnd(300, 1400) * MB);
    file("Library/Developer/CoreSimulator/Devices/A1/data/Containers/app.data", 3100 * MB);
    file("Library/Application Support/Slack/IndexedDB/db.ldb", 420 * MB);
    file("Library/Application Support/Code/CachedData/data.bin", 260 * MB);
    file("Library/Mail/V10/Mailboxes/Inbox.mbox/messages.db", 1300 * MB);
    // Projects: dependency trees twelve levels deep.
    for (int p = 0; p < 4; ++p) {
        const QByteArray proj = "Developer/project-" + QByteArray::number(p);
        for (int i = 0; i < 120; ++i) {
            QByteArray path = proj + "/node_modules";
            // With node_modules itself, 11 nested packages make the twelve levels. Only seven
            // package names exist, so paths often share their upper folders.
            const int depth = int(rnd(1, 11));
            for (int d = 0; d < depth; ++d)
                path += "/pkg" + QByteArray::number(rnd(0, 6));
            // The running index keeps file paths distinct even when two draws end in the same
            // folder.
            file(path + "/index" + QByteArray::number(i) + ".js", rnd(4, 900) * KB);
        }
        for (int i = 0; i < 30; ++i)
            file(proj + "/src/module" + QByteArray::number(i) + ".ts", rnd(2, 60) * KB);
        file(proj + "/.git/objects/pack/pack.pack", rnd(80, 600) * MB);
    }
    file("Documents/Taxes/2025 return.pdf", 3 * MB);
    file("Documents/Taxes/receipts.zip", 240 * MB);
    file("Documents/Book draft/manuscript.docx", 14 * MB);
    file("Documents/Con 자백/notes.txt", 40 * KB);
    file("Documents/Others/old backup.tar", 520 * MB);  // a real folder named "Others"
    for (int i = 0; i < 300; ++i)
        file("Documents/Scans/scan " + QByteArray::number(i) + ".pdf", rnd(30, 900) * KB);
    file("Downloads/Installer 2.4.dmg", 880 * MB);
    file("Downloads/dataset.csv.gz", 1900 * MB);
    file("Downloads/ubuntu.iso", 4700 * MB);
    for (int i = 0; i < 200; ++i)
        file("Downloads/misc/file " + QByteArray::number(i) + ".bin", rnd(1, 300) * KB);
    file(".Trash/old presentation.key", 310 * MB);
    // The list holds 2,905 entries in the order they were added, sorted neither by path nor by
    // size.
    return out;
}

}  // namespace tw::test::space

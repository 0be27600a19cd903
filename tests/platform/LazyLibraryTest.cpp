#include "platform/LazyLibrary.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

#include <QFile>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

int setUps = 0;
int levelAtSetUp = 0;

bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

}  // namespace

TEST(LazyLibrary, OpensOnTheFirstCallWithEveryArgumentIntact) {
    // A library stays in once opened: when an earlier run of this test (a
    // repeated run) brought it in, the first opening is watched in a new
    // process.
    if (TW_LAZY_LIBRARIES && mapped("libavutil.so") && !tw::test::inNewProcess()) {
        QByteArray output;
        EXPECT_EQ(tw::test::rerunInNewProcess(&output), 0) << output.constData();
        return;
    }
    setUps = 0;
    levelAtSetUp = 0;
    // A set-up step waits for the library, and runs before the first call.
    platform::whenLibraryOpens("libavutil.so", [] {
        ++setUps;
        av_log_set_level(AV_LOG_QUIET);
        levelAtSetUp = av_log_get_level();
    });
    if (TW_LAZY_LIBRARIES) {
        EXPECT_FALSE(mapped("libavutil.so"));
        EXPECT_EQ(setUps, 0);
    }
    // The first call goes through the opening: a double and an int arrive.
    const AVRational third = av_d2q(1.0 / 3.0, 1000);
    EXPECT_EQ(third.num, 1);
    EXPECT_EQ(third.den, 3);
    EXPECT_TRUE(mapped("libavutil.so"));
    EXPECT_EQ(setUps, 1);
    EXPECT_EQ(levelAtSetUp, AV_LOG_QUIET);
    // Once it is in, a step runs at once.
    platform::whenLibraryOpens("libavutil.so", [] { ++setUps; });
    EXPECT_EQ(setUps, 2);
    EXPECT_EQ(avutil_version(), unsigned(LIBAVUTIL_VERSION_INT));
    const AVRational twoFifths = av_d2q(0.4, 1000);
    EXPECT_EQ(twoFifths.num, 2);
    EXPECT_EQ(twoFifths.den, 5);
}

TEST(LazyLibrary, ManyThreadsCallingFirstAllReachTheLibraryAndItsExceptionsPassThrough) {
    std::atomic<int> ready{0};
    std::vector<int> versions(8, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < 8) {
            }
            versions[i] = int(Exiv2::versionNumber());
        });
    for (std::thread& t : threads)
        t.join();
    for (int v : versions)
        EXPECT_EQ(v, int(EXIV2_MAKE_VERSION(EXIV2_MAJOR_VERSION, EXIV2_MINOR_VERSION, EXIV2_PATCH_VERSION)));
    // Caught by a type of the standard library: the library's own types are
    // data, which a library opened on first use cannot lend.
    EXPECT_THROW(Exiv2::ImageFactory::open(std::string("/nonexistent/\u00e4rger.jpg")), std::exception);
}

namespace {
// Laid out as cmake/LazyLibrary.cmake lays out each library it links.
struct FakeLazyLibrary {
    const char* soname;
    std::uint64_t count;
    const char* const* names;
    void** table;
    void* handle;
};
}  // namespace

extern "C" void tw_lazy_library_register(FakeLazyLibrary* library);

TEST(LazyLibrary, ALibraryThatCannotBeOpenedWholeIsUnavailableAndItsTableUntouched) {
    static const char* const present[] = {"strlen", "memchr"};
    static const char* const oneMissing[] = {"strlen", "tw_no_such_function"};
    static void* gone[2] = {nullptr, nullptr};
    static void* lacking[2] = {nullptr, nullptr};
    static void* whole[2] = {nullptr, nullptr};
    static FakeLazyLibrary missing{"libtw-gone-\u00e4.so.0", 2, present, gone, nullptr};
    static FakeLazyLibrary partial{"libc.so.6", 2, oneMissing, lacking, nullptr};
    static FakeLazyLibrary complete{"libm.so.6", 1, present, whole, nullptr};
    tw_lazy_library_register(&missing);
    tw_lazy_library_register(&partial);
    for (int round = 0; round < 2; ++round) {  // the answer is kept
        EXPECT_FALSE(platform::libraryAvailable("libtw-gone-\u00e4.so"));
        EXPECT_EQ(gone[0], nullptr);
        EXPECT_FALSE(platform::libraryAvailable("libc.so"));
        EXPECT_EQ(lacking[0], nullptr) << "no half-filled table";
        EXPECT_EQ(partial.handle, nullptr);
    }
    // libm has no strlen of its own but finds libc's through its dependencies.
    tw_lazy_library_register(&complete);
    EXPECT_TRUE(platform::libraryAvailable("libm.so"));
    EXPECT_NE(whole[0], nullptr);
    EXPECT_NE(complete.handle, nullptr);
    // A library the test links to open on first use (not libavutil, whose
    // first opening the test above watches).
    EXPECT_TRUE(platform::libraryAvailable("libexiv2.so"));
    // One not linked that way was there at start.
    EXPECT_TRUE(platform::libraryAvailable("libQt6Core.so"));
}

TEST(LazyLibrary, ATestCanPointALibraryAtAMissingFile) {
    platform::setLibraryPathForTesting("libexiv2.so", "/nonexistent/libexiv2.so.27");
    EXPECT_FALSE(platform::libraryAvailable("libexiv2.so"));
    EXPECT_TRUE(platform::libraryAvailable("libQt6Core.so"));
    platform::setLibraryPathForTesting("libexiv2.so", nullptr);
    EXPECT_TRUE(platform::libraryAvailable("libexiv2.so"));
}

// Our own modules: the build's copy is taken by a program of that build tree
// (as these tests are), never by a program outside it, such as an installed
// one meeting a module of some other build at that path.
TEST(LazyLibrary, AModuleOfABuildTreeIsOpenedOnlyForAProgramOfThatTree) {
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    QString tree = self.left(self.lastIndexOf(QLatin1Char('/')));
    tree = tree.left(tree.lastIndexOf(QLatin1Char('/')));  // build/tests/<program>
    const QString module = tree + QStringLiteral("/lib/libtw_imagedecode.so");
    ASSERT_TRUE(QFile::exists(module)) << module.toStdString();
    const char* unset = "TW_MODULE_TEST_VARIABLE_NOBODY_SETS";
    EXPECT_NE(platform::openOwnModule("libtw_no_such_module.so", unset, QFile::encodeName(module).constData(),
                                      "tw_decode_grey_raster_bounded"),
              nullptr);

    tw::test::FixtureTree other;
    const QString copy = other.root() + QStringLiteral("/lib/libtw_imagedecode.so");
    other.file(QStringLiteral("lib/keep"), "");
    ASSERT_TRUE(QFile::copy(module, copy));
    EXPECT_EQ(platform::openOwnModule("libtw_no_such_module.so", unset, QFile::encodeName(copy).constData(),
                                      "tw_decode_grey_raster_bounded"),
              nullptr);
    // Nor does a module lacking the function count as found.
    EXPECT_EQ(platform::openOwnModule("libtw_no_such_module.so", unset, QFile::encodeName(module).constData(),
                                      "no_such_function"),
              nullptr);
}

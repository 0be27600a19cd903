// Writes, once a build, the films that take seconds to encode, for the
// tests that read them: a phone's portrait 4K film of 10-bit HEVC, upright
// as an MP4 and stored on its side as a QuickTime movie, and a 4K film
// whose frames all stay references. MakeFilms DIR. A film whose encoder is
// not at hand is not written, and the tests that read it skip.
#include "tests/ui/Films.h"

#include <QDir>
#include <QFile>

#include <functional>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const QString dir = QFile::decodeName(argv[1]);
    if (!QDir().mkpath(dir))
        return 1;
    av_log_set_level(AV_LOG_ERROR);
    const struct {
        const char* name;
        const char* extension;  // the container follows it
        std::function<bool(const QString&)> write;
    } films[] = {
        // Four frames (I, P and two B) hold what a longer film's decoder holds.
        {"portrait-4k", ".mp4",
         [](const QString& path) {
             return tw::test::writePhoneFilm(path, "libx265", QSize(2160, 3840), AV_PIX_FMT_YUV420P10LE, 4, 0);
         }},
        {"portrait-4k-sideways", ".mov",
         [](const QString& path) {
             return tw::test::writePhoneFilm(path, "libx265", QSize(2160, 3840), AV_PIX_FMT_YUV420P10LE, 4, 90);
         }},
        // Five frames held together pass the memory bound of a decode.
        {"deep-references", ".mov", [](const QString& path) { return tw::test::writeDeepReferenceFilm(path, 5); }},
    };
    for (const auto& film : films) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(film.name) + QLatin1String(film.extension);
        // Written beside its name and renamed, so a build cut short leaves
        // no half a film for a test to read.
        const QString part = dir + QLatin1Char('/') + QLatin1String(film.name) + QStringLiteral(".part") +
                             QLatin1String(film.extension);
        QFile::remove(part);
        if (film.write(part)) {
            QFile::remove(path);
            if (!QFile::rename(part, path))
                return 1;
        } else {
            QFile::remove(part);
            QFile::remove(path);
        }
    }
    return 0;
}

// `make_test_pictures <file>` makes the heavy test picture that <file> is
// named after (tests/common/PreparedPictures.h) and writes it there, whole
// or not at all. An empty file stands for a picture that cannot be made
// here (a libheif that cannot encode): the tests then skip it as they do.

#include "tests/common/PreparedPictures.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "[pictures] usage: make_test_pictures <file>\n");
        return 2;
    }
    const QString path = QFile::decodeName(argv[1]);
    const QString name = QFileInfo(path).fileName();
    for (const tw::test::Prepared p : tw::test::kPrepared) {
        if (name != QLatin1String(tw::test::fileNameOf(p)))
            continue;
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(tw::test::makePicture(p)) < 0 || !out.commit()) {
            std::fprintf(stderr, "[pictures] cannot write %s\n", argv[1]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "[pictures] no picture is named %s\n", argv[1]);
    return 2;
}

// The photo library folder's index ("assets.json"), which anything with the
// folder can write: whatever it holds, listing the assets, looking one up and
// listing its resources end, and a resource never points outside the folder.
#include "platform/PhotoLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using platform::FolderPhotoLibrary;

namespace {
QTemporaryDir* library = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    library = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tw-fuzz-Photos \u00e9t\u00e9-XXXXXX"));
    if (!library->isValid())
        std::abort();
    // One resource file, so that a reference to it is found.
    QFile photo(library->filePath(QStringLiteral("IMG_0001.HEIC")));
    if (!photo.open(QIODevice::WriteOnly) || photo.write("x") != 1)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile index(library->filePath(QStringLiteral("assets.json")));
        if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            index.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
            std::abort();
    }
    FolderPhotoLibrary photos(library->path());
    const QString root = library->path() + QLatin1Char('/');
    for (const auto& asset : photos.fetchAllAssetsByCreationDate()) {
        (void)photos.fetchAsset(asset.localIdentifier);
        for (const auto& resource : photos.resources(asset.localIdentifier))
            if (!resource.localPath.isEmpty() &&
                (!resource.localPath.startsWith(root) || resource.localPath.contains(QLatin1String("/../"))))
                std::abort();
    }
    return 0;
}

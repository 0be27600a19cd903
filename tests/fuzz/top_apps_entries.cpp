// The desktop entries the top-memory list names applications by (Name,
// Exec, TryExec, Hidden; quoting and "env" prefixes): whatever an entry
// says, reading ends, and an entry that names a program answers to it with
// its own id.
#include "features/overview/TopAppsScanner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {
QTemporaryDir* bin = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A name holding a NUL makes Qt warn on every file check; thousands of
    // lines a second would only slow the run.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // One program on the search path, so bare names can resolve.
    bin = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tw-fuzz-apps-b\u00fcro-XXXXXX"));
    if (!bin->isValid())
        std::abort();
    QFile tool(bin->filePath(QStringLiteral("r\u00e9dacteur")));
    if (!tool.open(QIODevice::WriteOnly) || !tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList searchPath{bin->path()};
    DesktopEntryIndex index;
    index.addEntryText(QStringLiteral("\u00e9diteur"), text, searchPath);
    const QByteArray tool = QFile::encodeName(bin->filePath(QStringLiteral("r\u00e9dacteur")));
    if (const auto owner = index.owner(tool); owner && owner->id != QStringLiteral("\u00e9diteur"))
        std::abort();
    // The same text as one Exec line.
    (void)DesktopEntryIndex::programOf(QString::fromUtf8(text), searchPath);
    return 0;
}

/*
 * Maps the fixed list of sound names to WAV resource paths.
 */
#include "assets/sounds/Sounds.h"

#include <QFile>

namespace assets {

QStringList soundNames() {
    return {QStringLiteral("Tink"), QStringLiteral("Glass"), QStringLiteral("Submarine"), QStringLiteral("Pop")};
}

QString soundResource(const QString& name) {
    if (!soundNames().contains(name))
        return {};
    const QString path = QStringLiteral(":/sounds/") + name + QStringLiteral(".wav");
    // A listed name whose file is absent also gives an empty text.
    return QFile::exists(path) ? path : QString();
}

}  // namespace assets

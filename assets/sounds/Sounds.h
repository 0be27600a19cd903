#pragma once

#include <QString>
#include <QStringList>

namespace assets {

// The bundled sounds by the name the app uses ("Tink", "Glass", "Submarine",
// "Pop"): the resource path, or an empty text for a name with no sound.
QString soundResource(const QString& name);
QStringList soundNames();

}  // namespace assets

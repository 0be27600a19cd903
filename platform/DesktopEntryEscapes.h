#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace platform {

// A value of a desktop entry (or of a KDE configuration file, which escapes
// the same way) with its escapes undone: "\s" space, "\t" tab, "\n" line
// feed, "\r" carriage return, and a backslash before any other byte stands
// for that byte ("\\" a backslash). A lone backslash at the end stays.
QByteArray unescapeDesktopEntryValue(QByteArrayView value);

}  // namespace platform

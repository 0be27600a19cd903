#pragma once

// How a file the person is still using (platform::FilesInUse) shows on the
// rows of every page and of the review sheet: a few words before its folder,
// a symbol where its check box would be or after its name, and the reason
// where the person asks (its tooltip). An unfinished download shows the same
// way, beside its check box: it may be chosen.

#include "platform/FilesInUse.h"

#include <QColor>
#include <QString>

namespace ui {

struct KitTheme;

// "Still being downloaded", "In use by another program", "Holds a file in
// use" (a folder), "Unfinished download", "A running program's file", "Disk
// of a running program"; empty for none.
QString inUseMark(platform::FilesInUse::Use use);
// The symbol that marks it: a download's arrow, else the info symbol.
QString inUseSymbol(platform::FilesInUse::Use use);
// The colour of the words: red for what is kept from the person, or left
// behind by a removal; the label colour for an unfinished download, which
// is only told.
QColor inUseMarkColour(platform::FilesInUse::Use use, const KitTheme& theme);
// The mark as it comes before a row's folder or sub-line: "<mark> · ";
// empty for none.
QString inUseMarkPrefix(platform::FilesInUse::Use use);

}  // namespace ui

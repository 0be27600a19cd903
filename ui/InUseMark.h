#pragma once

// How a file the person is still using (platform::FilesInUse) shows on the
// rows of every page and of the review sheet: a few words before its folder,
// a symbol where its check box would be or after its name, and the reason
// where the person asks (its tooltip).

#include "platform/FilesInUse.h"

#include <QString>

namespace ui {

// "Still being downloaded", "In use by another program", "Holds a file in
// use" (a folder); empty for none.
QString inUseMark(platform::FilesInUse::Use use);
// The symbol that marks it: a download's arrow, else the info symbol.
QString inUseSymbol(platform::FilesInUse::Use use);
// The mark as it comes before a row's folder or sub-line: "<mark> · ";
// empty for none.
QString inUseMarkPrefix(platform::FilesInUse::Use use);

}  // namespace ui

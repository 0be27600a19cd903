#pragma once

#include "scan/TWRootChoice.h"

#include <functional>
#include <optional>

// How a page's model turns its root choice into a folder (TWRootChoice::url
// in the app, a stand-in in tests).
using TWRootResolver = std::function<std::optional<QString>(const TWRootChoice& choice)>;

// The folder a scan of the choice reads: nothing without a choice or a
// resolver, nor when the resolver gives no folder or an empty one.
std::optional<QString> folderToScan(const std::optional<TWRootChoice>& choice, const TWRootResolver& resolve);

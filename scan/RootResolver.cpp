/*
 * Runs a page's resolver on its choice and merges each way of failing into one nullopt.
 */
#include "scan/RootResolver.h"

std::optional<QString> folderToScan(const std::optional<TWRootChoice>& choice, const TWRootResolver& resolve) {
    // Calling an empty std::function throws std::bad_function_call, so the resolver is tested
    // before use.
    if (!choice || !resolve)
        return std::nullopt;
    std::optional<QString> folder = resolve(*choice);
    if (!folder || folder->isEmpty())
        return std::nullopt;
    return folder;
}

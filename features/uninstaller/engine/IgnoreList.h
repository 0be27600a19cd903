#pragma once

#include <QString>
#include <QStringList>

// The ignore lists of the shared settings ("settings.ignore.uninstaller",
// "settings.ignore.leftovers"): standardized absolute paths in the app-group
// suite (the standard defaults when it cannot be opened). An entry hides the
// path and everything below it.

// The entries stored under key, standardized; empty when the key is missing
// or holds no array of strings.
QStringList loadIgnoreList(const QString& key);
// Appends the standardized path unless it is already listed.
void addToIgnoreList(const QString& key, const QString& path);
// "." and ".." folded as text, repeated "/" and a trailing "/" dropped, as a
// file URL is standardized; relative paths give nothing.
QString standardizedPath(const QString& path);

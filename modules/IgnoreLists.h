#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The shared ignore lists of the cleaning modules ("settings.ignore.<module>"):
// arrays of file paths in the app-group suite (the standard defaults when the
// suite cannot be opened), oldest first. An entry hides itself and
// everything below it. Plain functions without state; the list a scan loads
// is a value that its worker may test on any thread.
namespace ignorelists {

// Absolute (a relative path is taken from the current folder), with "." and
// ".." folded as text, repeated and trailing "/" dropped ("/" stays "/").
// Links and letter case stay as they are; "~" is not expanded.
QString standardizedPath(const QString& path);

// The entries stored under key, each standardized, in stored order; an empty
// entry is dropped (it would otherwise cover every path). A missing key, or a
// value that is not an array of strings, gives an empty list.
QStringList loadIgnoreList(const QString& key);

// Appends the standardized path unless an equal entry is listed; writing
// stores every older entry standardized too. Nothing is written otherwise.
void addToIgnoreList(const QString& key, const QString& path);

// True when the standardized path equals an entry of `list` or lies below one
// ("/a/Mail" covers "/a/Mail/x.pdf", not "/a/Mailbox"). The list is used as
// given (as loadIgnoreList returns it); an empty entry covers nothing.
bool isPathIgnored(const QStringList& list, const QString& path);
// Whether an entry is the path or lies above it, as isPathIgnored judges, for
// a path as bytes on disk against entries already in its form (comparable
// paths, say): nothing is standardized here, and an entry that ends in "/" is
// used as it is.
bool coversPath(const QList<QByteArray>& entries, const QByteArray& path);

}  // namespace ignorelists

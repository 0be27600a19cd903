#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>

#include <vector>

// Fixed name tables of the scan engine, built once and shared.
namespace ScanTables {

const QSet<QByteArray>& devDirectoryNames();         // 27 names
const QSet<QByteArray>& mediaCacheDirectoryNames();  // 38 names
const QSet<QByteArray>& versionControlDirectoryNames();
const QSet<QByteArray>& packageFolderExtensions();   // 30, the raw route's package test
const std::vector<QByteArray>& systemPrefixes();     // 7
const std::vector<QByteArray>& wholeDiskPrefixes();  // 4
// Home sub-folder groups by bit (1, 2, 4, 8), relative to the home folder.
const std::vector<QByteArray>& homeGroup(int bit);

}  // namespace ScanTables

// iCloud Drive and the file-provider clouds of the home folder, compared as
// plain string prefixes. They follow platform::Roots::home().
QByteArray mobileDocumentsRootPath();
QByteArray cloudStorageRootPath();

// Eight folders of the home Library whose sub-folders are read by the raw
// route, each ending in "/".
std::vector<QByteArray> heavyLibraryFolders();
bool isHeavyLibraryPath(QByteArrayView path);
bool isHeavyLibraryPath(QByteArrayView path, const std::vector<QByteArray>& folders);

// The path made absolute, standardized and with its links resolved (a
// missing tail is kept), as bytes.
QByteArray resolvedPath(const QByteArray& path);

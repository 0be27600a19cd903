#pragma once

// The orders of a grouped result's two lists (duplicates, similar photos). A
// file is anything with its name as bytes on disk (name()), a size and an
// optional date (mtime); a group holds a list of files and has a total.

#include "ui/SortKey.h"

#include <QFile>

namespace grouprows {

// The list collator (sortNameCollator) of the current locale, made once for
// each thread: the lists are sorted on workers too, and a collator is not to
// be shared between threads.
const QCollator& threadSortNameCollator();

// The date a file without one sorts by: before every real date.
const QDateTime& undatedSortDate();

// Whether a comes before b in the key's order and direction: names by the
// collator, sizes and dates by value. Ties come before neither, so a stable
// sort keeps their order.
template <class T, class NameFn, class SizeFn, class DateFn>
bool sortsBefore(const T& a, const T& b, SortKey key, bool ascending, const QCollator& collator, NameFn name,
                 SizeFn size, DateFn date) {
    switch (key) {
    case SortKey::name: {
        const int order = collator.compare(name(a), name(b));
        return ascending ? order < 0 : order > 0;
    }
    case SortKey::size: {
        const auto sa = size(a), sb = size(b);
        return ascending ? sa < sb : sa > sb;
    }
    case SortKey::date: {
        const QDateTime da = date(a), db = date(b);
        return ascending ? da < db : da > db;
    }
    }
    return false;
}

template <class File>
QString sortName(const File& file) {
    return QFile::decodeName(file.name());
}

template <class File>
QDateTime sortDate(const File& file) {
    return file.mtime ? QDateTime(*file.mtime) : undatedSortDate();
}

// The newest date of the files; none at all sorts as undated.
template <class Files>
QDateTime newestSortDate(const Files& files) {
    std::optional<QDateTime> newest;
    for (const auto& file : files)
        if (file.mtime && (!newest || *file.mtime > *newest))
            newest = *file.mtime;
    return newest.value_or(undatedSortDate());
}

// Files by name, size or date.
template <class File>
bool fileSortsBefore(const File& a, const File& b, SortKey key, bool ascending) {
    return sortsBefore(
        a, b, key, ascending, threadSortNameCollator(), [](const File& f) { return sortName(f); },
        [](const File& f) { return f.size; }, [](const File& f) { return sortDate(f); });
}

// Groups by their first file's name, their total or their newest file's
// date; filesOf gives a group's files, totalOf its total.
template <class Group, class FilesOf, class TotalOf>
bool groupSortsBefore(const Group& a, const Group& b, SortKey key, bool ascending, FilesOf filesOf, TotalOf totalOf) {
    return sortsBefore(
        a, b, key, ascending, threadSortNameCollator(),
        [&](const Group& g) {
            const auto& files = filesOf(g);
            return files.empty() ? QString() : sortName(files.front());
        },
        totalOf, [&](const Group& g) { return newestSortDate(filesOf(g)); });
}

}  // namespace grouprows

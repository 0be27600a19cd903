#pragma once

// Program-wide helpers of both applications: byte-count and date texts, folder
// sizes, the theme pair and the address of the application's update feed.

#include "platform/Process.h"
#include "ui/SortKey.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

class QFontMetrics;

// "512.0 B", "1.5 KB", "1.0 MB" ... "PB": divided by 1024 while at least 1024,
// at most five times, one decimal, always a full stop as decimal separator
// whatever the locale. Counts below 1024 (negative ones too) stay in bytes.
QString formatByteCount(qint64 bytes);

// The date in the user's locale, medium style ("Jan 5, 2026"), local time
// zone, no time; "-" when there is no date (or an invalid one).
QString formatDate(const std::optional<QDateTime>& date);

// The date in medium style and the time in the locale's short style
// ("Jan 5, 2026 3:04 PM"), local time zone; "-" when there is no date.
QString formatDateTime(const std::optional<QDateTime>& date);

// Whether the first date goes before the second in a list sorted by date:
// an item without a date goes last in both directions.
bool compareOptionalDates(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b, bool ascending);

// Orders rows (pointers into a list) by the key and direction, keeping the
// order of ties: names by the collator's compare() (in the C locale its sort
// keys would ignore the case setting), sizes read once per row, and rows
// without a date last either way.
template <class T, class NameFn, class SizeFn, class DateFn>
void stableSortRows(QList<const T*>& rows, SortKey key, bool ascending, NameFn name, SizeFn size, DateFn date) {
    switch (key) {
    case SortKey::name: {
        const QCollator collator = sortNameCollator();
        std::stable_sort(rows.begin(), rows.end(), [&](const T* a, const T* b) {
            const int c = collator.compare(name(*a), name(*b));
            return ascending ? c < 0 : c > 0;
        });
        break;
    }
    case SortKey::size: {
        std::vector<std::pair<qint64, const T*>> sized;
        sized.reserve(size_t(rows.size()));
        for (const T* row : std::as_const(rows))
            sized.emplace_back(size(*row), row);
        std::stable_sort(sized.begin(), sized.end(), [ascending](const auto& a, const auto& b) {
            return ascending ? a.first < b.first : a.first > b.first;
        });
        for (size_t i = 0; i < sized.size(); ++i)
            rows[qsizetype(i)] = sized[i].second;
        break;
    }
    case SortKey::date:
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const T* a, const T* b) { return compareOptionalDates(date(*a), date(*b), ascending); });
        break;
    }
}

// The time a disk-usage run may take before it is ended (and gives no value).
inline constexpr double kFolderSizeDuDeadlineSeconds = 10 * 60;

// Allocated size of a folder as "/usr/bin/du -sk -x -- <path>" reports it (it
// counts hidden files and each hard-linked file once, and stays on the
// folder's file system: a mount inside is not measured). Blocks the calling
// thread until du ends: never call it on the GUI thread. No value when du
// cannot be started, exits with a non-zero status (a part it could not read
// counts as a failure), prints no number, outlives the deadline, or the token
// is cancelled (du is killed at once). Standard error goes to /dev/null, so
// it can never fill a pipe and stall du.
std::optional<qint64> folderSizeWithDu(const QByteArray& folderPath,
                                       double deadlineSeconds = kFolderSizeDuDeadlineSeconds,
                                       const platform::CancelToken& cancel = platform::CancelToken());
std::optional<qint64> folderSizeWithDu(const QString& folderPath,
                                       double deadlineSeconds = kFolderSizeDuDeadlineSeconds,
                                       const platform::CancelToken& cancel = platform::CancelToken());

// What folderSizeWithDu answers for a folder, worked out in this process
// rather than by starting du: the blocks allocated to the folder and to
// everything in it (hidden entries and links included, a file with several
// hard links once), rounded up to whole kibibytes, as "du -sk -x" counts.
// Nothing whenever the answer could differ from the tool's, for the caller to
// run it: the path is not a folder (a link is not followed), an entry cannot
// be read or listed, a mount or another file system lies inside, the tree is
// deeper than a few dozen folders, or the token is cancelled. Starting du
// costs tens of milliseconds a folder on a loaded machine; a bundle of a few
// entries is walked here in microseconds. Blocks its thread like du.
std::optional<qint64> folderSizeInProcess(const QByteArray& folderPath,
                                          const platform::CancelToken& cancel = platform::CancelToken());

// The fallback measurement: the allocated size (st_blocks * 512) of every
// regular file below the folder, walked by descriptor. Hidden entries (names
// starting with ".") are not counted and hidden folders not entered; links
// are never followed (the folder itself included); the walk stays on the
// folder's file system and never enters a mount point (a dead network mount
// inside cannot hang it); unreadable parts are skipped; trees of any depth are
// measured whole. 0 when nothing could be measured. When the token is
// cancelled the sum so far is returned.
qint64 folderSizeByEnumeration(const QByteArray& folderPath, const platform::CancelToken* cancel = nullptr);
qint64 folderSizeByEnumeration(const QString& folderPath, const platform::CancelToken* cancel = nullptr);

// The one pool that folder measurements of every page share. It is never
// destroyed: closing a page never waits for a run (cancel its token instead).
inline constexpr int kFolderSizingThreads = 4;
class QThreadPool;
QThreadPool* folderSizingPool();

// How many disk-usage runs go at once in the whole application, whichever
// page or queue asks: kFolderSizingThreads, fewer on a machine with fewer
// cores. folderSizeWithDu waits for a free slot (a cancelled token ends the
// wait with no value), so pages with queues of their own still share this
// bound.
int folderSizingLimit();
struct FolderSizingLoad {
    int running = 0;  // disk-usage runs under way
    int waiting = 0;  // calls waiting for a slot
};
FolderSizingLoad folderSizingLoad();

// The text as one line, for a row that draws it: every line or paragraph
// break (a file name may hold them) becomes one space, and every other
// character that lays text out (a direction override, a zero-width
// character) a "?" (platform::withLayoutCharactersShown), so a name cannot
// pose as another and positions in the text stay where they were.
QString singleLine(const QString& text);

// A path as a list row shows it: on one line, with the home folder (as
// platform::Roots names it) written "~". A folder beside the home whose name
// only starts with the home's ("/home/anna2") keeps its whole path.
QString pathForRow(const QString& path);
// The same, cut in the middle to fit `width` pixels of `metrics`, so a long
// path never widens its row; the row's tooltip carries the whole path.
QString pathForRow(const QString& path, const QFontMetrics& metrics, int width);

// The form of a text that list searches compare: decomposed, combining marks
// dropped, case folded (so "CAFE" finds "café"); ui::foldForSearch
// (ui/TextFold.h), whose highlighter maps the hits back to the text.
QString searchFolded(const QString& text);

// Whether a search (already folded) finds one of the texts of a row.
bool searchFinds(const QString& foldedNeedle, std::initializer_list<QString> texts);

// The colour scheme and accent pair the button presets draw with.
struct SystemTheme {
    enum class ColorScheme { light, dark };

    ColorScheme colorScheme = ColorScheme::light;
    QColor accentColor;

    // Resting fill of destructive buttons (sRGB, with its opacity as alpha).
    QColor dangerFill() const;
};

// "https://quelvo.com/updates/tarnwick/appcast.xml": the feed the update
// channel checks. Created once, safe against concurrent first use.
const QUrl& defaultAppcastURL();

#pragma once

#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

namespace diskimage {

// Byte ranges [first, second) of a file.
using Ranges = std::vector<std::pair<qint64, qint64>>;

// The parts of [from, to) of the open file that hold no blocks on the disk
// beneath, by its extent map; where the file system keeps none, as seeking
// sees them, which may count preallocated ranges as holes. Nothing (with
// *err set) when the file system cannot say.
std::optional<Ranges> holesOf(int fd, qint64 from, qint64 to, int* err);
qint64 totalLength(const Ranges& ranges);

// What giving the whole file its blocks still takes from the disk, as the
// blocks it holds (preallocated ones too) tell; the file system's own index
// of them makes it err by a few blocks on the low side.
qint64 lackingBytes(int fd);

// Gives the file every block of [from, to), or, where the disk cannot give
// them all, none: a failed fallocate keeps what it got, so the blocks it took
// for the holes are freed again (holes read as zeros, so no byte of the file
// changes). 0, or the error number; EOPNOTSUPP for a file system that cannot
// preallocate (the file is left as it was).
int allocateAllOrNone(int fd, qint64 from, qint64 to);

// What a disk of totalBytes keeps free for the rest of the machine when an
// image takes its blocks: a twentieth of the disk, at most 1 GiB.
qint64 keptFreeOn(qint64 totalBytes);

}  // namespace diskimage

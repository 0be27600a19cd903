#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

// Where the purge run writes its batches. One sink per run; it is used by
// one thread at a time.
class PurgeScratchSink {
public:
    virtual ~PurgeScratchSink() = default;
    // Writes the whole chunk; false when any part of it could not be written.
    virtual bool writeChunk(const char* data, std::size_t length) = 0;
    // Gives the space back. Idempotent.
    virtual void close() = 0;
};

// The real scratch file "purge_trigger" in `folder`.
//
// - A folder on tmpfs or ramfs (writing there fills memory, not the disk) or
//   on another device than `systemRoot` (it would fill the wrong disk) is
//   refused.
// - A stale "purge_trigger" left by a crash is removed with unlink only, and
//   only when it is a regular file owned by this user; anything else there
//   stays untouched.
// - The file never has a name while it is written: it is created unnamed
//   (O_TMPFILE), or, where the file system cannot do that, created
//   exclusively without following links, mode 0600, and unlinked at once.
//   Closing the sink is what frees the space; no removal by name follows.
//
// Null (and the reason in *why) when the folder is refused or the file
// cannot be made.
struct PurgeScratchOptions {
    bool allowUnnamed = true;  // false: go straight to the exclusive named file (tests)
};
std::unique_ptr<PurgeScratchSink> openPurgeScratchFile(const QByteArray& folder, const QByteArray& systemRoot,
                                                       QString* why = nullptr,
                                                       PurgeScratchOptions options = PurgeScratchOptions());

// The name of the scratch file.
inline constexpr const char* purgeScratchFileName = "purge_trigger";

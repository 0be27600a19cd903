#pragma once

#include <string>

namespace platform {
// Runs `setUp` once the shared library whose file name begins with `name`
// (such as "libavutil.so") is in the process: at once when it already is,
// else as soon as a library opened on first use (cmake/LazyLibrary.cmake)
// brings it in, before the call that opened it goes on. For settings that
// must precede every other call into a library without opening it early.
void whenLibraryOpens(const char* name, void (*setUp)());

// Whether the shared library whose file name begins with `name` can be
// called. One opened on first use is opened here, once, and found whole or
// not (a file removed after install, a build lacking a function); the answer
// is kept, and a failure is told once on the console with the loader's
// reason. A library linked as usual was there at start, so it is available.
// Every way into such a library asks this first on its worker and takes its
// "cannot read this" path on false: a call through a stand-in to a library
// that cannot be opened has nowhere to go and ends the process.
bool libraryAvailable(const char* name);

// The function `symbol` of one of our own modules opened on first use
// (`fileName`, such as "libtw_media.so"): from the path in the environment
// variable `environmentName` when set, else beside the program or in its lib
// folders as installed, else at `buildPath`, where this build made it, but
// only for a program of that build tree (an installed program never takes a
// module of some other build). Null, told once on the console by the caller,
// when none opens. A module found is never closed.
void* openOwnModule(const char* fileName, const char* environmentName, const char* buildPath, const char* symbol);

// The path of one of our own programs (`fileName`, such as
// "tarnwick-thumbnailer"), looked for as openOwnModule looks for a module:
// the environment variable `environmentName`, beside the program or in its
// lib folders as installed, else `buildPath` for a program of that build
// tree. Empty when none is an executable file.
std::string ownProgramPath(const char* fileName, const char* environmentName, const char* buildPath);

// For tests: the library `name` is looked for at `path` instead, as though
// opened on first use (a path that does not exist makes it unavailable); a
// null path ends this.
void setLibraryPathForTesting(const char* name, const char* path);
}  // namespace platform

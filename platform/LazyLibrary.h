#pragma once

namespace platform {
// Runs `setUp` once the shared library whose file name begins with `name`
// (such as "libavutil.so") is in the process: at once when it already is,
// else as soon as a library opened on first use (cmake/LazyLibrary.cmake)
// brings it in, before the call that opened it goes on. For settings that
// must precede every other call into a library without opening it early.
void whenLibraryOpens(const char* name, void (*setUp)());
}  // namespace platform

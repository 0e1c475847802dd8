// Where htmlbuild writes: standard input and output in binary mode, and an
// output file that is replaced whole or not at all (or a device written to).
#pragma once

#include <cpp/lang/String.h>

#include <cstddef>
#include <string>

namespace htmlbuild {

// A file name as messages show it: UTF-8 as it is, and each byte that is
// not part of valid UTF-8 as \xNN. Example: displayPath("lat\xE9") is
// "lat\\xE9".
std::string displayPath(const std::string& name);

// A file name from the command line as the library takes it, every byte
// kept (bytes outside UTF-8 too). Example: nativePath("lat\xE9").
cpp::lang::String nativePath(const std::string& name);

// Switches standard input and output to binary mode (a no-op on POSIX).
void useBinaryStandardStreams();

// Reads all of standard input (when `path` is "-") or of the file `path`
// into `bytes`. Returns false and sets `error` (e.g. "No such file or
// directory") when it cannot.
bool readAll(const std::string& path, std::string& bytes, std::string& error);

// Writes `size` bytes to standard output, unbuffered. Returns false and
// sets `error` when a byte could not be written (a file size limit too);
// then standard output holds a leading part of the bytes, and no more.
bool writeStandardOutput(const char* data, std::size_t size, std::string& error);

// Replaces the file `path` by `size` bytes: they are written to a new file
// in the same folder, flushed to disk, and renamed over `path`. A symbolic
// link is followed (a chain of them too) and the file it names is replaced
// in that file's own folder, the link kept; a dangling link creates its
// target. A file that existed keeps its permissions; a new one gets the
// usual ones (0666 less the umask the process started with). On failure
// `path` is left as it was, the new file is removed, and false is returned
// with `error` set. The new file is also removed when a signal stops the
// process while it is written, and a file size limit is an error (EFBIG),
// not the end of the process. Several threads may replace different files at
// once.
// A FIFO, a device or a terminal is not replaced but written to in place, as
// standard output is, so a failure there may leave part of the page behind.
// Example: replaceFile("site/index.html", page, size, error).
bool replaceFile(const std::string& path, const char* data, std::size_t size, std::string& error);

}  // namespace htmlbuild

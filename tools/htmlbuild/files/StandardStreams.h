// Standard input and output for htmlbuild: binary mode, whole reads, and
// unbuffered writes whose failures are reported.
#pragma once

#include <cstddef>
#include <string>

namespace htmlbuild {

// Switches standard input and output to binary mode (a no-op on POSIX).
void useBinaryStandardStreams();

// Reads all of standard input (when `path` is "-") or of the file `path`
// into `bytes`. Returns false and sets `error` (e.g. "No such file or
// directory") when it cannot.
bool readAll(const std::string& path, std::string& bytes, std::string& error);

// What a read of a file saw of the file itself, from its open descriptor.
struct ReadStatus {
  bool changed = false;      // its size at the end is not that of the bytes read
  long long modifiedNs = 0;  // its time of last write at the end of the read (since 1970)
};

// readAll, and `status` of the file (left as it is for standard input).
// Example: a file saved in place during the read has status.changed.
bool readAll(const std::string& path, std::string& bytes, std::string& error,
             ReadStatus& status);

// Writes `size` bytes to standard output, unbuffered. Returns false and
// sets `error` when a byte could not be written (a file size limit too);
// then standard output holds a leading part of the bytes, and no more.
bool writeStandardOutput(const char* data, std::size_t size, std::string& error);

}  // namespace htmlbuild

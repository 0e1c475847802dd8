// UTF-8 bytes to UTF-16 code units, the one decoder of the platform layer:
// String decodes its text through it, Path::fromNative a file name.
#pragma once

namespace cpp {
namespace lang {
namespace detail {

// Decodes the `count` bytes at `bytes` into `out`, which has room for
// `count` units (never more units than bytes are produced), and returns the
// number of units written. Strict UTF-8: no overlong forms, no encoded
// surrogates, nothing past U+10FFFF. A byte that starts no valid sequence
// becomes the unit `invalidByteBase` + byte and decoding goes on after it.
// Example: the bytes 'a' C3 A9 E9 with base 0xDC00 give 'a' 0x00E9 0xDCE9.
unsigned decodeUtf8(const unsigned char* bytes, unsigned count, unsigned short* out,
                    unsigned short invalidByteBase);

}  // namespace detail
}  // namespace lang
}  // namespace cpp

// cpp::text::Encoding: byte-order mark detection.
#pragma once

#include <cpp/Export.h>
#include <cpp/io/InputStream.h>

namespace cpp {
namespace text {

enum class EncodingType : int { Unknown = 0, Utf8 = 1, Utf16LE = 2, Utf16BE = 3 };

class CPP_API Encoding {
 public:
  Encoding() = delete;

  // Looks at the first bytes of `stream` for a byte-order mark: EF BB BF
  // (UTF-8), FF FE (UTF-16LE) or FE FF (UTF-16BE). Stores the mark's length
  // (0 when there is none) in `markLength` and returns the type. The stream
  // is left where it was, so seek(markLength, SeekOrigin::Current) lands
  // just after the mark.
  static EncodingType checkEncodingType(cpp::io::InputStream* stream, int& markLength);
};

}  // namespace text
}  // namespace cpp

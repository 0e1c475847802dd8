// The language tags htmlbuild accepts.
#pragma once

#include <string>

namespace htmlbuild {

// The language becomes part of the error template's file name, so it may
// hold nothing that leads out of the data folder: 1 to 64 letters, digits,
// '-' and '_'. Example: "pt_BR" is a tag, "../x" is not.
inline bool isLanguageTag(const std::string& tag) {
  if (tag.empty() || tag.size() > 64) return false;
  for (char c : tag) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace htmlbuild

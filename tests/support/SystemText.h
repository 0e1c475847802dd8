// The system's words for the failures tests provoke, as the platform's
// messages carry them: strerror texts on POSIX, FormatMessage texts on
// Windows (whose wording differs between Windows and Wine, and by language).
#pragma once

#include <string>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace testsupport {

#if defined(_WIN32)
// The system's text for `error` in UTF-8, without the trailing period and
// line break.
inline std::string windowsErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text != nullptr ? text : L"", n);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.' ||
                           wide.back() == L' ')) {
    wide.pop_back();
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], size,
                      nullptr, nullptr);
  return bytes;
}
#endif

// The reason given when a file to open does not exist.
inline std::string missingFileReason() {
#if defined(_WIN32)
  return windowsErrorText(ERROR_FILE_NOT_FOUND);
#else
  return "No such file or directory";
#endif
}

}  // namespace testsupport

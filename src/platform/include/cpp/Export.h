// Export macro of the platform library. Everything the library offers to
// applications is marked CPP_API; all other symbols stay hidden.
#pragma once

#if defined(_WIN32)
#if defined(CPP_PLATFORM_BUILDING)
#define CPP_API __declspec(dllexport)
#else
#define CPP_API __declspec(dllimport)
#endif
#else
#define CPP_API __attribute__((visibility("default")))
#endif

// Export macro of the platform library. Everything the library offers to
// applications is marked CPP_API; all other symbols stay hidden. A static
// build defines CPP_PLATFORM_STATIC for the library and its users, and the
// macro is then empty.
#pragma once

#if defined(CPP_PLATFORM_STATIC)
#define CPP_API
#elif defined(_WIN32)
#if defined(__GNUC__)
// MinGW's GCC marks the type_info of every class that follows for export when
// the first polymorphic class of a translation unit is dllexport (std::
// exception types would leak from the DLL). A standard polymorphic class
// seen first keeps the export to the marked classes.
#include <exception>
#endif
#if defined(CPP_PLATFORM_BUILDING)
#define CPP_API __declspec(dllexport)
#else
#define CPP_API __declspec(dllimport)
#endif
#else
#define CPP_API __attribute__((visibility("default")))
#endif

// HTMLBUILDER_API marks what libhtmlbuilder offers to applications; every
// other symbol of the library stays hidden (it is built with hidden
// visibility, and a linker version script keeps standard-library
// instantiations out of its table on Linux).
//
// A static build defines HTMLBUILDER_STATIC for the library and for its
// users (the CMake target and the pkg-config file pass it on), and the
// macro is then empty.
#pragma once

#if defined(HTMLBUILDER_STATIC)
#define HTMLBUILDER_API
#elif defined(_WIN32)
#if defined(HTMLBUILDER_BUILDING)
#define HTMLBUILDER_API __declspec(dllexport)
#else
#define HTMLBUILDER_API __declspec(dllimport)
#endif
#else
#define HTMLBUILDER_API __attribute__((visibility("default")))
#endif

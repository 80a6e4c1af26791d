// Marks a printf-style function so that the compiler checks its arguments.
// mingw-w64 names the C99 printf (which the Windows build uses) by its own
// macro; GCC's plain "printf" would mean the system C runtime's older one.
#pragma once

#include <cstdio>

#if defined(__MINGW32__)
#define KSV_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstArgument)))
#else
#define KSV_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

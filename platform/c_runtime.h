// The few C runtime calls whose names or argument types differ between the
// C libraries of the two platforms: local time, opening a file by its path,
// and reading a number under the "C" locale whatever the process's locale.
#pragma once

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#if !defined(_WIN32)
#include <locale.h>
#endif

namespace ksv::platform {

inline bool LocalTime(std::time_t seconds, std::tm& parts) {
#if defined(_WIN32)
    return localtime_s(&parts, &seconds) == 0;
#else
    return localtime_r(&seconds, &parts) != nullptr;
#endif
}

// Paths are UTF-16 on Windows and bytes elsewhere; fopen's modes either way.
inline std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
    wchar_t wideMode[8] = {};
    for (size_t i = 0; mode[i] != '\0' && i + 1 < sizeof wideMode / sizeof wideMode[0]; ++i) wideMode[i] = mode[i];
    return _wfopen(path.c_str(), wideMode);
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// strtod under the "C" locale (created once); false when that locale cannot
// be made. Sets errno like strtod.
inline bool StrtodInCLocale(const char* text, char** end, double& value) {
#if defined(_WIN32)
    static const _locale_t locale = _create_locale(LC_ALL, "C");
    if (!locale) return false;
    value = _strtod_l(text, end, locale);
    // The system C runtime returns subnormal results without a word, where
    // C99 runtimes report the underflow.
    if (value != 0.0 && std::fabs(value) < DBL_MIN) errno = ERANGE;
#else
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return false;
    value = strtod_l(text, end, locale);
#endif
    return true;
}

}  // namespace ksv::platform

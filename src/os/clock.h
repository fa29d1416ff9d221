// The calendar time broken down, in the machine's time zone or in UTC, by
// each system's thread-safe call.
#pragma once

#include <ctime>

namespace vmtr {

inline std::tm LocalTime(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

inline std::tm UtcTime(std::time_t when) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &when);
#else
    gmtime_r(&when, &utc);
#endif
    return utc;
}

}  // namespace vmtr

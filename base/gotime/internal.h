// Calendar arithmetic shared by the sources of gotime. Not part of the API.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gotime/gotime.h"

namespace vorn::gotime::internal {

inline constexpr int64_t kSecondsPerDay = 86400;
// Seconds from 0001-01-01 00:00:00 UTC to the Unix epoch.
inline constexpr int64_t kUnixToAbs = 62135596800;
inline constexpr int64_t kAlpha = INT64_MIN;
inline constexpr int64_t kOmega = INT64_MAX;

inline int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Two's-complement arithmetic without undefined behaviour on overflow.
inline int64_t wrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

inline bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

inline int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

// Days since 0001-01-01 of the proleptic Gregorian date (month 1..12).
inline int64_t daysFromCivil(int64_t y, int m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719162;
}

struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

inline Civil civilFromDays(int64_t days) {
  int64_t z = days - 719162 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2), m, d};
}

// 0 = Sunday; day 0 (0001-01-01) was a Monday.
inline int weekdayOfDays(int64_t days) { return static_cast<int>(floorMod(days + 1, 7)); }

// A text in double quotes with '"' and '\' escaped and bytes outside
// printable ASCII written as \xNN, the form the error messages use.
std::string quote(std::string_view s);

// Parses a TZif file into a location owned by the caller.
base::Result<std::unique_ptr<Location>> parseTZif(std::string name, std::string_view data);

}  // namespace vorn::gotime::internal

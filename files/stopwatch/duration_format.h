// Compact text of a time span, as the step reports print it: 1h2m3.5s,
// 1m2.5s, 2s, 12.345678ms, 750µs, 15ns; fractions keep only their
// significant digits; a zero span is "0".
#pragma once

#include <chrono>
#include <string>

namespace vorn::stopwatch {

std::string FormatDuration(std::chrono::nanoseconds d);

// text right-aligned in at least width characters (counted as UTF-8 code
// points, so "750µs" fills five).
std::string PadLeft(const std::string& text, size_t width);

}  // namespace vorn::stopwatch

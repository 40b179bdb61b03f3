// utils: the command layer's two ways of reporting an error with optional
// context lines. Both write through the leveled loggers, so what reaches the
// terminal and the log file follows the thresholds set at start-up.
//
//   CheckErr(st)               the error at CRITICAL; the caller goes on
//   CheckErr(st, "a", "b")     "a", "b", then the error, each at ERROR
//   StopOnErr(st)              the error's text at CRITICAL (nothing when empty), exit 255
//   StopOnErr(st, "a")         "a" at CRITICAL (the error itself is not logged), exit 255
//
// A successful status does nothing in every form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::utils {

void CheckErr(const base::Status& err, const std::vector<std::string>& context);
void StopOnErr(const base::Status& err, const std::vector<std::string>& context);

template <typename... S>
void CheckErr(const base::Status& err, const S&... context) {
  if (err.ok()) return;
  CheckErr(err, std::vector<std::string>{std::string(context)...});
}

template <typename... S>
void StopOnErr(const base::Status& err, const S&... context) {
  if (err.ok()) return;
  StopOnErr(err, std::vector<std::string>{std::string(context)...});
}

// Flushes every output stream and ends the process at once with the status
// (no static destructors run, so threads still working cannot trip over
// torn-down state). -1 reaches the shell as 255.
[[noreturn]] void Exit(int status);

}  // namespace vorn::utils

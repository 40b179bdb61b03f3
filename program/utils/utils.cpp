/*
 * Logs a failed status and, in the stopping form, ends the process: StopOnErr always finishes in
 * Exit on failure, even when empty texts left nothing to log.
 */
#include "utils/utils.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "notelog/notelog.h"

namespace vorn::utils {

void CheckErr(const base::Status& err, const std::vector<std::string>& context) {
  if (err.ok()) return;
  if (context.empty()) {
    notelog::CRITICAL.Println(err.error().message());
    return;
  }
  for (const std::string& line : context) notelog::ERROR.Println(line);
  notelog::ERROR.Println(err.error().message());
}

void StopOnErr(const base::Status& err, const std::vector<std::string>& context) {
  if (err.ok()) return;
  if (context.empty()) {
    if (!err.error().message().empty()) notelog::CRITICAL.Println(err.error().message());
  } else {
    for (const std::string& line : context) {
      if (!line.empty()) notelog::CRITICAL.Println(line);
    }
  }
  Exit(-1);
}

void Exit(int status) {
  // The streams are flushed by hand because _Exit runs no atexit handlers and need not write out
  // buffered output.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vorn::utils

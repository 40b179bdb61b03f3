// Helpers shared by the sources of cmdtree (not part of its public surface;
// the tests include it too).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cmdtree/cmdtree.h"

namespace vorn::cmdtree {

// Access to the private parts of a command for the module's own sources.
struct Internal {
  static void mergePersistentFlags(Command* c) { c->mergePersistentFlags(); }
  static bool hasSeeAlso(const Command* c) { return c->hasSeeAlso(); }
  static void inheritAutoGenTag(Command* c) { c->inheritAutoGenTag(); }
};

// The command words among `args`, picked without parsing them (merges the
// persistent flags of `x` first, so that inherited boolean flags are known).
std::vector<std::string> commandWords(const std::vector<std::string>& args, Command* x);
// `args` without the first word equal to `word`.
std::vector<std::string> argsMinusFirstX(const std::vector<std::string>& args,
                                         std::string_view word);

// Writes a message on standard error and ends the process with status 2:
// the stop for programming errors in a program's own command tables.
[[noreturn]] void stopProgram(std::string_view message);

// Creates (or truncates) the file, mode 0666 less the creation mask, and
// writes the parts; on failure prints the error on standard output and ends
// the process with status 1.
void writeFileOrExit(const std::string& path, std::string_view first, std::string_view second);
// The same, returning the error ("open <path>: <reason>", "write <path>: <reason>").
base::Status writeFile(const std::string& path, std::string_view first, std::string_view second);

// Dates in local time: "Dec 2015" and "21-Dec-2015".
std::string monthYear(std::chrono::system_clock::time_point t);
std::string dayMonthYear(std::chrono::system_clock::time_point t);

// The Markdown text of a man page, before it is rendered to roff; fills the
// run's header with its defaults (the caller's title is kept).
std::string genManMarkdown(Command* cmd, GenManHeader& runHeader);

std::string replaceAll(std::string_view s, char from, char to);
// Unicode lower case (simple mapping).
std::string toLower(std::string_view s);

}  // namespace vorn::cmdtree

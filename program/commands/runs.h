// The run operations of the commands built in their own files, and the
// operations their tests call directly.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "cmdtree/cmdtree.h"
#include "gotime/gotime.h"
#include "parser/parser.h"
#include "value/value.h"

namespace vorn::commands {

// The placeholder base URL of a new site (new.cpp).
extern const char* const kPlaceholderBaseURL;

// The run operations here share one parameter list, the command and its arguments, because
// others.cpp assigns them to Command::Run.
void printVersion(cmdtree::Command* cmd, const std::vector<std::string>& args);  // version.cpp
void checkSite(cmdtree::Command* cmd, const std::vector<std::string>& args);     // check.cpp
void bench(cmdtree::Command* cmd, const std::vector<std::string>& args);         // benchmark.cpp
void listDrafts(cmdtree::Command* cmd, const std::vector<std::string>& args);    // list.cpp
void listFuture(cmdtree::Command* cmd, const std::vector<std::string>& args);
void printConfig(cmdtree::Command* cmd, const std::vector<std::string>& args);  // configdump.cpp
// new.cpp
void NewContent(cmdtree::Command* cmd, const std::vector<std::string>& args);
void NewSite(cmdtree::Command* cmd, const std::vector<std::string>& args);
void NewTheme(cmdtree::Command* cmd, const std::vector<std::string>& args);
// convert.cpp
base::Status convertContents(char mark);
// The three conversions write nothing unless --output or --unsafe was given.
void convertToJSON(cmdtree::Command* cmd, const std::vector<std::string>& args);
void convertToTOML(cmdtree::Command* cmd, const std::vector<std::string>& args);
void convertToYAML(cmdtree::Command* cmd, const std::vector<std::string>& args);
// undraft.cpp
base::Result<std::string> undraftContent(const parser::Page& p);
void Undraft(cmdtree::Command* cmd, const std::vector<std::string>& args);
// gen.cpp
void genAutocomplete(cmdtree::Command* cmd, const std::vector<std::string>& args);
void genDoc(cmdtree::Command* cmd, const std::vector<std::string>& args);
void genMan(cmdtree::Command* cmd, const std::vector<std::string>& args);
// import_jekyll.cpp
void importFromJekyll(cmdtree::Command* cmd, const std::vector<std::string>& args);
// Gives a Result because a name may hold no date: an import skips `2014-5-01-x.md`, whose month
// has one digit, with a warning.
base::Result<std::pair<gotime::Time, std::string>> parseJekyllFilename(const std::string& name);
// The name and date supply what the front matter lacks: for `2014-05-01-hello.md` the url becomes
// /2014/05/01/hello/, unless a permalink is set.
base::Result<value::Value> convertJekyllMetaData(const value::Value& m, const std::string& postName,
                                                 gotime::Time postDate, bool draft);
// Takes the metadata as well because it can name the excerpt separator: with `<!--cut-->` set
// there, `A <!--cut--> B` becomes `A <!--more--> B`.
std::string convertJekyllContent(const value::Value& m, const std::string& content);

}  // namespace vorn::commands

// The command record: tree, names, lookup, flag merging and execution.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cmdtree/cmdtree.h"
#include "cmdtree/internal.h"

namespace vorn::cmdtree {

namespace {

// Function-local statics are built on first use, so SetProcessArgs also works when it is called
// while other static objects are still being set up.
std::vector<std::string>& processArgsStore() {
  static std::vector<std::string> args;
  return args;
}
// Kept apart from the list so that an empty list given to SetProcessArgs still counts as set and
// readProcessArgs does not fall back to the operating system.
bool& processArgsSet() {
  static bool set = false;
  return set;
}

// The words of this process's command line, as the operating system has them.
std::vector<std::string> readProcessArgs() {
  // A preset list wins. Otherwise the kernel's list is split at its NUL terminators, which keeps
  // empty words; if it cannot be opened the result is an empty list.
  if (processArgsSet()) return processArgsStore();
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string word;
  while (std::getline(in, word, '\0')) args.push_back(word);
  return args;
}

std::string baseName(std::string_view path) {
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// An unknown name gives false, so commandWords treats an unknown long flag as one that expects a
// value and skips the word after it.
bool isBooleanFlag(std::string_view name, Command* c) {
  auto flag = c->Flags()->Lookup(name);
  return flag && flag->Value && flag->Value->Type() == "bool";
}

bool isBooleanShortFlag(std::string_view shorthand, Command* c) {
  bool result = false;
  c->Flags()->VisitAll([&](const optset::FlagPtr& flag) {
    if (flag->Shorthand == shorthand && flag->Value && flag->Value->Type() == "bool") result = true;
  });
  return result;
}

// A word that closes a quoted span: it ends in a double quote that no
// backslash escapes.
bool closesQuote(const std::string& s) {
  return !s.empty() && s.back() == '"' && (s.size() < 2 || s[s.size() - 2] != '\\');
}

// Goes down one level per call: the first command word picks a child, that word is removed, and
// the rest is searched again from the child. It stops when no command word is left or none
// matches; remaining then holds the flags and positional words in their old order. {"new", "site",
// "x"} leads from the root to new to site and leaves {"x"}.
Command* innerfind(Command* x, const std::vector<std::string>& args,
                   std::vector<std::string>& remaining) {
  auto argsWOflags = commandWords(args, x);
  if (argsWOflags.empty()) {
    remaining = args;
    return x;
  }
  const std::string& nextSubCmd = argsWOflags.front();
  std::vector<Command*> matches;
  for (Command* child : x->Commands()) {
    // An exact name or alias returns at once, so it beats prefix matches already collected, and
    // the earlier of two children with the same name wins.
    if (child->Name() == nextSubCmd || child->HasAlias(nextSubCmd)) {
      return innerfind(child, argsMinusFirstX(args, nextSubCmd), remaining);
    }
    if (EnablePrefixMatching) {
      if (child->Name().starts_with(nextSubCmd)) matches.push_back(child);
      // Each alias counts as a match of its own: a child whose name and alias both begin with the
      // word is listed twice, which makes the word ambiguous.
      for (const auto& alias : child->Aliases) {
        if (alias.starts_with(nextSubCmd)) matches.push_back(child);
      }
    }
  }
  if (matches.size() == 1) {
    return innerfind(matches.front(), argsMinusFirstX(args, nextSubCmd), remaining);
  }
  remaining = args;
  return x;
}

}  // namespace

void SetProcessArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  SetProcessArgs(std::move(args));
}

void SetProcessArgs(std::vector<std::string> args) {
  processArgsStore() = std::move(args);
  processArgsSet() = true;
}

// _Exit runs no destructors or exit handlers, so buffered output has to be flushed by hand.
// Standard output goes first to keep earlier text ahead of the message.
[[noreturn]] void stopProgram(std::string_view message) {
  std::cout.flush();
  std::cerr << message << "\n";
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(2);
}

// Picks out the words that could name a command, without parsing. Flags, the values they take and
// quoted spans are passed over. In {"--source", "x", "server"} the string flag sets inFlag, "x"
// clears it as the value, and "server" is picked.
std::vector<std::string> commandWords(const std::vector<std::string>& args, Command* x) {
  // Returning before the merge matters: a command reached with no words left has no local snapshot
  // yet, so the one ParseFlags takes later also holds the help flag.
  if (args.empty()) return args;
  // Inherited flags must be in x's own set before the lookups below, or a root switch such as -D
  // would seem to take a value when x is a child.
  Internal::mergePersistentFlags(x);
  std::vector<std::string> commands;
  bool inQuote = false;
  bool inFlag = false;
  for (const std::string& s : args) {
    if (!inQuote) {
      if (s.starts_with('"')) {
        inQuote = true;
      } else if (s.find("=\"") != std::string::npos) {
        inQuote = true;
      } else if (s.starts_with("--") && s.find('=') == std::string::npos) {
        // A bare "--" lands here too: its empty name finds no flag, so the word after it is passed
        // over like a value.
        inFlag = !isBooleanFlag(std::string_view(s).substr(2), x);
      } else if (s.starts_with('-') && s.find('=') == std::string::npos && s.size() == 2 &&
                 !isBooleanShortFlag(std::string_view(s).substr(1), x)) {
        inFlag = true;
      } else if (inFlag) {
        inFlag = false;
      } else if (s.empty()) {
        // nothing to pick
      } else if (!s.starts_with('-')) {
        commands.push_back(s);
        inFlag = false;
      }
    }
    // Checked for the opening word as well, so a word quoted at both ends opens and closes its
    // span in one step.
    if (closesQuote(s)) inQuote = false;
  }
  return commands;
}

// Drops one occurrence only: from {"--theme", "server", "server"} one "server" stays behind as the
// value of --theme. If the word is absent the list comes back unchanged.
std::vector<std::string> argsMinusFirstX(const std::vector<std::string>& args,
                                         std::string_view word) {
  auto it = std::find(args.begin(), args.end(), word);
  if (it == args.end()) return args;
  std::vector<std::string> out;
  out.reserve(args.size() - 1);
  out.insert(out.end(), args.begin(), it);
  out.insert(out.end(), std::next(it), args.end());
  return out;
}

// --- Tree and names ----------------------------------------------------------------------------

void Command::AddCommand(Command* cmd) { AddCommand({cmd}); }

// Stores plain pointers, so a command must stay alive while it is in the tree. The parent is set
// before the widths are measured because CommandPath() climbs through it.
void Command::AddCommand(std::initializer_list<Command*> cmds) {
  for (Command* x : cmds) {
    if (x == nullptr) continue;
    if (x == this) stopProgram("Command can't be a child of itself");
    x->parent_ = this;
    recomputeMaxima(x);
    if (globNormFunc_) x->SetGlobalNormalizationFunc(globNormFunc_);
    commands_.push_back(x);
  }
}

// The widths only grow here, which is why RemoveCommand zeroes them and measures the remaining
// children again.
void Command::recomputeMaxima(Command* x) {
  commandsMaxUseLen_ = std::max(commandsMaxUseLen_, static_cast<int32_t>(x->Use.size()));
  commandsMaxCommandPathLen_ =
      std::max(commandsMaxCommandPathLen_, static_cast<int32_t>(x->CommandPath().size()));
  commandsMaxNameLen_ = std::max(commandsMaxNameLen_, static_cast<int32_t>(x->Name().size()));
}

void Command::RemoveCommand(Command* cmd) { RemoveCommand({cmd}); }

void Command::RemoveCommand(std::initializer_list<Command*> cmds) {
  std::vector<Command*> kept;
  for (Command* child : commands_) {
    if (std::find(cmds.begin(), cmds.end(), child) != cmds.end()) {
      child->parent_ = nullptr;
    } else {
      kept.push_back(child);
    }
  }
  commands_ = std::move(kept);
  commandsMaxUseLen_ = 0;
  commandsMaxCommandPathLen_ = 0;
  commandsMaxNameLen_ = 0;
  for (Command* child : commands_) recomputeMaxima(child);
}

void Command::ResetCommands() {
  commands_.clear();
  helpCommand_ = nullptr;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

void Command::VisitParents(const std::function<void(Command*)>& fn) {
  for (Command* p = parent_; p != nullptr; p = p->parent_) fn(p);
}

void Command::resetChildrensParents() {
  for (Command* child : commands_) child->parent_ = this;
}

// An explicit name_ wins; otherwise the first word of Use counts, so "site [path]" gives "site".
std::string Command::Name() const {
  if (!name_.empty()) return name_;
  auto blank = Use.find(' ');
  return blank == std::string::npos ? Use : Use.substr(0, blank);
}

bool Command::HasAlias(std::string_view word) const {
  return std::find(Aliases.begin(), Aliases.end(), word) != Aliases.end();
}

std::string Command::NameAndAliases() const {
  std::string out = Name();
  for (const auto& alias : Aliases) {
    out += ", ";
    out += alias;
  }
  return out;
}

std::string Command::CommandPath() const {
  std::string path = Name();
  for (const Command* p = parent_; p != nullptr; p = p->parent_) path = p->Name() + " " + path;
  return path;
}

std::string Command::UseLine() const {
  if (parent_ == nullptr) return Use;
  return parent_->CommandPath() + " " + Use;
}

// --- Lookup and execution ----------------------------------------------------------------------

base::Status Command::Execute() { return ExecuteC().second; }

// Runs from the root whichever command it is called on, so the root's preset words count. The help
// command is added before the lookup so that it can be found like any other. The returned command
// is the one the result belongs to, also on failure.
std::pair<Command*, base::Status> Command::ExecuteC() {
  if (HasParent()) return Root()->ExecuteC();

  initHelpCmd();

  std::vector<std::string> args;
  // An empty args_ cannot be told from one never set; both fall back to the process's words
  // without the program name.
  if (!args_.empty()) {
    args = args_;
  } else {
    auto process = readProcessArgs();
    if (!process.empty() && baseName(process.front()) == "cmdtree.test") {
      args = args_;
    } else if (!process.empty()) {
      args.assign(process.begin() + 1, process.end());
    }
  }

  FindResult found = Find(args);
  if (!found.status.ok()) {
    Command* c = found.command != nullptr ? found.command : this;
    if (!c->SilenceErrors) {
      c->Println("Error:", found.status.error().message());
      c->Printf("Run '%v --help' for usage.\n", c->CommandPath());
    }
    return {c, found.status};
  }

  Command* cmd = found.command;
  base::Status st = cmd->execute(found.args);
  if (st.ok()) return {cmd, st};

  // Help travels as an error from execute() and becomes success here once it is shown. If either
  // the command or the root silences errors, this block is skipped, and the help request goes on
  // to the usage text and is returned as an error.
  if (!cmd->SilenceErrors && !SilenceErrors) {
    if (optset::IsErrHelp(st.error())) {
      cmd->HelpFunc()(cmd, args);
      return {cmd, base::OkStatus()};
    }
    Println("Error:", st.error().message());
  }
  if (!cmd->SilenceUsage && !SilenceUsage) Println(cmd->UsageString());
  return {cmd, st};
}

// Leftover command words are an error only when the search never left this command and it has
// children. Below that they are positional, so "new foo" is accepted although new has subcommands.
FindResult Command::Find(const std::vector<std::string>& args) {
  FindResult result;
  Command* found = innerfind(this, args, result.args);
  result.command = found;
  if (found->commands_.empty()) return result;

  if (found == this) {
    auto words = commandWords(result.args, found);
    if (!words.empty()) {
      std::string suggestions;
      if (!DisableSuggestions) {
        // The default is written into the field itself, so it stays set after the lookup.
        if (SuggestionsMinimumDistance <= 0) SuggestionsMinimumDistance = 2;
        auto names = SuggestionsFor(words.front());
        if (!names.empty()) {
          suggestions = "\n\nDid you mean this?\n";
          for (const auto& n : names) suggestions += gofmt::Sprintf("\t%v\n", n);
        }
      }
      result.status = base::Error(gofmt::Sprintf("unknown command %q for %q%s", words.front(),
                                                 found->CommandPath(), suggestions));
    }
  }
  return result;
}

// The order is fixed: the help flag must exist before parsing, parsing must precede the
// initializers and hooks, and the first error returned ends the run, so later hooks, including the
// post hooks, are skipped. At each step the hook that returns a status takes precedence over the
// plain one.
base::Status Command::execute(const std::vector<std::string>& args) {
  if (!Deprecated.empty()) Printf("Command %q is deprecated, %s\n", Name(), Deprecated);

  initHelpOption();
  VORN_RETURN_IF_ERROR(ParseFlags(args));

  auto help = Flags()->GetBool("help");
  if (!help.ok()) {
    Println("\"help\" flag declared as non-bool. Please correct your code");
    return help.error();
  }
  // A command that cannot run gives the same result as --help, so naming it alone shows its help.
  if (help.value() || !Runnable()) return optset::ErrHelp;

  preRun();
  // Hooks may change the flag set; they get their own copy of the words.
  const std::vector<std::string> argWoFlags = Flags()->Args();

  // Only the nearest persistent hook runs, starting with the command itself; one on new hides the
  // root's. It receives the running command, not the one that owns the hook.
  for (Command* p = this; p != nullptr; p = p->parent_) {
    if (p->PersistentPreRunE) {
      VORN_RETURN_IF_ERROR(p->PersistentPreRunE(this, argWoFlags));
      break;
    }
    if (p->PersistentPreRun) {
      p->PersistentPreRun(this, argWoFlags);
      break;
    }
  }
  if (PreRunE) {
    VORN_RETURN_IF_ERROR(PreRunE(this, argWoFlags));
  } else if (PreRun) {
    PreRun(this, argWoFlags);
  }
  if (RunE) {
    VORN_RETURN_IF_ERROR(RunE(this, argWoFlags));
  } else {
    // Called without a check of its own, so it relies on the Runnable() test above.
    Run(this, argWoFlags);
  }
  if (PostRunE) {
    VORN_RETURN_IF_ERROR(PostRunE(this, argWoFlags));
  } else if (PostRun) {
    PostRun(this, argWoFlags);
  }
  for (Command* p = this; p != nullptr; p = p->parent_) {
    if (p->PersistentPostRunE) {
      VORN_RETURN_IF_ERROR(p->PersistentPostRunE(this, argWoFlags));
      break;
    }
    if (p->PersistentPostRun) {
      p->PersistentPostRun(this, argWoFlags);
      break;
    }
  }
  return base::OkStatus();
}

void Command::preRun() {
  for (const auto& init : initializers) init();
}

int32_t Command::ArgsLenAtDash() { return Flags()->ArgsLenAtDash(); }

// --- Flags -------------------------------------------------------------------------------------

std::ostringstream* Command::flagErrorBuf() {
  if (!flagErrorBuf_) flagErrorBuf_ = std::make_unique<std::ostringstream>();
  return flagErrorBuf_.get();
}

// The set keeps a pointer to this command's error buffer, so parser output is collected there and
// the buffer must outlive the set.
std::unique_ptr<optset::FlagSet> Command::newFlagSet() {
  auto set = optset::NewFlagSet(Name(), optset::ErrorReturn);
  set->SetOutput(flagErrorBuf());
  return set;
}

optset::FlagSet* Command::Flags() {
  if (!flags_) flags_ = newFlagSet();
  return flags_.get();
}

optset::FlagSet* Command::PersistentFlags() {
  if (!persistentFlags_) persistentFlags_ = newFlagSet();
  return persistentFlags_.get();
}

void Command::ResetFlags() {
  // This frees the buffer the old sets still point to, so nothing may print through them until
  // they are replaced on the next lines.
  flagErrorBuf_ = std::make_unique<std::ostringstream>();
  flags_ = newFlagSet();
  persistentFlags_ = newFlagSet();
  // The snapshot stays, but it must not keep writing into the buffer just freed.
  if (lflags_) lflags_->SetOutput(flagErrorBuf_.get());
}

// Builds a new set from the snapshot, not from Flags(), which also holds inherited flags after a
// merge. The flag records are shared with the originals.
std::unique_ptr<optset::FlagSet> Command::LocalFlags() {
  mergePersistentFlags();
  auto local = optset::NewFlagSet(Name(), optset::ErrorReturn);
  lflags_->VisitAll([&](const optset::FlagPtr& flag) { local->AddFlag(flag); });
  if (!HasParent()) {
    optset::CommandLine().VisitAll([&](const optset::FlagPtr& flag) {
      if (!local->Lookup(flag->Name)) local->AddFlag(flag);
    });
  }
  return local;
}

// Walks upwards, so the nearest ancestor wins a name, and a local flag hides an inherited one of
// the same name.
std::unique_ptr<optset::FlagSet> Command::InheritedFlags() {
  mergePersistentFlags();
  auto inherited = optset::NewFlagSet(Name(), optset::ErrorReturn);
  auto local = LocalFlags();
  for (Command* x = parent_; x != nullptr; x = x->parent_) {
    if (!x->HasPersistentFlags()) continue;
    x->PersistentFlags()->VisitAll([&](const optset::FlagPtr& flag) {
      if (!inherited->Lookup(flag->Name) && !local->Lookup(flag->Name)) inherited->AddFlag(flag);
    });
  }
  return inherited;
}

void Command::mergePersistentFlags() {
  // Taken once, before the loop below adds inherited flags to Flags(); taken later, it would count
  // them as local. Flags defined afterwards do not enter it. A name defined both locally and
  // persistently stops the program here.
  if (!lflags_) {
    lflags_ = newFlagSet();
    Flags()->VisitAll([&](const optset::FlagPtr& flag) { lflags_->AddFlag(flag); });
    PersistentFlags()->VisitAll([&](const optset::FlagPtr& flag) { lflags_->AddFlag(flag); });
  }
  for (Command* x = this; x != nullptr; x = x->parent_) {
    if (x->parent_ == nullptr) {
      // The process-wide flags join the root's persistent set, and every command below gets them
      // from there.
      optset::FlagSet* persistent = x->PersistentFlags();
      optset::CommandLine().VisitAll([&](const optset::FlagPtr& flag) {
        if (!persistent->Lookup(flag->Name)) persistent->AddFlag(flag);
      });
    }
    if (x->HasPersistentFlags()) Flags()->AddFlagSet(x->PersistentFlags());
  }
}

base::Status Command::ParseFlags(const std::vector<std::string>& args) {
  mergePersistentFlags();
  return Flags()->Parse(args);
}

// Before a merge Flags() lacks the inherited flags, so a miss goes on to the persistent sets, up
// to the root. Null means that no level has the name.
optset::FlagPtr Command::Flag(std::string_view name) {
  if (auto flag = Flags()->Lookup(name)) return flag;
  return persistentFlag(name);
}

optset::FlagPtr Command::persistentFlag(std::string_view name) {
  optset::FlagPtr flag;
  if (HasPersistentFlags()) flag = PersistentFlags()->Lookup(name);
  if (!flag && parent_ != nullptr) flag = parent_->persistentFlag(name);
  return flag;
}

// Covers the commands present now; AddCommand hands the function to those added later.
void Command::SetGlobalNormalizationFunc(optset::NormalizeFunc fn) {
  Flags()->SetNormalizeFunc(fn);
  PersistentFlags()->SetNormalizeFunc(fn);
  globNormFunc_ = fn;
  for (Command* child : commands_) child->SetGlobalNormalizationFunc(fn);
}

std::string Command::errorMsgFromParse() const {
  if (!flagErrorBuf_) return "<nil>";
  std::string text = flagErrorBuf_->str();
  auto nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(0, nl);
}

void Command::DebugFlags() {
  Println("DebugFlags called on", Name());
  // The lambda prints through the command DebugFlags was called on, so the whole subtree ends up
  // on one stream.
  std::function<void(Command*)> debugflags = [&](Command* x) {
    const bool hasFlags = x->flags_ && x->flags_->HasFlags();
    const bool hasPersistent = x->persistentFlags_ && x->persistentFlags_->HasFlags();
    if (hasFlags || hasPersistent) Println(x->Name());
    auto line = [&](const optset::FlagPtr& flag, std::string_view mark) {
      Println("  -" + flag->Shorthand + ",", "--" + flag->Name, "[" + flag->DefValue + "]", "",
              flag->Value ? flag->Value->String() : std::string(), mark);
    };
    // Reads the members directly, because Flags() would create a missing set. A flag is marked LP
    // if a persistent set has it too, L if not, and P if it is only persistent.
    if (x->flags_) {
      x->flags_->VisitAll([&](const optset::FlagPtr& flag) {
        if (hasPersistent && x->persistentFlag(flag->Name)) {
          line(flag, "  [LP]");
        } else {
          line(flag, "  [L]");
        }
      });
    }
    if (x->persistentFlags_) {
      x->persistentFlags_->VisitAll([&](const optset::FlagPtr& flag) {
        if (!hasFlags || !x->flags_->Lookup(flag->Name)) line(flag, "  [P]");
      });
    }
    Println(x->flagErrorBuf()->str());
    for (Command* child : x->commands_) debugflags(child);
  };
  debugflags(this);
}

// --- Output ------------------------------------------------------------------------------------

std::ostream& Command::getOut(std::ostream* fallback) const {
  if (output_ != nullptr) return *output_;
  if (parent_ != nullptr) return parent_->Out();
  return fallback != nullptr ? *fallback : std::cerr;
}

std::ostream& Command::getOutOrStdout() const { return getOut(&std::cout); }

void Command::Print(std::string_view text) const {
  std::ostream& out = Out();
  out << text;
  out.flush();
}

}  // namespace vorn::cmdtree

// Help and usage screens, the help flag and command, and suggestions.
#include <algorithm>
#include <charconv>
#include <iostream>
#include <limits>
#include <mutex>

#include <utf8proc.h>

#include "cmdtree/cmdtree.h"
#include "cmdtree/internal.h"
#include "template/template.h"
#include "utf8/utf8.h"
#include "value/record.h"

namespace vorn::cmdtree {

// The description is Long, or Short when Long is empty, and the whole block with its blank line
// goes away when both are. The usage part is skipped for a command that neither runs nor has
// children, so a help topic prints its description alone.
const char* const kDefaultHelpTemplate =
    "{{with or .Long .Short }}{{. | trim}}\n\n{{end}}{{if or .Runnable "
    ".HasSubCommands}}{{.UsageString}}"
    "{{end}}";

// Each optional section brings its own leading blank line, so leaving one out leaves no gap. The
// alias test relies on gt taking the length of a list, and the padded columns rely on the widths
// given by NamePadding and CommandPathPadding.
const char* const kDefaultUsageTemplate =
    "Usage:"
    "{{if .Runnable}}\n  {{.UseLine}}{{if .HasFlags}} [flags]{{end}}{{end}}"
    "{{if .HasSubCommands}}\n  {{ .CommandPath}} [command]{{end}}"
    "{{if gt .Aliases 0}}\n\nAliases:\n  {{.NameAndAliases}}\n{{end}}"
    "{{if .HasExample}}\n\nExamples:\n{{ .Example }}{{end}}"
    "{{ if .HasAvailableSubCommands}}\n\nAvailable Commands:{{range .Commands}}{{if "
    ".IsAvailableCommand}}\n  {{rpad .Name .NamePadding }} {{.Short}}{{end}}{{end}}{{end}}"
    "{{ if .HasLocalFlags}}\n\nFlags:\n{{.LocalFlags.FlagUsages | trimRightSpace}}{{end}}"
    "{{ if .HasInheritedFlags}}\n\nGlobal Flags:\n{{.InheritedFlags.FlagUsages | "
    "trimRightSpace}}{{end}}"
    "{{if .HasHelpSubCommands}}\n\nAdditional help topics:{{range .Commands}}{{if "
    ".IsHelpCommand}}\n  {{rpad .CommandPath .CommandPathPadding}} {{.Short}}{{end}}{{end}}{{end}}"
    "{{ if .HasSubCommands }}\n\nUse \"{{.CommandPath}} [command] --help\" for more information "
    "about a command.{{end}}"
    "\n";

namespace {

// --- White space, as the Unicode tables class it ---------------------------------------------

std::string trimRightSpace(std::string_view s) {
  while (!s.empty()) {
    char32_t r = 0;
    // Decoding a whole code point from the end lets a multi-byte space be removed in one piece
    // instead of leaving stray bytes.
    size_t n = utf8::decodeLastRune(s, r);
    if (!utf8::isSpace(r)) break;
    s.remove_suffix(n);
  }
  return std::string(s);
}

std::string trimSpace(std::string_view s) {
  while (!s.empty()) {
    char32_t r = 0;
    size_t n = utf8::decodeRune(s, 0, r);
    if (!utf8::isSpace(r)) break;
    s.remove_prefix(n);
  }
  // The left side is done by now; the shared helper trims the right. A string of nothing but
  // spaces arrives here empty.
  return trimRightSpace(s);
}

// --- Numbers for gt --------------------------------------------------------------------------

bool isContainer(value::Kind k) {
  // These kinds count by their length in Gt and are refused by Eq when on the left.
  return k == value::Kind::Array || k == value::Kind::List || k == value::Kind::Map ||
         k == value::Kind::Queue;
}

// A decimal integer with an optional sign; out of range gives the nearest
// representable value, anything else 0.
int64_t parseDecimal(std::string_view s) {
  bool negative = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign has no digits and counts as 0, like other text that is not a number.
  if (digits.empty()) return 0;
  // The digits are all checked before any arithmetic, so a long number with a stray letter gives 0
  // and not the clamped limit.
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return 0;
  }
  uint64_t magnitude = 0;
  // The negative range reaches one further than the positive one, so the limit is 2^63 with a
  // minus sign and 2^63 - 1 without.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char ch : digits) {
    uint64_t d = static_cast<uint64_t>(ch - '0');
    // Tested before multiplying, so magnitude never passes the limit. For "9223372036854775808"
    // the last step has magnitude 922337203685477580 and d = 8; (limit - 8) / 10 is
    // 922337203685477579, so the maximum is returned. With a minus sign the limit is one higher,
    // the quotient is 922337203685477580, and the digit is accepted.
    if (magnitude > (limit - d) / 10) {
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    magnitude = magnitude * 10 + d;
  }
  // A magnitude of 2^63 does not fit in int64_t, so it cannot be cast and then negated; the
  // minimum is returned directly.
  if (negative)
    return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Reduces an operand of Gt to one integer: integers as they are, containers by length, strings by
// parseDecimal. Other kinds, such as floats and booleans, count as 0.
int64_t asNumber(const value::Value& operand) {
  value::Value v = operand.unbox();
  if (v.isInt()) return v.intValue();
  if (isContainer(v.kind())) return static_cast<int64_t>(v.len());
  if (v.kind() == value::Kind::String) return parseDecimal(v.str());
  return 0;
}

// --- The command as template data ------------------------------------------------------------

// What the templates see of a flag set.
struct FlagSetView {
  // May own the set or merely point at it, depending on which viewOf made the view.
  std::shared_ptr<optset::FlagSet> set;
};

// Uses the aliasing constructor with an empty owner, so dropping the last copy deletes nothing. A
// null pointer, such as the parent of the root, becomes a null handle.
std::shared_ptr<Command> handle(Command* c) {
  // A non-owning handle: the tree's records outlive every rendering.
  return std::shared_ptr<Command>(std::shared_ptr<Command>(), c);
}

// Takes over a set handed to the caller, so the set lives as long as some copy of the view does.
std::shared_ptr<FlagSetView> viewOf(std::unique_ptr<optset::FlagSet> set) {
  auto view = std::make_shared<FlagSetView>();
  view->set = std::move(set);
  return view;
}

// A view of a set the command itself keeps (Flags, PersistentFlags).
std::shared_ptr<FlagSetView> viewOf(optset::FlagSet* set) {
  auto view = std::make_shared<FlagSetView>();
  // The same empty-owner trick as in handle: the command goes on owning the set, and the view must
  // not outlive it.
  view->set = std::shared_ptr<optset::FlagSet>(std::shared_ptr<optset::FlagSet>(), set);
  return view;
}

// Makes commands and flag sets readable from templates. tmpl calls this before each rendering, and
// call_once keeps the registration to a single time even with several threads.
void registerRecords() {
  static std::once_flag once;
  std::call_once(once, [] {
    value::declareRecord<FlagSetView>("optset.FlagSet");
    value::declareRecord<Command>("cmdtree.Command");
    value::RecordBuilder<FlagSetView>()
        .method("FlagUsages", [](const FlagSetView& v) { return v.set->FlagUsages(); })
        .method("HasFlags", [](const FlagSetView& v) { return v.set->HasFlags(); })
        .method("Name", [](const FlagSetView& v) { return v.set->Name(); })
        .method("NFlag", [](const FlagSetView& v) { return v.set->NFlag(); })
        .method("NArg", [](const FlagSetView& v) { return v.set->NArg(); })
        .method("Args", [](const FlagSetView& v) { return v.set->Args(); })
        .method("Parsed", [](const FlagSetView& v) { return v.set->Parsed(); })
        .method("Changed",
                [](const FlagSetView& v, std::string name) { return v.set->Changed(name); });
    // Commands are reached through const handles; the queries that merge
    // flags first change only the command's own flag bookkeeping.
    auto mut = [](const Command& c) { return const_cast<Command*>(&c); };
    // The strings are the names templates use after the dot, so renaming one breaks the default
    // templates above and custom ones that use it. Queries that need a mutable command go through
    // mut; the rest call the const method directly.
    value::RecordBuilder<Command>()
        .field("Use", &Command::Use)
        .field("Aliases", &Command::Aliases)
        .field("SuggestFor", &Command::SuggestFor)
        .field("Short", &Command::Short)
        .field("Long", &Command::Long)
        .field("Example", &Command::Example)
        .field("ValidArgs", &Command::ValidArgs)
        .field("BashCompletionFunction", &Command::BashCompletionFunction)
        .field("Deprecated", &Command::Deprecated)
        .field("Hidden", &Command::Hidden)
        .field("SilenceErrors", &Command::SilenceErrors)
        .field("SilenceUsage", &Command::SilenceUsage)
        .field("DisableAutoGenTag", &Command::DisableAutoGenTag)
        .field("DisableSuggestions", &Command::DisableSuggestions)
        .field("SuggestionsMinimumDistance", &Command::SuggestionsMinimumDistance)
        .method("Name", [](const Command& c) { return c.Name(); })
        .method("NameAndAliases", [](const Command& c) { return c.NameAndAliases(); })
        .method("CommandPath", [](const Command& c) { return c.CommandPath(); })
        .method("UseLine", [](const Command& c) { return c.UseLine(); })
        .method("HasAlias", [](const Command& c, std::string w) { return c.HasAlias(w); })
        .method("HasParent", [](const Command& c) { return c.HasParent(); })
        .method("Parent", [](const Command& c) { return handle(c.Parent()); })
        .method("Root", [mut](const Command& c) { return handle(mut(c)->Root()); })
        .method("Commands",
                [](const Command& c) {
                  // Children are wrapped one by one in non-owning handles and keep their order,
                  // which is the order the screens list them in.
                  std::vector<std::shared_ptr<Command>> out;
                  out.reserve(c.Commands().size());
                  for (Command* child : c.Commands()) out.push_back(handle(child));
                  return out;
                })
        .method("Runnable", [](const Command& c) { return c.Runnable(); })
        .method("HasSubCommands", [](const Command& c) { return c.HasSubCommands(); })
        .method("IsAvailableCommand", [](const Command& c) { return c.IsAvailableCommand(); })
        .method("HasAvailableSubCommands",
                [](const Command& c) { return c.HasAvailableSubCommands(); })
        .method("IsHelpCommand", [](const Command& c) { return c.IsHelpCommand(); })
        .method("HasHelpSubCommands", [](const Command& c) { return c.HasHelpSubCommands(); })
        .method("HasExample", [](const Command& c) { return c.HasExample(); })
        .method("HasFlags", [mut](const Command& c) { return mut(c)->HasFlags(); })
        .method("HasPersistentFlags",
                [mut](const Command& c) { return mut(c)->HasPersistentFlags(); })
        .method("HasLocalFlags", [mut](const Command& c) { return mut(c)->HasLocalFlags(); })
        .method("HasInheritedFlags",
                [mut](const Command& c) { return mut(c)->HasInheritedFlags(); })
        .method("Flags", [mut](const Command& c) { return viewOf(mut(c)->Flags()); })
        .method("PersistentFlags",
                [mut](const Command& c) { return viewOf(mut(c)->PersistentFlags()); })
        .method("LocalFlags", [mut](const Command& c) { return viewOf(mut(c)->LocalFlags()); })
        .method("NonInheritedFlags",
                [mut](const Command& c) { return viewOf(mut(c)->NonInheritedFlags()); })
        .method("InheritedFlags",
                [mut](const Command& c) { return viewOf(mut(c)->InheritedFlags()); })
        .method("SuggestionsFor",
                [](const Command& c, std::string typed) { return c.SuggestionsFor(typed); })
        .method("UsagePadding", [](const Command& c) { return c.UsagePadding(); })
        .method("CommandPathPadding", [](const Command& c) { return c.CommandPathPadding(); })
        .method("NamePadding", [](const Command& c) { return c.NamePadding(); })
        .method("UsageString", [mut](const Command& c) { return mut(c)->UsageString(); })
        .method("UsageTemplate", [](const Command& c) { return c.UsageTemplate(); })
        .method("HelpTemplate", [](const Command& c) { return c.HelpTemplate(); })
        .method("ArgsLenAtDash", [mut](const Command& c) { return mut(c)->ArgsLenAtDash(); });
  });
}

// Built on first use and shared by later renderings; the initialisation of a local static is
// thread-safe.
const gotmpl::FuncMap& templateFuncs() {
  static const gotmpl::FuncMap funcs = [] {
    gotmpl::FuncMap m;
    m["trim"] = value::makeFunc([](std::string s) { return trimSpace(s); });
    m["trimRightSpace"] = value::makeFunc([](std::string s) { return trimRightSpace(s); });
    m["rpad"] = value::makeFunc([](std::string s, int32_t padding) {
      // Formats twice: the inner call builds the format, the outer one applies it. A padding of 11
      // gives "%-11s", which fills the text with spaces on the right up to 11; longer text is not
      // cut.
      return gofmt::Sprintf(gofmt::Sprintf("%%-%ds", padding), s);
    });
    m["gt"] = value::makeFunc([](value::Value a, value::Value b) { return Gt(a, b); });
    // Unlike gt, this can return an error, which then makes Execute fail part way through the
    // template.
    m["eq"] = value::makeFunc([](value::Value a, value::Value b) { return Eq(a, b); });
    return m;
  }();
  return funcs;
}

}  // namespace

// --- Template functions ------------------------------------------------------------------------

bool Gt(const value::Value& a, const value::Value& b) { return asNumber(a) > asNumber(b); }

// The left operand picks the comparison. Integers match integers of the same value whatever their
// width, strings match equal strings, and a mix of the two is unequal. A container on the left is
// an error; remaining kinds, such as booleans, give false.
base::Result<bool> Eq(const value::Value& a, const value::Value& b) {
  value::Value x = a.unbox();
  value::Value y = b.unbox();
  if (isContainer(x.kind())) return base::Error("Eq called on unsupported type");
  if (x.isInt()) return y.isInt() && x.intValue() == y.intValue();
  if (x.kind() == value::Kind::String) return y.kind() == value::Kind::String && x.str() == y.str();
  return false;
}

// Edit distance between s and t, counted in bytes, where inserting, deleting or replacing one
// costs 1. For example, "kitten" to "sitting" is 3: two replacements and one insertion.
int32_t ld(std::string_view s, std::string_view t, bool ignoreCase) {
  std::string ls;
  std::string lt;
  // The views are pointed at the lower-cased copies, so ls and lt are declared outside this block
  // to stay alive while the table is filled.
  if (ignoreCase) {
    ls = toLower(s);
    lt = toLower(t);
    s = ls;
    t = lt;
  }
  // d[i][j] as one flat table of (len(s)+1) x (len(t)+1) cells.
  const size_t cols = t.size() + 1;
  std::vector<int32_t> d((s.size() + 1) * cols);
  // Reducing the first i bytes of s to nothing takes i deletions; likewise the first row below
  // holds j insertions. The other cells build on these borders.
  for (size_t i = 0; i <= s.size(); ++i) d[i * cols] = static_cast<int32_t>(i);
  for (size_t j = 0; j <= t.size(); ++j) d[j] = static_cast<int32_t>(j);
  // Going column by column, the cells above, to the left and diagonally before are already filled
  // when a cell needs them.
  for (size_t j = 1; j <= t.size(); ++j) {
    for (size_t i = 1; i <= s.size(); ++i) {
      if (s[i - 1] == t[j - 1]) {
        // Equal bytes cost nothing, so the distance of the two shorter prefixes carries over.
        d[i * cols + j] = d[(i - 1) * cols + j - 1];
      } else {
        // One edit on top of the cheapest neighbour: a deletion from s, an insertion from t, or a
        // replacement on the diagonal.
        d[i * cols + j] =
            1 + std::min({d[(i - 1) * cols + j], d[i * cols + j - 1], d[(i - 1) * cols + j - 1]});
      }
    }
  }
  // The last cell compares both strings in full. With both empty the table is that one cell,
  // holding 0.
  return d.back();
}

// Renders text with data as the dot. A template that does not parse goes to stopProgram, while a
// failure during execution comes back as the status.
base::Status tmpl(std::ostream& out, std::string_view text, Command* data) {
  registerRecords();
  gotmpl::Template t = gotmpl::New("top");
  t.Funcs(templateFuncs());
  if (auto st = t.Parse(text); !st.ok()) stopProgram(st.error().message());
  std::string rendered;
  // Output is gathered in a string first and written whatever the status, so the text produced
  // before a failing action still appears.
  base::Status st = t.Execute(rendered, value::refOf<Command>(handle(data)));
  out << rendered;
  out.flush();
  return st;
}

// --- Help flag and command ---------------------------------------------------------------------

void Command::initHelpOption() {
  // A help flag the command already has is left alone, which also makes repeated calls harmless.
  // Otherwise -h is claimed as the short form.
  if (!Flags()->Lookup("help")) Flags()->BoolP("help", "h", false, "help for " + Name());
}

void Command::initHelpCmd() {
  // Only the building depends on helpCommand_ being unset; AddCommand below runs for an existing
  // one as well. A command without children gets no help command built.
  if (helpCommand_ == nullptr) {
    if (!HasSubCommands()) return;
    auto help = std::make_unique<Command>();
    help->Use = "help [command]";
    help->Short = "Help about any command";
    help->Long = "Help provides help for any command in the application.\n    Simply type " +
                 Name() + " help [path to command] for full details.";
    // Empty persistent hooks keep the ancestors' ones from running for help.
    help->PersistentPreRun = [](Command*, const std::vector<std::string>&) {};
    help->PersistentPostRun = [](Command*, const std::vector<std::string>&) {};
    help->Run = [](Command* c, const std::vector<std::string>& args) {
      // The arguments are looked up from the root, so "help new site" finds the same command as
      // "new site".
      FindResult found = c->Root()->Find(args);
      if (found.command == nullptr || !found.status.ok()) {
        // The whole list is formatted, so one word prints as [`nosuch`]. The root's usage follows
        // directly on the same line.
        c->Printf("Unknown help topic %#q.", args);
        (void)c->Root()->Usage();
        return;
      }
      // Goes through HelpFunc so that a custom help function on the command or an ancestor is
      // honoured.
      found.command->HelpFunc()(found.command, args);
    };
    // The raw pointer is taken before the move; ownedHelpCommands_ then keeps the command alive
    // for it.
    helpCommand_ = help.get();
    ownedHelpCommands_.push_back(std::move(help));
  }
  AddCommand(helpCommand_);
}

// --- Screens -----------------------------------------------------------------------------------

base::Status Command::Usage() {
  // Must come before rendering, so that the templates see the flags inherited from ancestors as
  // well.
  mergePersistentFlags();
  return UsageFunc()(this);
}

// The nearest function up the tree wins. It is passed the command whose usage was asked for, so
// one set on the root can still report on a child.
UsageFunction Command::UsageFunc() const {
  if (usageFunc_) return usageFunc_;
  if (parent_ != nullptr) return parent_->UsageFunc();
  return [](Command* c) -> base::Status {
    base::Status st = tmpl(c->Out(), c->UsageTemplate(), c);
    if (!st.ok()) {
      // The error goes to standard output and not to c->Out(), which keeps it out of the text
      // UsageString collects.
      std::cout << st.error().message();
      std::cout.flush();
    }
    return st;
  };
}

// Captures the usage by pointing output_ at a local buffer while Usage runs. The status is
// dropped, so a failing template yields just the text before the failure.
std::string Command::UsageString() {
  std::ostream* previous = output_;
  std::ostringstream buf;
  output_ = &buf;
  (void)Usage();
  // Has to happen before returning, as buf is destroyed then and output_ would point at a dead
  // stream.
  output_ = previous;
  return buf.str();
}

// An empty template counts as not set, so the search moves on to the parent and ends with the
// default at the root.
std::string Command::UsageTemplate() const {
  if (!usageTemplate_.empty()) return usageTemplate_;
  if (parent_ != nullptr) return parent_->UsageTemplate();
  return kDefaultUsageTemplate;
}

base::Status Command::Help() {
  mergePersistentFlags();
  return tmpl(getOutOrStdout(), HelpTemplate(), this);
}

// Searches from this command towards the root. The fallback captures this and ignores its
// arguments, so it renders the command HelpFunc was called on and must not be kept longer than
// that command.
HelpFunction Command::HelpFunc() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->helpFunc_) return c->helpFunc_;
  }
  return [this](Command*, const std::vector<std::string>&) {
    base::Status st = Help();
    if (!st.ok()) Println(st.error().message());
  };
}

std::string Command::HelpTemplate() const {
  if (!helpTemplate_.empty()) return helpTemplate_;
  if (parent_ != nullptr) return parent_->HelpTemplate();
  return kDefaultHelpTemplate;
}

// The width comes from the parent's longest entry, so siblings line up in one column. The minimum
// applies to short entries and to the root, which has no parent. The next two methods follow the
// same rule.
int32_t Command::UsagePadding() const {
  if (parent_ == nullptr || parent_->commandsMaxUseLen_ < minUsagePadding) return minUsagePadding;
  return parent_->commandsMaxUseLen_;
}

int32_t Command::CommandPathPadding() const {
  if (parent_ == nullptr || parent_->commandsMaxCommandPathLen_ < minCommandPathPadding) {
    return minCommandPathPadding;
  }
  return parent_->commandsMaxCommandPathLen_;
}

int32_t Command::NamePadding() const {
  if (parent_ == nullptr || parent_->commandsMaxNameLen_ < minNamePadding) return minNamePadding;
  return parent_->commandsMaxNameLen_;
}

// Decides what is listed under "Available Commands" and what may be suggested. The call to
// HasAvailableSubCommands makes it recursive: a group that cannot run itself is available when
// something below it is.
bool Command::IsAvailableCommand() const {
  if (!Deprecated.empty() || Hidden) return false;
  // Compared by address, so the parent's help command is left out of the listing whatever its
  // name.
  if (parent_ != nullptr && parent_->helpCommand_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(),
                     [](const Command* c) { return c->IsAvailableCommand(); });
}

// A help topic is a visible command that does not run and whose children, if any, are topics too.
// all_of is true for an empty list, so a leaf without a run function qualifies.
bool Command::IsHelpCommand() const {
  if (Runnable() || !Deprecated.empty() || Hidden) return false;
  return std::all_of(commands_.begin(), commands_.end(),
                     [](const Command* c) { return c->IsHelpCommand(); });
}

bool Command::HasHelpSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(),
                     [](const Command* c) { return c->IsHelpCommand(); });
}

// Names come out in the order of the children, not by closeness. Hidden, deprecated and otherwise
// unavailable children are skipped, even on an exact match.
std::vector<std::string> Command::SuggestionsFor(std::string_view typedName) const {
  std::vector<std::string> suggestions;
  const std::string typedLower = toLower(typedName);
  for (const Command* child : commands_) {
    if (!child->IsAvailableCommand()) continue;
    const std::string name = child->Name();
    // Either test is enough. With a limit of 2, "srver" is 1 away from "server"; "ser" is 3 away
    // but passes as a prefix.
    if (ld(typedName, name, true) <= SuggestionsMinimumDistance ||
        toLower(name).starts_with(typedLower)) {
      suggestions.push_back(name);
    }
    for (const auto& explicitName : child->SuggestFor) {
      // SuggestFor words must match in full apart from case, and what is added is the child's
      // name, not the word.
      if (toLower(explicitName) == typedLower) suggestions.push_back(name);
    }
  }
  return suggestions;
}

// Lower-cases one code point at a time, so letters outside ASCII are handled too. The result may
// differ in byte length from the input.
std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // Moving on by a single byte guarantees progress and lets decoding resume at the next valid
    // character.
    if (n <= 0) {
      out.push_back(s[i]);  // an invalid byte stays as it is
      ++i;
      continue;
    }
    // Four bytes hold the longest UTF-8 encoding of one code point.
    utf8proc_uint8_t buf[4];
    auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    // Advances by the bytes read, not by len, as the lower-case form may take a different number
    // of bytes.
    i += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace vorn::cmdtree

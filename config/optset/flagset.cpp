// Flag sets: defining, adding, lookup, marking, visiting and the usage text.
#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <typeinfo>

#include "optset/internal.h"
#include "optset/optset.h"

#if !defined(__GLIBC__)
#include <stdlib.h>  // getprogname
#endif

namespace vorn::optset {
namespace {

// An error in the program's own flag tables: nothing sensible can follow.
[[noreturn]] void stopProgram(const FlagSet& set, std::string_view stopText) {
  // The set's output may be a stream other than standard error, so it is flushed first to put the
  // detailed message ahead of the stop text.
  set.out().flush();
  std::cerr << stopText << "\n";
  std::cerr.flush();
  // _Exit runs no destructors or atexit handlers and need not flush C streams, so buffered stdio
  // output is pushed out here by hand. The exit status is 2.
  std::fflush(nullptr);
  std::_Exit(2);
}

std::string programName() {
#if defined(__GLIBC__)
  return program_invocation_name ? program_invocation_name : "";
#else
  const char* name = getprogname();
  return name ? name : "";
#endif
}

// A basic value seen as a Value: Set and String forward, Type is fixed.
class flagValueWrapper : public Value {
 public:
  // The type name is fixed here because a BasicValue has no Type method to forward to.
  flagValueWrapper(std::shared_ptr<BasicValue> inner, std::string flagType)
      : inner(std::move(inner)), flagType(std::move(flagType)) {}
  base::Status Set(std::string_view text) override { return inner->Set(text); }
  std::string String() const override { return inner->String(); }
  std::string Type() const override { return flagType; }

 private:
  // Ownership is shared with the basic flag, so text set through either side shows up on the
  // other.
  std::shared_ptr<BasicValue> inner;
  std::string flagType;
};

}  // namespace

// --- Construction and settings ---------------------------------------------------------------

FlagSet::FlagSet(std::string name, ErrorHandling errorHandling)
    : name(std::move(name)), argsLenAtDash(-1), errorHandling(errorHandling), interspersed(true) {}

std::unique_ptr<FlagSet> NewFlagSet(std::string name, ErrorHandling errorHandling) {
  return std::make_unique<FlagSet>(std::move(name), errorHandling);
}

// Resets the name, the error policy and the dash position, and leaves flags and the interspersed
// setting as they were. A default-constructed set that reports interspersed as false therefore
// still does so after Init.
void FlagSet::Init(std::string newName, ErrorHandling policy) {
  name = std::move(newName);
  errorHandling = policy;
  argsLenAtDash = -1;
}

// The pointer is kept without ownership, so the stream has to outlive its use by the set. Null
// brings back standard error, as out() tests the pointer on every call.
void FlagSet::SetOutput(std::ostream* stream) { output = stream; }

std::ostream& FlagSet::out() const { return output ? *output : std::cerr; }

void FlagSet::SetInterspersed(bool on) { interspersed = on; }

void FlagSet::SetNormalizeFunc(NormalizeFunc fn) {
  // The function has to be installed before the loop, since normalizeFlagName reads this member.
  // With one that lowers case and turns "_" into "-", "Base_URL" is refiled as "base-url".
  normalizeNameFunc = std::move(fn);
  std::map<NormalizedName, FlagPtr> refiled;
  for (auto& [oldName, flag] : formal) {
    NormalizedName n = normalizeFlagName(oldName);
    // Renames the shared Flag object itself. The shorthand table points at the same objects, so it
    // needs no rebuilding.
    flag->Name = n;
    refiled[n] = flag;
  }
  // The new map is swapped in after the loop because the loop is still walking the old one.
  formal = std::move(refiled);
}

NormalizeFunc FlagSet::GetNormalizeFunc() const {
  if (normalizeNameFunc) return normalizeNameFunc;
  return [](const FlagSet&, std::string_view n) { return NormalizedName(n); };
}

NormalizedName FlagSet::normalizeFlagName(std::string_view n) const {
  // The set is passed along, so a normaliser can consult it. With no function installed, names are
  // compared exactly as written.
  if (normalizeNameFunc) return normalizeNameFunc(*this, n);
  return NormalizedName(n);
}

// --- Defining and adding ---------------------------------------------------------------------

FlagPtr FlagSet::VarPF(std::shared_ptr<optset::Value> value, std::string_view flagName,
                       std::string_view shorthand, std::string_view usageText) {
  auto flag = std::make_shared<Flag>();
  flag->Name = std::string(flagName);
  flag->Shorthand = std::string(shorthand);
  flag->Usage = std::string(usageText);
  // The default is recorded as text now, before the value is moved into the flag and before
  // parsing can change it. A null value gives an empty default.
  flag->DefValue = value ? value->String() : std::string();
  flag->Value = std::move(value);
  // AddFlag may rewrite the name, so the flag returned below carries the normalised one. It ends
  // the program on a clash, so a return from here means the flag is registered.
  AddFlag(flag);
  return flag;
}

void FlagSet::VarP(std::shared_ptr<optset::Value> value, std::string_view flagName,
                   std::string_view shorthand, std::string_view usageText) {
  VarPF(std::move(value), flagName, shorthand, usageText);
}

void FlagSet::Var(std::shared_ptr<optset::Value> value, std::string_view flagName,
                  std::string_view usageText) {
  VarPF(std::move(value), flagName, "", usageText);
}

// Files the flag under its normalised name and, if it has one, its shorthand. The caller's object
// is shared and not copied, and its Name is overwritten with the normalised form. A clash of
// either kind ends the process, so no caller sees a half-registered flag.
void FlagSet::AddFlag(const FlagPtr& flag) {
  if (!flag) return;
  NormalizedName n = normalizeFlagName(flag->Name);
  if (formal.count(n) != 0) {
    // The message uses the name as the caller gave it, because flag->Name is overwritten only
    // after this check. If "base-url" exists and "Base_Url" normalises to it, the text says
    // "Base_Url".
    std::string msg = name + " flag redefined: " + flag->Name;
    out() << msg << "\n";
    stopProgram(*this, msg);
  }
  flag->Name = n;
  formal[n] = flag;
  if (flag->Shorthand.empty()) return;
  // The size counts bytes, so a single non-ASCII letter in UTF-8 is refused just like "ab".
  if (flag->Shorthand.size() > 1) {
    out() << name << " shorthand more than ASCII character: " << flag->Shorthand << "\n";
    stopProgram(*this, "shorthand is more than one character");
  }
  // Going through unsigned char keeps a byte above 0x7F from becoming a negative key.
  auto c = static_cast<unsigned char>(flag->Shorthand[0]);
  if (auto it = shorthands.find(c); it != shorthands.end()) {
    out() << name << " shorthand reused: " << gofmt::QuoteRune(c) << " for " << flag->Name
          << " already used for " << it->second->Name << "\n";
    stopProgram(*this, "shorthand redefinition");
  }
  shorthands[c] = flag;
}

void FlagSet::AddFlagSet(const FlagSet* other) {
  if (!other) return;
  other->VisitAll([this](const FlagPtr& flag) {
    // Names already present are skipped, so they don't reach the redefinition stop in AddFlag. A
    // new name whose shorthand is taken still ends the program. Both sets then hold the same Flag
    // object, so a value or Changed mark set through one is visible through the other.
    if (!Lookup(flag->Name)) AddFlag(flag);
  });
}

// --- Finding and setting ---------------------------------------------------------------------

FlagPtr FlagSet::lookup(const NormalizedName& n) const {
  // Expects a name that is already normalised; Lookup is the entry point for raw names. An absent
  // name gives null.
  auto it = formal.find(n);
  return it == formal.end() ? nullptr : it->second;
}

FlagPtr FlagSet::Lookup(std::string_view flagName) const {
  return lookup(normalizeFlagName(flagName));
}

// Normalises the name, hands the text to the value and then records the flag as set. Errors come
// back to the caller and nothing is written to the set's output.
base::Status FlagSet::Set(std::string_view flagName, std::string_view value) {
  NormalizedName n = normalizeFlagName(flagName);
  FlagPtr flag = lookup(n);
  if (!flag) return base::Error("no such flag -" + std::string(flagName));
  if (!flag->Value) return base::Error("flag --" + flag->Name + " has no value to set");
  // A rejected text returns here, before the bookkeeping, so the flag isn't marked as changed or
  // listed in actual.
  VORN_RETURN_IF_ERROR(flag->Value->Set(value));
  // The list of set flags belongs to this set, while Changed sits on the Flag and is seen by every
  // set sharing it. Setting a flag twice under one name leaves one entry.
  actual[n] = flag;
  flag->Changed = true;
  if (!flag->Deprecated.empty()) {
    // The notice goes to standard error even when SetOutput has chosen another stream.
    std::cerr << "Flag --" << flag->Name << " has been deprecated, " << flag->Deprecated << "\n";
  }
  return base::OkStatus();
}

bool FlagSet::Changed(std::string_view flagName) const {
  FlagPtr flag = Lookup(flagName);
  // An unknown name counts as unchanged and is not reported as an error.
  return flag && flag->Changed;
}

std::string FlagSet::Arg(int32_t i) const {
  // The negative check also protects the cast to size_t below, where -1 would become a huge index.
  if (i < 0 || i >= NArg()) return "";
  return args[static_cast<size_t>(i)];
}

// --- Visiting --------------------------------------------------------------------------------

namespace {
// The map is ordered by plain byte comparison already; the snapshot keeps
// flags added during the visit out of this pass.
void visitSnapshot(const std::map<NormalizedName, FlagPtr>& flags,
                   const std::function<void(const FlagPtr&)>& fn) {
  std::vector<FlagPtr> list;
  list.reserve(flags.size());
  // The copied pointers also keep the flags alive for the whole visit, whatever the callback does
  // to the map.
  for (const auto& entry : flags) list.push_back(entry.second);
  for (const auto& flag : list) fn(flag);
}
}  // namespace

void FlagSet::VisitAll(const std::function<void(const FlagPtr&)>& fn) const {
  visitSnapshot(formal, fn);
}

void FlagSet::Visit(const std::function<void(const FlagPtr&)>& fn) const {
  // Walks the flags recorded as set on this set, where VisitAll walks the defined ones.
  visitSnapshot(actual, fn);
}

// --- Marking ---------------------------------------------------------------------------------

base::Status FlagSet::MarkDeprecated(std::string_view flagName, std::string_view message) {
  FlagPtr flag = Lookup(flagName);
  if (!flag) return base::Error("flag " + gofmt::Quote(flagName) + " does not exist");
  // An empty Deprecated text is what marks a flag as not deprecated elsewhere, so an empty message
  // would have no effect and is refused. Existence is tested first, so an unknown name with an
  // empty message reports the missing flag.
  if (message.empty()) {
    return base::Error("deprecated message for flag " + gofmt::Quote(flagName) + " must be set");
  }
  flag->Deprecated = std::string(message);
  return base::OkStatus();
}

base::Status FlagSet::MarkShorthandDeprecated(std::string_view flagName, std::string_view message) {
  FlagPtr flag = Lookup(flagName);
  if (!flag) return base::Error("flag " + gofmt::Quote(flagName) + " does not exist");
  if (message.empty()) {
    return base::Error("deprecated message for flag " + gofmt::Quote(flagName) + " must be set");
  }
  // The flag stays in the usage text, but FlagUsages then prints its long name without the
  // shorthand.
  flag->ShorthandDeprecated = std::string(message);
  return base::OkStatus();
}

base::Status FlagSet::MarkHidden(std::string_view flagName) {
  FlagPtr flag = Lookup(flagName);
  if (!flag) return base::Error("flag " + gofmt::Quote(flagName) + " does not exist");
  // Hiding affects the usage listing; Lookup and Set don't consult this mark.
  flag->Hidden = true;
  return base::OkStatus();
}

base::Status FlagSet::SetAnnotation(std::string_view flagName, std::string_view key,
                                    std::vector<std::string> values) {
  FlagPtr flag = lookup(normalizeFlagName(flagName));
  if (!flag) return base::Error("no such flag -" + std::string(flagName));
  // Replaces the whole list under this key and leaves other keys alone. The key is stored as
  // given, without the normalisation applied to flag names.
  flag->Annotations[std::string(key)] = std::move(values);
  return base::OkStatus();
}

// --- Usage text ------------------------------------------------------------------------------

std::string FlagSet::FlagUsages() const {
  std::string text;
  VisitAll([&text](const FlagPtr& flag) {
    if (!flag->Deprecated.empty() || flag->Hidden) return;
    if (!flag->Shorthand.empty() && flag->ShorthandDeprecated.empty()) {
      text += "  -";
      text += flag->Shorthand;
      text += ", --";
    } else {
      // Six spaces take the place of "  -s, ", so long names line up in the same column.
      text += "      --";
    }
    text += flag->Name;
    // A flag that may be given without a value has its default in brackets: a false boolean prints
    // "--x[=false]", an integer "--port=1313".
    bool optional = !flag->NoOptDefVal.empty();
    if (optional) text += '[';
    text += '=';
    if (flag->Value && flag->Value->Type() == "string") {
      // Quoting makes an empty default visible as "" and keeps a line break inside a default from
      // splitting the usage line.
      text += gofmt::Quote(flag->DefValue);
    } else {
      text += flag->DefValue;
    }
    if (optional) text += ']';
    text += ": ";
    text += flag->Usage;
    text += '\n';
  });
  return text;
}

void FlagSet::PrintDefaults() const { out() << FlagUsages(); }

void defaultUsage(const FlagSet& set) {
  set.out() << "Usage of " << set.Name() << ":\n";
  set.PrintDefaults();
}

void FlagSet::usage() const {
  // The process-wide set is recognised by its address. It uses the namespace-level Usage hook or
  // processUsage, and its own Usage member is not consulted. The optset:: qualifier is needed
  // because a plain Usage here names the member.
  if (this == &CommandLine()) {
    if (optset::Usage) {
      optset::Usage();
    } else {
      processUsage();
    }
  } else if (Usage) {
    Usage();
  } else {
    defaultUsage(*this);
  }
}

// --- Process-wide values ---------------------------------------------------------------------

FlagSet& CommandLine() {
  // Built on the first call, so code running during static initialisation in another source file
  // can already define flags on it.
  static FlagSet commandLine(programName(), ErrorExit);
  return commandLine;
}

void processUsage() {
  std::cerr << "Usage of " << programName() << ":\n";
  CommandLine().PrintDefaults();
}

void PrintDefaults() { CommandLine().PrintDefaults(); }

// --- Adopting basic flags --------------------------------------------------------------------

std::string BasicValue::TypeName() const {
  // typeid on the dereferenced object gives the dynamic type, so the result names the derived
  // class and not BasicValue.
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string full = status == 0 && demangled ? demangled : mangled;
  // __cxa_demangle returns malloc'ed memory, freed once the text is copied. Null, after a failure,
  // is fine for free.
  std::free(demangled);
  // The type's own name, without the namespaces around it.
  if (full.find('<') == std::string::npos) {
    size_t colon = full.rfind("::");
    if (colon != std::string::npos) full.erase(0, colon + 2);
  }
  return full;
}

void BasicFlagSet::Var(std::shared_ptr<BasicValue> value, std::string_view flagName,
                       std::string_view usageText) {
  BasicFlag flag;
  flag.Name = std::string(flagName);
  flag.Usage = std::string(usageText);
  flag.DefValue = value ? value->String() : std::string();
  flag.Value = std::move(value);
  // A second definition under the same name replaces the first, where FlagSet::AddFlag would end
  // the program.
  flags_.insert_or_assign(flag.Name, std::move(flag));
}

const BasicFlag* BasicFlagSet::Lookup(std::string_view flagName) const {
  auto it = flags_.find(flagName);
  return it == flags_.end() ? nullptr : &it->second;
}

void BasicFlagSet::VisitAll(const std::function<void(const BasicFlag&)>& fn) const {
  // This walks the live map with no snapshot, unlike the visits of FlagSet.
  for (const auto& entry : flags_) fn(entry.second);
}

std::shared_ptr<Value> wrapBasicValue(std::shared_ptr<BasicValue> basic) {
  if (!basic) return nullptr;
  // A value implementing both interfaces is returned as it is, keeping its own Type. The cast
  // crosses between two unrelated bases and shares ownership.
  if (auto full = std::dynamic_pointer_cast<Value>(basic)) return full;
  std::string type = basic->TypeName();
  constexpr std::string_view kSuffix = "Value";
  if (type.size() >= kSuffix.size() &&
      std::string_view(type).substr(type.size() - kSuffix.size()) == kSuffix) {
    // One trailing "Value" is removed: "durationValue" gives "duration", and "levelValueValue"
    // gives "levelValue".
    type.erase(type.size() - kSuffix.size());
  }
  return std::make_shared<flagValueWrapper>(std::move(basic), std::move(type));
}

FlagPtr FlagFromBasicFlag(const BasicFlag& basic) {
  auto flag = std::make_shared<Flag>();
  flag->Name = basic.Name;
  flag->Usage = basic.Usage;
  flag->Value = wrapBasicValue(basic.Value);
  // The current text, not the default the basic flag recorded.
  flag->DefValue = basic.Value ? basic.Value->String() : std::string();
  // A missing answer from IsBoolFlag counts as not boolean. For a boolean, "true" is the text used
  // when the flag appears without a value.
  if (basic.Value && basic.Value->IsBoolFlag().value_or(false)) flag->NoOptDefVal = "true";
  return flag;
}

void FlagSet::AddBasicFlag(const BasicFlag& basic) {
  // A flag the set already has wins, and the basic one is skipped. Lookup normalises, so a
  // differently spelled name can match too.
  if (Lookup(basic.Name)) return;
  AddFlag(FlagFromBasicFlag(basic));
}

void FlagSet::AddBasicFlagSet(const BasicFlagSet* basic) {
  if (!basic) return;
  basic->VisitAll([this](const BasicFlag& flag) { AddBasicFlag(flag); });
}

}  // namespace vorn::optset

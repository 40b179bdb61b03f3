// optset: command-line option sets.
//
// A `FlagSet` is a named collection of flags. Each `Flag` has a long name, an
// optional one-byte shorthand, a typed `Value` bound to a variable, the text of
// its default (`DefValue`), a usage text and a few markers (changed,
// deprecated, hidden, annotations). A set parses a command line into flag
// values and positional arguments and renders the usage lines shown in help
// screens.
//
// Flags are shared by reference (`FlagPtr`): a flag added to several sets is
// one object, so setting it through one set sets it for all of them. This is
// how a command and its descendants share a persistent flag.
//
// Command-line syntax understood by `Parse`:
//   --name=value  --name value  --name (only when the flag has a NoOptDefVal)
//   -n value  -nvalue  -n=value  -abc (a cluster: a and b take no value, or c
//   takes the rest)  --  (every later word is positional)
// A lone "-" and the empty word are positional. Positional words may stand
// between flags unless `SetInterspersed(false)` is called.
//
// Output: parse errors and usage text go to the set's output stream (standard
// error unless `SetOutput` is called). Deprecation notices always go to
// standard error.
//
// Programming errors in a program's own flag tables (a name defined twice
// after normalisation, a shorthand longer than one byte, a shorthand used
// twice) write a message to the set's output and stop the program with exit
// status 2 after writing the stop text to standard error.
//
// Nothing here is locked: sets are built and parsed on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::optset {

// A flag name after the set's normaliser.
using NormalizedName = std::string;

// What `Parse` does after a failure. The messages have been written already.
enum ErrorHandling : int {
  ErrorReturn = 0,  // the error is returned to the caller
  ErrorExit = 1,    // the process ends with exit status 2
  ErrorAbort = 2,   // the program aborts with "panic: <error>" on standard error
};

// Identity of the help request: `Parse` returns `ErrHelp` when "--help" or
// "-h" is given but not defined. Test with `IsErrHelp(err)` (or
// `err.is(kHelpRequested)`), never by message.
inline constexpr base::ErrorKind kHelpRequested{"optset: help requested"};
inline const base::Error ErrHelp{"optset: help requested", kHelpRequested};
inline bool IsErrHelp(const base::Error& err) { return err.is(kHelpRequested); }

// A flag's typed value. Setting it writes the variable it is bound to.
class Value {
 public:
  virtual ~Value() = default;
  // Parses `text` into the value.
  virtual base::Status Set(std::string_view text) = 0;
  // The current value as text.
  virtual std::string String() const = 0;
  // The type name: "bool", "count", "duration", "float32", "float64", "int",
  // "int8", "int32", "int64", "uint", "uint8", "uint16", "uint32", "uint64",
  // "string", "intSlice", "stringSlice", "ip", "ipMask", "ipNet" (or whatever
  // a custom value reports). Flags that need no value have the type "bool".
  virtual std::string Type() const = 0;
};

// A span of time: a signed 64-bit count of nanoseconds.
using Duration = std::chrono::nanoseconds;

// An IP address: empty for none, else 4 or 16 bytes (parsed addresses are
// always 16 bytes, IPv4 ones in their IPv6-mapped form).
struct IPAddr {
  std::vector<uint8_t> bytes;

  bool empty() const { return bytes.empty(); }
  // Dotted decimal for IPv4 (also IPv6-mapped) addresses, RFC 5952 text for
  // other IPv6 addresses, "<nil>" when empty.
  std::string String() const;
  // The 4-byte form of an IPv4 or IPv6-mapped address; empty otherwise.
  IPAddr To4() const;
  bool operator==(const IPAddr&) const = default;
};

// An IP mask: empty for none, else its bytes (4 for IPv4 masks).
struct NetMask {
  std::vector<uint8_t> bytes;

  bool empty() const { return bytes.empty(); }
  // Lower-case hexadecimal, two digits a byte ("ffffff00"); "<nil>" when empty.
  std::string String() const;
  // The prefix length when the mask is leading ones then zeros, else -1.
  int PrefixLength() const;
  bool operator==(const NetMask&) const = default;
};

// An IP network: an address with its host bits cleared, and a mask.
struct IPNetwork {
  IPAddr IP;
  NetMask Mask;

  // "10.0.0.0/8"; the mask in hexadecimal after the "/" when it is not a
  // prefix; "<nil>" when address or mask is empty or they do not fit.
  std::string String() const;
  bool operator==(const IPNetwork&) const = default;
};

// An IPv4 address in dotted decimal or an IPv6 address in RFC 4291 text
// (embedded IPv4 forms included); empty when `text` is neither.
IPAddr ParseIP(std::string_view text);

// A 4-byte mask from an address text (its last four bytes) or from eight
// hexadecimal digits ("ffff0000"); empty when `text` is neither. Any address
// is accepted as a mask, contiguous or not.
NetMask ParseIPv4Mask(std::string_view text);

// "address/prefix" (RFC 4632, RFC 4291): the network, host bits cleared.
// Error: "invalid CIDR address: <text>".
base::Result<IPNetwork> ParseCIDR(std::string_view text);

// One option. Made once and shared by reference, never copied.
struct Flag {
  std::string Name;       // long name; once added to a set, normalised by it
  std::string Shorthand;  // empty or one byte
  std::string Usage;      // help text
  std::shared_ptr<optset::Value> Value;
  std::string DefValue;  // the value's text at definition time
  bool Changed = false;  // set by parsing or by FlagSet::Set; never reset
  // The value used when the flag is given without one; empty means a value
  // is required ("true" for bool flags, "-1" for counters).
  std::string NoOptDefVal;
  std::string Deprecated;  // non-empty: deprecated, with this message
  bool Hidden = false;     // left out of usage lines
  // Non-empty: the shorthand is deprecated, with this message.
  std::string ShorthandDeprecated;
  // Free-form annotations (bash-completion hints and the like).
  std::map<std::string, std::vector<std::string>> Annotations;
};

using FlagPtr = std::shared_ptr<Flag>;

class FlagSet;

// A flag-name normaliser: maps the names written by users and programs to the
// names under which a set files its flags.
using NormalizeFunc = std::function<NormalizedName(const FlagSet&, std::string_view)>;

// The platform's basic flag facility, as much of it as adoption needs: a value
// with set-from-text and to-text operations and optionally a boolean marker.
class BasicValue {
 public:
  virtual ~BasicValue() = default;
  virtual base::Status Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // The boolean marker; none when the value does not offer one.
  virtual std::optional<bool> IsBoolFlag() const { return std::nullopt; }
  // The name of the value's own type ("durationValue"). By default the
  // unqualified name of the dynamic type.
  virtual std::string TypeName() const;
};

struct BasicFlag {
  std::string Name;
  std::string Usage;
  std::shared_ptr<BasicValue> Value;
  std::string DefValue;  // the value's text when it was defined
};

// A basic flag set: flags by name, visited in ascending name order.
class BasicFlagSet {
 public:
  // Defines a flag; a second definition of a name replaces the first.
  void Var(std::shared_ptr<BasicValue> value, std::string_view name, std::string_view usage);
  const BasicFlag* Lookup(std::string_view name) const;
  void VisitAll(const std::function<void(const BasicFlag&)>& fn) const;

 private:
  std::map<std::string, BasicFlag, std::less<>> flags_;
};

// A `Value` for a basic value: the value itself when it is already a `Value`,
// else a wrapper whose `Type` is the basic value's type name with one trailing
// "Value" removed (a "boolValue" reports "bool").
std::shared_ptr<Value> wrapBasicValue(std::shared_ptr<BasicValue> basic);

// A new flag for a basic flag: name, usage, the wrapped value, `DefValue` =
// the value's current text, `NoOptDefVal` "true" when `IsBoolFlag` says true.
FlagPtr FlagFromBasicFlag(const BasicFlag& basic);

class FlagSet {
 public:
  // A zero set: no name, `ErrorReturn`, interspersed parsing off,
  // `ArgsLenAtDash` 0. Use `NewFlagSet` or the two-argument constructor for a
  // usable set.
  FlagSet() = default;
  // A new set: `ArgsLenAtDash` -1, interspersed parsing on, no flags.
  FlagSet(std::string name, ErrorHandling errorHandling);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  // Called after a parse failure and for an undefined help flag; when empty,
  // "Usage of <name>:" and the usage lines are written to the set's output.
  std::function<void()> Usage;

  // --- Settings ------------------------------------------------------------------------------
  // Sets name and policy and `ArgsLenAtDash` -1; leaves the rest (interspersed
  // parsing included) as it was.
  void Init(std::string name, ErrorHandling errorHandling);
  const std::string& Name() const { return name; }
  ErrorHandling GetErrorHandling() const { return errorHandling; }
  // Where error texts and usage text go; null means standard error.
  void SetOutput(std::ostream* output);
  std::ostream& out() const;
  void SetInterspersed(bool interspersed);
  bool Interspersed() const { return interspersed; }
  // Installs a normaliser and files every defined flag again under its new
  // name (renaming the flag). The shorthand map and the set flags stay.
  void SetNormalizeFunc(NormalizeFunc fn);
  // The installed normaliser, or an identity function.
  NormalizeFunc GetNormalizeFunc() const;

  // --- Defining and adding -------------------------------------------------------------------
  // A new flag with `DefValue` = value->String() now, added with AddFlag.
  FlagPtr VarPF(std::shared_ptr<optset::Value> value, std::string_view name,
                std::string_view shorthand, std::string_view usage);
  void VarP(std::shared_ptr<optset::Value> value, std::string_view name, std::string_view shorthand,
            std::string_view usage);
  void Var(std::shared_ptr<optset::Value> value, std::string_view name, std::string_view usage);
  // Enters an existing flag object into the set, renaming it to the set's
  // normalised name. Stops the program on a redefined name or shorthand or a
  // shorthand longer than one byte.
  void AddFlag(const FlagPtr& flag);
  // Adds each flag of `other` (in name order) whose name this set lacks; the
  // same objects, not copies. Null adds nothing.
  void AddFlagSet(const FlagSet* other);
  // Adopts a basic flag unless a flag of its name exists.
  void AddBasicFlag(const BasicFlag& basic);
  void AddBasicFlagSet(const BasicFlagSet* basic);

  // --- Finding and setting -------------------------------------------------------------------
  // The flag filed under the normalised name, or null.
  FlagPtr Lookup(std::string_view name) const;
  // Sets a flag as a parsed argument would (without the shorthand notice).
  // Errors: "no such flag -<name>", or the value's own error.
  base::Status Set(std::string_view name, std::string_view value);
  // False for an undefined name.
  bool Changed(std::string_view name) const;
  bool HasFlags() const { return !formal.empty(); }
  // The number of flags set so far.
  int32_t NFlag() const { return static_cast<int32_t>(actual.size()); }

  // --- Visiting ------------------------------------------------------------------------------
  // Every defined flag (Visit: every set flag) in ascending byte order of the
  // normalised names. The list is fixed before the first call.
  void VisitAll(const std::function<void(const FlagPtr&)>& fn) const;
  void Visit(const std::function<void(const FlagPtr&)>& fn) const;

  // --- Marking -------------------------------------------------------------------------------
  // Errors: "flag \"x\" does not exist", "deprecated message for flag \"x\" must be set".
  base::Status MarkDeprecated(std::string_view name, std::string_view message);
  base::Status MarkShorthandDeprecated(std::string_view name, std::string_view message);
  base::Status MarkHidden(std::string_view name);
  // Files `values` under `key` in the flag's annotations (replacing an earlier
  // list). Error: "no such flag -<name>".
  base::Status SetAnnotation(std::string_view name, std::string_view key,
                             std::vector<std::string> values);

  // --- Usage text ----------------------------------------------------------------------------
  // One line per flag that is neither deprecated nor hidden, in name order:
  //   "  -v, --verbose[=false]: say more\n"
  //   "      --name=\"x\": a string flag (default quoted)\n"
  // The six-blank form stands where there is no usable shorthand.
  std::string FlagUsages() const;
  // Writes FlagUsages() to the set's output.
  void PrintDefaults() const;

  // --- Parsing -------------------------------------------------------------------------------
  // Parses the words (without the program name). On failure the error text and
  // the usage are written to the set's output, then the policy applies.
  base::Status Parse(const std::vector<std::string>& arguments);
  bool Parsed() const { return parsed; }
  // The positional arguments of the last parse.
  const std::vector<std::string>& Args() const { return args; }
  int32_t NArg() const { return static_cast<int32_t>(args.size()); }
  // The i-th positional argument, or "" when out of range.
  std::string Arg(int32_t i) const;
  // How many positional arguments stood before "--"; -1 when none was seen.
  int32_t ArgsLenAtDash() const { return argsLenAtDash; }

  // --- Typed flags ---------------------------------------------------------------------------
  // For each type: XVar binds the caller's variable, XVarP adds a shorthand,
  // X and XP make a variable owned by the flag and return it; each writes the
  // default into the variable first. GetX reads a flag back as the type;
  // errors: "flag accessed but not defined: <name>", "trying to get <want>
  // value of flag of type <have>", or the conversion's error.

  // bool: "1", "t", "T", "TRUE", "true", "True" and the false forms; NoOptDefVal "true".
  void BoolVar(bool* p, std::string_view name, bool value, std::string_view usage);
  void BoolVarP(bool* p, std::string_view name, std::string_view shorthand, bool value,
                std::string_view usage);
  bool* Bool(std::string_view name, bool value, std::string_view usage);
  bool* BoolP(std::string_view name, std::string_view shorthand, bool value,
              std::string_view usage);
  base::Result<bool> GetBool(std::string_view name) const;

  // count: each bare occurrence adds one (NoOptDefVal "-1"); a number replaces.
  void CountVar(int32_t* p, std::string_view name, std::string_view usage);
  void CountVarP(int32_t* p, std::string_view name, std::string_view shorthand,
                 std::string_view usage);
  int32_t* Count(std::string_view name, std::string_view usage);
  int32_t* CountP(std::string_view name, std::string_view shorthand, std::string_view usage);
  base::Result<int32_t> GetCount(std::string_view name) const;

  // duration: "1h30m", "2.5s", "-150ms", "0"; units ns, us, µs, ms, s, m, h.
  void DurationVar(optset::Duration* p, std::string_view name, optset::Duration value,
                   std::string_view usage);
  void DurationVarP(optset::Duration* p, std::string_view name, std::string_view shorthand,
                    optset::Duration value, std::string_view usage);
  optset::Duration* Duration(std::string_view name, optset::Duration value, std::string_view usage);
  optset::Duration* DurationP(std::string_view name, std::string_view shorthand,
                              optset::Duration value, std::string_view usage);
  base::Result<optset::Duration> GetDuration(std::string_view name) const;

  void Float32Var(float* p, std::string_view name, float value, std::string_view usage);
  void Float32VarP(float* p, std::string_view name, std::string_view shorthand, float value,
                   std::string_view usage);
  float* Float32(std::string_view name, float value, std::string_view usage);
  float* Float32P(std::string_view name, std::string_view shorthand, float value,
                  std::string_view usage);
  base::Result<float> GetFloat32(std::string_view name) const;

  void Float64Var(double* p, std::string_view name, double value, std::string_view usage);
  void Float64VarP(double* p, std::string_view name, std::string_view shorthand, double value,
                   std::string_view usage);
  double* Float64(std::string_view name, double value, std::string_view usage);
  double* Float64P(std::string_view name, std::string_view shorthand, double value,
                   std::string_view usage);
  base::Result<double> GetFloat64(std::string_view name) const;

  // int: the platform int, 32 bits; "0x" hexadecimal and leading-"0" octal accepted.
  void IntVar(int32_t* p, std::string_view name, int32_t value, std::string_view usage);
  void IntVarP(int32_t* p, std::string_view name, std::string_view shorthand, int32_t value,
               std::string_view usage);
  int32_t* Int(std::string_view name, int32_t value, std::string_view usage);
  int32_t* IntP(std::string_view name, std::string_view shorthand, int32_t value,
                std::string_view usage);
  base::Result<int32_t> GetInt(std::string_view name) const;

  void Int8Var(int8_t* p, std::string_view name, int8_t value, std::string_view usage);
  void Int8VarP(int8_t* p, std::string_view name, std::string_view shorthand, int8_t value,
                std::string_view usage);
  int8_t* Int8(std::string_view name, int8_t value, std::string_view usage);
  int8_t* Int8P(std::string_view name, std::string_view shorthand, int8_t value,
                std::string_view usage);
  base::Result<int8_t> GetInt8(std::string_view name) const;

  void Int32Var(int32_t* p, std::string_view name, int32_t value, std::string_view usage);
  void Int32VarP(int32_t* p, std::string_view name, std::string_view shorthand, int32_t value,
                 std::string_view usage);
  int32_t* Int32(std::string_view name, int32_t value, std::string_view usage);
  int32_t* Int32P(std::string_view name, std::string_view shorthand, int32_t value,
                  std::string_view usage);
  base::Result<int32_t> GetInt32(std::string_view name) const;

  void Int64Var(int64_t* p, std::string_view name, int64_t value, std::string_view usage);
  void Int64VarP(int64_t* p, std::string_view name, std::string_view shorthand, int64_t value,
                 std::string_view usage);
  int64_t* Int64(std::string_view name, int64_t value, std::string_view usage);
  int64_t* Int64P(std::string_view name, std::string_view shorthand, int64_t value,
                  std::string_view usage);
  base::Result<int64_t> GetInt64(std::string_view name) const;

  // uint: the platform unsigned int, 32 bits; no sign accepted.
  void UintVar(uint32_t* p, std::string_view name, uint32_t value, std::string_view usage);
  void UintVarP(uint32_t* p, std::string_view name, std::string_view shorthand, uint32_t value,
                std::string_view usage);
  uint32_t* Uint(std::string_view name, uint32_t value, std::string_view usage);
  uint32_t* UintP(std::string_view name, std::string_view shorthand, uint32_t value,
                  std::string_view usage);
  base::Result<uint32_t> GetUint(std::string_view name) const;

  void Uint8Var(uint8_t* p, std::string_view name, uint8_t value, std::string_view usage);
  void Uint8VarP(uint8_t* p, std::string_view name, std::string_view shorthand, uint8_t value,
                 std::string_view usage);
  uint8_t* Uint8(std::string_view name, uint8_t value, std::string_view usage);
  uint8_t* Uint8P(std::string_view name, std::string_view shorthand, uint8_t value,
                  std::string_view usage);
  base::Result<uint8_t> GetUint8(std::string_view name) const;

  void Uint16Var(uint16_t* p, std::string_view name, uint16_t value, std::string_view usage);
  void Uint16VarP(uint16_t* p, std::string_view name, std::string_view shorthand, uint16_t value,
                  std::string_view usage);
  uint16_t* Uint16(std::string_view name, uint16_t value, std::string_view usage);
  uint16_t* Uint16P(std::string_view name, std::string_view shorthand, uint16_t value,
                    std::string_view usage);
  base::Result<uint16_t> GetUint16(std::string_view name) const;

  void Uint32Var(uint32_t* p, std::string_view name, uint32_t value, std::string_view usage);
  void Uint32VarP(uint32_t* p, std::string_view name, std::string_view shorthand, uint32_t value,
                  std::string_view usage);
  uint32_t* Uint32(std::string_view name, uint32_t value, std::string_view usage);
  uint32_t* Uint32P(std::string_view name, std::string_view shorthand, uint32_t value,
                    std::string_view usage);
  base::Result<uint32_t> GetUint32(std::string_view name) const;

  void Uint64Var(uint64_t* p, std::string_view name, uint64_t value, std::string_view usage);
  void Uint64VarP(uint64_t* p, std::string_view name, std::string_view shorthand, uint64_t value,
                  std::string_view usage);
  uint64_t* Uint64(std::string_view name, uint64_t value, std::string_view usage);
  uint64_t* Uint64P(std::string_view name, std::string_view shorthand, uint64_t value,
                    std::string_view usage);
  base::Result<uint64_t> GetUint64(std::string_view name) const;

  // string: any text, unchanged.
  void StringVar(std::string* p, std::string_view name, std::string_view value,
                 std::string_view usage);
  void StringVarP(std::string* p, std::string_view name, std::string_view shorthand,
                  std::string_view value, std::string_view usage);
  std::string* String(std::string_view name, std::string_view value, std::string_view usage);
  std::string* StringP(std::string_view name, std::string_view shorthand, std::string_view value,
                       std::string_view usage);
  base::Result<std::string> GetString(std::string_view name) const;

  // Lists: the first given value replaces the default, later ones append.
  // intSlice: comma-separated decimal ints ("1,2,3"); shown as "[1,2,3]".
  void IntSliceVar(std::vector<int32_t>* p, std::string_view name,
                   const std::vector<int32_t>& value, std::string_view usage);
  void IntSliceVarP(std::vector<int32_t>* p, std::string_view name, std::string_view shorthand,
                    const std::vector<int32_t>& value, std::string_view usage);
  std::vector<int32_t>* IntSlice(std::string_view name, const std::vector<int32_t>& value,
                                 std::string_view usage);
  std::vector<int32_t>* IntSliceP(std::string_view name, std::string_view shorthand,
                                  const std::vector<int32_t>& value, std::string_view usage);
  base::Result<std::vector<int32_t>> GetIntSlice(std::string_view name) const;

  // stringSlice: one record of comma-separated values (double quotes protect
  // commas: a,"b,c" is two items); shown as "[a,b,c]".
  void StringSliceVar(std::vector<std::string>* p, std::string_view name,
                      const std::vector<std::string>& value, std::string_view usage);
  void StringSliceVarP(std::vector<std::string>* p, std::string_view name,
                       std::string_view shorthand, const std::vector<std::string>& value,
                       std::string_view usage);
  std::vector<std::string>* StringSlice(std::string_view name,
                                        const std::vector<std::string>& value,
                                        std::string_view usage);
  std::vector<std::string>* StringSliceP(std::string_view name, std::string_view shorthand,
                                         const std::vector<std::string>& value,
                                         std::string_view usage);
  base::Result<std::vector<std::string>> GetStringSlice(std::string_view name) const;

  // ip: an address, blanks around it allowed.
  void IPVar(IPAddr* p, std::string_view name, const IPAddr& value, std::string_view usage);
  void IPVarP(IPAddr* p, std::string_view name, std::string_view shorthand, const IPAddr& value,
              std::string_view usage);
  IPAddr* IP(std::string_view name, const IPAddr& value, std::string_view usage);
  IPAddr* IPP(std::string_view name, std::string_view shorthand, const IPAddr& value,
              std::string_view usage);
  base::Result<IPAddr> GetIP(std::string_view name) const;

  // ipMask: see ParseIPv4Mask.
  void IPMaskVar(NetMask* p, std::string_view name, const NetMask& value, std::string_view usage);
  void IPMaskVarP(NetMask* p, std::string_view name, std::string_view shorthand,
                  const NetMask& value, std::string_view usage);
  NetMask* IPMask(std::string_view name, const NetMask& value, std::string_view usage);
  NetMask* IPMaskP(std::string_view name, std::string_view shorthand, const NetMask& value,
                   std::string_view usage);
  base::Result<NetMask> GetIPv4Mask(std::string_view name) const;

  // ipNet: "address/prefix", blanks around it allowed; host bits are cleared.
  void IPNetVar(IPNetwork* p, std::string_view name, const IPNetwork& value,
                std::string_view usage);
  void IPNetVarP(IPNetwork* p, std::string_view name, std::string_view shorthand,
                 const IPNetwork& value, std::string_view usage);
  IPNetwork* IPNet(std::string_view name, const IPNetwork& value, std::string_view usage);
  IPNetwork* IPNetP(std::string_view name, std::string_view shorthand, const IPNetwork& value,
                    std::string_view usage);
  base::Result<IPNetwork> GetIPNet(std::string_view name) const;

 private:
  NormalizedName normalizeFlagName(std::string_view name) const;
  FlagPtr lookup(const NormalizedName& name) const;
  void usage() const;
  template <typename T, typename Conv>
  base::Result<T> getFlagType(std::string_view name, std::string_view wantType, Conv convert) const;

  // The parser (parse.cpp). `next` indexes the first word not yet taken.
  base::Status parseArgs(const std::vector<std::string>& words);
  base::Status parseLongArg(const std::string& word, const std::vector<std::string>& words,
                            size_t& next);
  base::Status parseShortArg(const std::string& word, const std::vector<std::string>& words,
                             size_t& next);
  base::Result<std::string_view> parseSingleShortArg(std::string_view shorthands,
                                                     const std::vector<std::string>& words,
                                                     size_t& next);
  base::Status setFlag(const FlagPtr& flag, std::string_view value, std::string_view argText);
  base::Error failf(std::string message) const;

  std::string name;
  bool parsed = false;
  std::map<NormalizedName, FlagPtr> actual;
  std::map<NormalizedName, FlagPtr> formal;
  std::map<unsigned char, FlagPtr> shorthands;
  std::vector<std::string> args;
  int32_t argsLenAtDash = 0;
  ErrorHandling errorHandling = ErrorReturn;
  std::ostream* output = nullptr;
  bool interspersed = false;
  NormalizeFunc normalizeNameFunc;
};

// A new set (see the two-argument constructor).
std::unique_ptr<FlagSet> NewFlagSet(std::string name, ErrorHandling errorHandling);

// Writes "Usage of <name>:\n" to the set's output, then its usage lines.
void defaultUsage(const FlagSet& set);

// The process-wide set, named after the first word of the process's command
// line, policy ErrorExit.
FlagSet& CommandLine();

// The process-wide usage function, used for CommandLine: "Usage of <program>:"
// on standard error, then CommandLine().PrintDefaults(). May be replaced.
void processUsage();
inline std::function<void()> Usage = [] { processUsage(); };

// PrintDefaults of CommandLine.
void PrintDefaults();

}  // namespace vorn::optset

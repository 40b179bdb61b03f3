// The value types, their define operations and their getters.
#include "codecs/csv.h"
#include "optset/internal.h"
#include "optset/optset.h"

namespace vorn::optset {
namespace {

using internal::parseInt;
using internal::parseUint;

// A value bound to a variable: the caller's, or one the value owns (for the
// define forms that return a new variable; it lives as long as the flag).
template <typename T>
class bound : public Value {
 public:
  // The default is written through p_ at once, so defining a flag overwrites whatever the caller's
  // variable held before. With a null target the value allocates its own T, and own_ stays null
  // otherwise.
  bound(T* target, T def)
      : own_(target ? nullptr : std::make_unique<T>()), p_(target ? target : own_.get()) {
    *p_ = std::move(def);
  }
  // For an owned variable this pointer is valid only while the value object lives.
  T* target() const { return p_; }

 protected:
  // own_ must stay declared before p_: members are initialised in declaration order, and the
  // constructor reads own_.get() to set p_.
  std::unique_ptr<T> own_;
  T* p_;
};

// bool also answers the basic flag facility's boolean marker.
class boolValue : public bound<bool>, public BasicValue {
 public:
  using bound::bound;
  // The parser writes straight into the variable, so what a refused text leaves there is decided
  // by parseBool.
  base::Status Set(std::string_view text) override { return internal::parseBool(text, *p_); }
  std::string String() const override { return *p_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }
  std::optional<bool> IsBoolFlag() const override { return true; }
};

// -1 (the NoOptDefVal of a bare occurrence) counts one more; any other number
// replaces the count.
class countValue : public bound<int32_t> {
 public:
  using bound::bound;
  base::Status Set(std::string_view text) override {
    int64_t v = 0;
    base::Status st = parseInt(text, 0, 32, v);
    // The step goes through uint32_t, so a count at INT32_MAX wraps to INT32_MIN instead of
    // running into undefined signed overflow. A refused text takes the other branch and stores
    // what parseInt left: 0 for bad syntax, the nearest limit for a number out of range.
    if (st.ok() && v == -1) {
      *p_ = static_cast<int32_t>(static_cast<uint32_t>(*p_) + 1u);
    } else {
      *p_ = static_cast<int32_t>(v);
    }
    return st;
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return "count"; }
};

// The variable keeps nanoseconds and not the text, so String gives a normal form: after
// Set("1500us") it holds 1500000 and prints "1.5ms".
class durationValue : public bound<optset::Duration> {
 public:
  using bound::bound;
  // The result is stored before the status is returned. A refused text therefore leaves the
  // variable at 0, not at its former value.
  base::Status Set(std::string_view text) override {
    int64_t ns = 0;
    base::Status st = internal::parseDuration(text, ns);
    *p_ = optset::Duration(ns);
    return st;
  }
  std::string String() const override { return internal::formatDuration(p_->count()); }
  std::string Type() const override { return "duration"; }
};

// Bits must match the width of T. parseInt keeps v within Bits even when it reports an error, and
// that is what makes the cast to T exact.
template <typename T, int Bits>
class signedValue : public bound<T> {
 public:
  signedValue(T* target, T def, const char* typeName) : bound<T>(target, def), type_(typeName) {}
  // Base 0 accepts 0x and leading-zero octal forms. The variable is written on failure too: "200"
  // for an int8_t stores 127 and returns the range error, and "abc" stores 0.
  base::Status Set(std::string_view text) override {
    int64_t v = 0;
    base::Status st = parseInt(text, 0, Bits, v);
    *this->p_ = static_cast<T>(v);
    return st;
  }
  // The output is plain decimal whatever form was set, so "0x1f" reads back as "31". The getters
  // parse this text.
  std::string String() const override { return std::to_string(static_cast<int64_t>(*this->p_)); }
  std::string Type() const override { return type_; }

 private:
  // Only the pointer is kept, so the name must outlive the flag; the define forms below pass
  // string literals.
  const char* type_;
};

// The unsigned counterpart of signedValue, with the same demand that Bits match T. Text with a
// sign is a syntax error, so "-1" stores 0 and does not wrap to a large number.
template <typename T, int Bits>
class unsignedValue : public bound<T> {
 public:
  unsignedValue(T* target, T def, const char* typeName) : bound<T>(target, def), type_(typeName) {}
  // As with signed values, a failed parse still writes: "256" for a uint8_t stores 255 and returns
  // the range error.
  base::Status Set(std::string_view text) override {
    uint64_t v = 0;
    base::Status st = parseUint(text, 0, Bits, v);
    *this->p_ = static_cast<T>(v);
    return st;
  }
  std::string String() const override { return std::to_string(static_cast<uint64_t>(*this->p_)); }
  std::string Type() const override { return type_; }

 private:
  const char* type_;
};

// Bits goes to both the parser and the formatter and must match T. A float 0.1 widened to double
// is 0.10000000149011612, and formatting it as 64 bits would show all those digits.
template <typename T, int Bits>
class floatValue : public bound<T> {
 public:
  floatValue(T* target, T def, const char* typeName) : bound<T>(target, def), type_(typeName) {}
  // Parsing goes through a double for both widths, and the result is narrowed and stored whether
  // or not the status is an error.
  base::Status Set(std::string_view text) override {
    double v = 0;
    base::Status st = internal::parseFloat(text, Bits, v);
    *this->p_ = static_cast<T>(v);
    return st;
  }
  std::string String() const override {
    return internal::formatFloat(static_cast<double>(*this->p_), Bits);
  }
  std::string Type() const override { return type_; }

 private:
  const char* type_;
};

using int8Value = signedValue<int8_t, 8>;
using int32Value = signedValue<int32_t, 32>;
using int64Value = signedValue<int64_t, 64>;
using uint8Value = unsignedValue<uint8_t, 8>;
using uint16Value = unsignedValue<uint16_t, 16>;
using uint32Value = unsignedValue<uint32_t, 32>;
using uint64Value = unsignedValue<uint64_t, 64>;
using float32Value = floatValue<float, 32>;
using float64Value = floatValue<double, 64>;

class stringValue : public bound<std::string> {
 public:
  using bound::bound;
  // Any text is accepted, the empty one included. assign copies the characters, so the view need
  // not outlive the call.
  base::Status Set(std::string_view text) override {
    p_->assign(text);
    return base::OkStatus();
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "string"; }
};

// Joins items with commas and no spaces: {1, 2, 3} gives "[1,2,3]" and an empty list gives "[]".
// The slice getters take this text apart again, so a change of format here must be matched in
// trimBrackets and splitComma.
template <typename T>
std::string bracketList(const std::vector<T>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    // The choice is made at compile time because std::to_string has no overload for std::string; a
    // plain if would not compile.
    if constexpr (std::is_same_v<T, std::string>) {
      out += items[i];
    } else {
      out += std::to_string(items[i]);
    }
  }
  out += ']';
  return out;
}

// Returns at least one piece: "" gives one empty piece, and "a,,b" gives "a", "" and "b". The
// pieces are views into the caller's text and must not outlive it.
std::vector<std::string_view> splitComma(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t comma = text.find(',');
    // With no comma left, the count is npos and substr takes the whole rest, which becomes the
    // last piece.
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return parts;
}

// All or nothing: the first bad piece ends the parse and drops the numbers read before it. Pieces
// are read in base 10, so "010" is 10 and "0x10" is refused, unlike in the scalar integer flags.
// Spaces are not trimmed, and an empty text fails because splitComma yields one empty piece.
base::Result<std::vector<int32_t>> parseIntList(std::string_view text) {
  std::vector<int32_t> out;
  for (std::string_view piece : splitComma(text)) {
    int64_t v = 0;
    VORN_RETURN_IF_ERROR(parseInt(piece, 10, 32, v, "Atoi"));
    out.push_back(static_cast<int32_t>(v));
  }
  return out;
}

// The list rule: the first successful Set replaces the default, later ones append.
template <typename T>
void storeList(std::vector<T>& target, bool& changed, std::vector<T> items) {
  // With a default of {1, 2}, Set("3") leaves {3} and a later Set("4,5") leaves {3, 4, 5}. The
  // flag is needed because the vector alone cannot tell a default from values already set.
  if (!changed) {
    target = std::move(items);
  } else {
    target.insert(target.end(), std::make_move_iterator(items.begin()),
                  std::make_move_iterator(items.end()));
  }
  // Callers get here only after a successful parse, so a refused first text does not use up the
  // replacement of the default.
  changed = true;
}

class intSliceValue : public bound<std::vector<int32_t>> {
 public:
  using bound::bound;
  // Parsing into a separate list first means a bad item leaves both the variable and changed as
  // they were.
  base::Status Set(std::string_view text) override {
    VORN_ASSIGN_OR_RETURN(auto items, parseIntList(text));
    storeList(*p_, changed, std::move(items));
    return base::OkStatus();
  }
  std::string String() const override { return bracketList(*p_); }
  std::string Type() const override { return "intSlice"; }

 private:
  bool changed = false;
};

class stringSliceValue : public bound<std::vector<std::string>> {
 public:
  using bound::bound;
  // Items follow CSV rules here, while intSliceValue splits on bare commas. Only the first record
  // is read, and the variable is touched only after that read succeeds.
  base::Status Set(std::string_view text) override {
    // The first record of a comma-separated text; an empty one (or line breaks only) is "EOF".
    codecs::CSVReader reader(text, ',');
    VORN_ASSIGN_OR_RETURN(auto first, reader.Next());
    if (!first) return base::Error("EOF");
    storeList(*p_, changed, std::move(*first));
    return base::OkStatus();
  }
  std::string String() const override { return bracketList(*p_); }
  std::string Type() const override { return "stringSlice"; }

 private:
  bool changed = false;
};

class ipValue : public bound<IPAddr> {
 public:
  using bound::bound;
  // The text is trimmed first because ParseIP refuses surrounding spaces. The error quotes the
  // untrimmed text, so the user sees exactly what was passed. A refused address leaves the
  // variable unchanged.
  base::Status Set(std::string_view text) override {
    IPAddr ip = ParseIP(internal::trimSpace(text));
    if (ip.empty()) return base::Error("failed to parse IP: " + gofmt::Quote(text));
    *p_ = std::move(ip);
    return base::OkStatus();
  }
  std::string String() const override { return p_->String(); }
  std::string Type() const override { return "ip"; }
};

class ipMaskValue : public bound<NetMask> {
 public:
  using bound::bound;
  base::Status Set(std::string_view text) override {
    NetMask mask = ParseIPv4Mask(text);
    if (mask.empty()) return base::Error("failed to parse IP mask: " + gofmt::Quote(text));
    *p_ = std::move(mask);
    return base::OkStatus();
  }
  std::string String() const override { return p_->String(); }
  std::string Type() const override { return "ipMask"; }
};

class ipNetValue : public bound<IPNetwork> {
 public:
  using bound::bound;
  base::Status Set(std::string_view text) override {
    VORN_ASSIGN_OR_RETURN(*p_, ParseCIDR(internal::trimSpace(text)));
    return base::OkStatus();
  }
  std::string String() const override { return p_->String(); }
  std::string Type() const override { return "ipNet"; }
};

// Makes the value, defines the flag and returns the bound variable.
template <typename V, typename T, typename... Extra>
T* define(FlagSet& set, T* p, std::string_view name, std::string_view shorthand, T def,
          std::string_view usage, std::string_view noOptDefVal, Extra... extra) {
  // A null p makes the value own its variable. The constructor stores def, so the variable holds
  // its default before the flag is registered.
  auto value = std::make_shared<V>(p, std::move(def), extra...);
  // The pointer must be taken now, because value is moved into VarPF on the next line and is null
  // afterwards.
  T* target = value->target();
  FlagPtr flag = set.VarPF(std::move(value), name, shorthand, usage);
  // An empty noOptDefVal leaves the flag's own setting alone. The define forms in use pass a
  // non-empty one only for bool ("true") and count ("-1").
  if (!noOptDefVal.empty()) flag->NoOptDefVal = std::string(noOptDefVal);
  return target;
}

// Removes every leading and trailing bracket of either kind, not just one pair: "[1,2]" gives
// "1,2", and "[]" is used up by the first loop. The result is a view into s.
std::string_view trimBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

// Unlike the Set methods, a failed parse returns only the error and never the clamped number. The
// caller must pass a bits value that fits T, or the cast could cut the result.
template <typename T>
base::Result<T> convertSigned(std::string_view text, int base, int bits) {
  int64_t v = 0;
  VORN_RETURN_IF_ERROR(parseInt(text, base, bits, v));
  return static_cast<T>(v);
}

template <typename T>
base::Result<T> convertUnsigned(std::string_view text, int bits) {
  uint64_t v = 0;
  VORN_RETURN_IF_ERROR(parseUint(text, 0, bits, v));
  return static_cast<T>(v);
}

// bits has to be the width the flag's String was formatted with, so that the short text reads back
// as the same number.
template <typename T>
base::Result<T> convertFloat(std::string_view text, int bits) {
  double v = 0;
  VORN_RETURN_IF_ERROR(internal::parseFloat(text, bits, v));
  return static_cast<T>(v);
}

}  // namespace

// The common path of the getters: find the flag, compare its type name, then parse the text from
// String(). Going through text rather than the bound variable means that a Value class defined
// elsewhere works too, if it reports the expected type name and prints a form the converter can
// read.
template <typename T, typename Conv>
base::Result<T> FlagSet::getFlagType(std::string_view flagName, std::string_view wantType,
                                     Conv convert) const {
  FlagPtr flag = Lookup(flagName);
  if (!flag) return base::Error("flag accessed but not defined: " + std::string(flagName));
  // A flag without a value gets an empty type name. No getter asks for an empty one, so the check
  // below returns an error before the null Value is used.
  std::string haveType = flag->Value ? flag->Value->Type() : std::string();
  // The names must match exactly: GetInt32 refuses a flag defined with Int, although both store an
  // int32_t through the same class.
  if (haveType != wantType) {
    return base::Error("trying to get " + std::string(wantType) + " value of flag of type " +
                       haveType);
  }
  return convert(flag->Value->String());
}

// The four define forms of a type whose value class takes (variable, default[, type name]).
#define OPTSET_DEFINE_FORMS(Cap, T, ParamT, V, NoOpt, ...)                                       \
  void FlagSet::Cap##Var(T* p, std::string_view n, ParamT value, std::string_view u) {           \
    define<V, T>(*this, p, n, "", T(value), u, NoOpt __VA_OPT__(, ) __VA_ARGS__);                \
  }                                                                                              \
  void FlagSet::Cap##VarP(T* p, std::string_view n, std::string_view s, ParamT value,            \
                          std::string_view u) {                                                  \
    define<V, T>(*this, p, n, s, T(value), u, NoOpt __VA_OPT__(, ) __VA_ARGS__);                 \
  }                                                                                              \
  T* FlagSet::Cap(std::string_view n, ParamT value, std::string_view u) {                        \
    return define<V, T>(*this, nullptr, n, "", T(value), u, NoOpt __VA_OPT__(, ) __VA_ARGS__);   \
  }                                                                                              \
  T* FlagSet::Cap##P(std::string_view n, std::string_view s, ParamT value, std::string_view u) { \
    return define<V, T>(*this, nullptr, n, s, T(value), u, NoOpt __VA_OPT__(, ) __VA_ARGS__);    \
  }

// Each line below generates four methods, here BoolVar, BoolVarP, Bool and BoolP. Int and Int32
// share one value class, as do Uint and Uint32, and differ only in the type name. That name has to
// equal the one the matching getter asks for, or the getter will refuse the flag.
OPTSET_DEFINE_FORMS(Bool, bool, bool, boolValue, "true")
OPTSET_DEFINE_FORMS(Duration, optset::Duration, optset::Duration, durationValue, "")
OPTSET_DEFINE_FORMS(Float32, float, float, float32Value, "", "float32")
OPTSET_DEFINE_FORMS(Float64, double, double, float64Value, "", "float64")
OPTSET_DEFINE_FORMS(Int, int32_t, int32_t, int32Value, "", "int")
OPTSET_DEFINE_FORMS(Int8, int8_t, int8_t, int8Value, "", "int8")
OPTSET_DEFINE_FORMS(Int32, int32_t, int32_t, int32Value, "", "int32")
OPTSET_DEFINE_FORMS(Int64, int64_t, int64_t, int64Value, "", "int64")
OPTSET_DEFINE_FORMS(Uint, uint32_t, uint32_t, uint32Value, "", "uint")
OPTSET_DEFINE_FORMS(Uint8, uint8_t, uint8_t, uint8Value, "", "uint8")
OPTSET_DEFINE_FORMS(Uint16, uint16_t, uint16_t, uint16Value, "", "uint16")
OPTSET_DEFINE_FORMS(Uint32, uint32_t, uint32_t, uint32Value, "", "uint32")
OPTSET_DEFINE_FORMS(Uint64, uint64_t, uint64_t, uint64Value, "", "uint64")
OPTSET_DEFINE_FORMS(String, std::string, std::string_view, stringValue, "")
OPTSET_DEFINE_FORMS(IntSlice, std::vector<int32_t>, const std::vector<int32_t>&, intSliceValue, "")
OPTSET_DEFINE_FORMS(StringSlice, std::vector<std::string>, const std::vector<std::string>&,
                    stringSliceValue, "")
OPTSET_DEFINE_FORMS(IP, IPAddr, const IPAddr&, ipValue, "")
OPTSET_DEFINE_FORMS(IPMask, NetMask, const NetMask&, ipMaskValue, "")
OPTSET_DEFINE_FORMS(IPNet, IPNetwork, const IPNetwork&, ipNetValue, "")

#undef OPTSET_DEFINE_FORMS

// count takes no default: the variable starts at 0.
void FlagSet::CountVar(int32_t* p, std::string_view n, std::string_view u) {
  // The "-1" must be the number countValue::Set treats as a step; any other would replace the
  // count. Three bare occurrences take the variable through 1 and 2 to 3.
  define<countValue, int32_t>(*this, p, n, "", 0, u, "-1");
}
void FlagSet::CountVarP(int32_t* p, std::string_view n, std::string_view s, std::string_view u) {
  define<countValue, int32_t>(*this, p, n, s, 0, u, "-1");
}
// With nullptr the value owns the counter, and the returned pointer refers to that owned variable.
int32_t* FlagSet::Count(std::string_view n, std::string_view u) {
  return define<countValue, int32_t>(*this, nullptr, n, "", 0, u, "-1");
}
int32_t* FlagSet::CountP(std::string_view n, std::string_view s, std::string_view u) {
  return define<countValue, int32_t>(*this, nullptr, n, s, 0, u, "-1");
}

// --- Getters ---------------------------------------------------------------------------------

base::Result<bool> FlagSet::GetBool(std::string_view n) const {
  // Works because boolValue prints just "true" or "false", and parseBool is the same parser that
  // Set uses.
  return getFlagType<bool>(n, "bool", [](const std::string& s) -> base::Result<bool> {
    bool v = false;
    VORN_RETURN_IF_ERROR(internal::parseBool(s, v));
    return v;
  });
}

// Reads the decimal text of the count. A negative count can come back, since an explicit number
// such as -5 replaces the count as it is.
base::Result<int32_t> FlagSet::GetCount(std::string_view n) const {
  return getFlagType<int32_t>(
      n, "count", [](const std::string& s) { return convertSigned<int32_t>(s, 10, 32); });
}

// The type is written optset::Duration because FlagSet has a member function called Duration,
// which hides the type name inside its methods. The text form loses nothing, down to single
// nanoseconds and at both ends of the int64_t range.
base::Result<optset::Duration> FlagSet::GetDuration(std::string_view n) const {
  return getFlagType<optset::Duration>(n, "duration",
                                       [](const std::string& s) -> base::Result<optset::Duration> {
                                         int64_t ns = 0;
                                         VORN_RETURN_IF_ERROR(internal::parseDuration(s, ns));
                                         return optset::Duration(ns);
                                       });
}

// 32 is the width float32Value formats with, so both sides agree on the precision.
base::Result<float> FlagSet::GetFloat32(std::string_view n) const {
  return getFlagType<float>(n, "float32",
                            [](const std::string& s) { return convertFloat<float>(s, 32); });
}

base::Result<double> FlagSet::GetFloat64(std::string_view n) const {
  return getFlagType<double>(n, "float64",
                             [](const std::string& s) { return convertFloat<double>(s, 64); });
}

// Base 10 here and base 0 in the sized getters agree on the text of signedValue, which has no
// prefix or leading zero. They part only for another Value class: "010" would be 10 here and 8 in
// GetInt32.
base::Result<int32_t> FlagSet::GetInt(std::string_view n) const {
  return getFlagType<int32_t>(
      n, "int", [](const std::string& s) { return convertSigned<int32_t>(s, 10, 32); });
}

// The 8 makes the parser refuse anything outside -128 to 127 before the cast to int8_t.
base::Result<int8_t> FlagSet::GetInt8(std::string_view n) const {
  return getFlagType<int8_t>(n, "int8",
                             [](const std::string& s) { return convertSigned<int8_t>(s, 0, 8); });
}

base::Result<int32_t> FlagSet::GetInt32(std::string_view n) const {
  return getFlagType<int32_t>(
      n, "int32", [](const std::string& s) { return convertSigned<int32_t>(s, 0, 32); });
}

base::Result<int64_t> FlagSet::GetInt64(std::string_view n) const {
  return getFlagType<int64_t>(
      n, "int64", [](const std::string& s) { return convertSigned<int64_t>(s, 0, 64); });
}

// Accepts only flags of type "uint"; one defined with Uint32 has to be read with GetUint32.
base::Result<uint32_t> FlagSet::GetUint(std::string_view n) const {
  return getFlagType<uint32_t>(
      n, "uint", [](const std::string& s) { return convertUnsigned<uint32_t>(s, 32); });
}

base::Result<uint8_t> FlagSet::GetUint8(std::string_view n) const {
  return getFlagType<uint8_t>(n, "uint8",
                              [](const std::string& s) { return convertUnsigned<uint8_t>(s, 8); });
}

base::Result<uint16_t> FlagSet::GetUint16(std::string_view n) const {
  return getFlagType<uint16_t>(
      n, "uint16", [](const std::string& s) { return convertUnsigned<uint16_t>(s, 16); });
}

base::Result<uint32_t> FlagSet::GetUint32(std::string_view n) const {
  return getFlagType<uint32_t>(
      n, "uint32", [](const std::string& s) { return convertUnsigned<uint32_t>(s, 32); });
}

// Needs the unsigned parser, since values above INT64_MAX would be out of range for the signed
// one.
base::Result<uint64_t> FlagSet::GetUint64(std::string_view n) const {
  return getFlagType<uint64_t>(
      n, "uint64", [](const std::string& s) { return convertUnsigned<uint64_t>(s, 64); });
}

// The converter cannot fail, so an error here means an undefined flag or one of another type.
base::Result<std::string> FlagSet::GetString(std::string_view n) const {
  return getFlagType<std::string>(
      n, "string", [](const std::string& s) -> base::Result<std::string> { return s; });
}

base::Result<std::vector<int32_t>> FlagSet::GetIntSlice(std::string_view n) const {
  return getFlagType<std::vector<int32_t>>(
      n, "intSlice", [](const std::string& s) -> base::Result<std::vector<int32_t>> {
        std::string_view inner = trimBrackets(s);
        // An empty list prints as "[]" and trims to nothing. Without this return, parseIntList
        // would get one empty piece and report a syntax error.
        if (inner.empty()) return std::vector<int32_t>{};
        return parseIntList(inner);
      });
}

base::Result<std::vector<std::string>> FlagSet::GetStringSlice(std::string_view n) const {
  return getFlagType<std::vector<std::string>>(
      n, "stringSlice", [](const std::string& s) -> base::Result<std::vector<std::string>> {
        std::string_view inner = trimBrackets(s);
        std::vector<std::string> out;
        // splitComma would turn the empty text into one empty piece, so without this check an
        // empty list would come back holding one empty string.
        if (inner.empty()) return out;
        // The pieces are views into s, so each is copied into a string of its own before the list
        // is returned.
        for (std::string_view piece : splitComma(inner)) out.emplace_back(piece);
        return out;
      });
}

// An address that was never set prints as "<nil>", which ParseIP refuses, so reading such a flag
// gives an error and not an empty address.
base::Result<IPAddr> FlagSet::GetIP(std::string_view n) const {
  return getFlagType<IPAddr>(n, "ip", [](const std::string& s) -> base::Result<IPAddr> {
    IPAddr ip = ParseIP(s);
    if (ip.empty()) return base::Error("invalid string being converted to IP address: " + s);
    return ip;
  });
}

base::Result<NetMask> FlagSet::GetIPv4Mask(std::string_view n) const {
  return getFlagType<NetMask>(n, "ipMask", [](const std::string& s) -> base::Result<NetMask> {
    NetMask mask = ParseIPv4Mask(s);
    if (mask.empty()) return base::Error("unable to parse " + s + " as an IP mask");
    return mask;
  });
}

base::Result<IPNetwork> FlagSet::GetIPNet(std::string_view n) const {
  return getFlagType<IPNetwork>(n, "ipNet", [](const std::string& s) -> base::Result<IPNetwork> {
    auto net = ParseCIDR(internal::trimSpace(s));
    // The message from ParseCIDR is replaced by one that names the conversion. An unset network
    // prints as "<nil>" and ends up here.
    if (!net.ok()) return base::Error("invalid string being converted to IPNet: " + s);
    return net;
  });
}

}  // namespace vorn::optset

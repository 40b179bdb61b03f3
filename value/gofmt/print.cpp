// The printf family over dynamic values.
#include <cstring>
#include <vector>

#include "gofmt/gofmt.h"
#include "gofmt/internal.h"
#include "value/timeval.h"

namespace vorn::gofmt {

namespace {

using value::Kind;
using value::Value;

// Entry 16 is the x of the 0x prefix, so the table chosen for the digits also settles the case of
// the prefix: %#X of 255 gives 0XFF.
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";
// Containers nested deeper than this print as "..." instead of recursing.
constexpr int kMaxDepth = 100;

// The state of one directive. doPrintf clears it at each '%', and doPrint and doPrintln before
// each operand. For %v the '#' and '+' move to sharpV and plusV, so the primitive formatters do
// not take them for a prefix or a sign. wid is 0 whenever widPresent is false.
struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  bool plusV = false, sharpV = false;
  bool widPresent = false, precPresent = false;
  int wid = 0, prec = 0;
};

// The primitive formatting of one operand into the buffer, under flags.
class Fmt {
 public:
  explicit Fmt(std::string& buf) : buf_(buf) {}
  Flags f;

  // f.zero picks the fill, so a caller that wants blanks has to clear it first. The early return
  // also keeps a negative count from becoming a huge size_t.
  void writePadding(int n) {
    if (n <= 0) return;
    buf_.append(static_cast<size_t>(n), f.zero ? '0' : ' ');
  }

  // Pads to the width, counted in characters.
  void pad(std::string_view s) {
    if (!f.widPresent || f.wid == 0) {
      buf_.append(s);
      return;
    }
    // For héé in %5s this is 5 - 3 = 2, though the string has five bytes.
    const int width = f.wid - static_cast<int>(internal::runeCount(s));  // characters, not bytes
    if (!f.minus) {
      writePadding(width);
      buf_.append(s);
    } else {
      buf_.append(s);
      writePadding(width);
    }
  }

  // Puts the zero flag back afterwards, because one directive may format many elements of a
  // container and each reads the same flags.
  void padNoZero(std::string_view s) {
    const bool z = f.zero;
    f.zero = false;
    pad(s);
    f.zero = z;
  }

  void fmtBoolean(bool v) { pad(v ? "true" : "false"); }

  // u holds the bits of the operand, and isSigned says whether to read them as two's complement.
  // Digits, zeros, prefix and sign are written from right to left, and the result is then padded
  // with blanks. For -12 under %06d the precision becomes 6 - 1 = 5, so the buffer grows from 12
  // to 00012 to -00012.
  void fmtInteger(uint64_t u, int base, bool isSigned, char verb, std::string_view digits) {
    const bool negative = isSigned && static_cast<int64_t>(u) < 0;
    // Unsigned negation has no overflow. The smallest int64 maps to its own bits, which read as
    // unsigned are 9223372036854775808, the magnitude wanted.
    if (negative) u = 0 - u;
    int prec = 0;
    if (f.precPresent) {
      prec = f.prec;
      // Precision 0 and value 0 print nothing but the padding.
      if (prec == 0 && u == 0) {
        // The padding has to be blanks even under the 0 flag, as zeros would look like a printed
        // value.
        const bool z = f.zero;
        f.zero = false;
        writePadding(f.wid);
        f.zero = z;
        return;
      }
    } else if (f.zero && !f.minus && f.widPresent) {
      // Zero padding to the width counts as precision, keeping room for the sign.
      prec = f.wid;
      if (negative || f.plus || f.space) --prec;
    }
    // Right to left into a buffer with room for 64 binary digits, the
    // zeros of the precision, a prefix and a sign.
    char small[96];
    std::string large;
    char* buf = small;
    size_t n = sizeof small;
    // A precision above 64 could outgrow small, so the digits go into a string with eight spare
    // places for prefix and sign. buf then points into large, which must not be resized after
    // this.
    if (prec > 64) {
      large.resize(static_cast<size_t>(prec) + 8);
      buf = large.data();
      n = large.size();
    }
    size_t i = n;
    // Each loop stops while one digit is still in u.
    switch (base) {
      case 10:
        while (u >= 10) {
          buf[--i] = static_cast<char>('0' + u % 10);
          u /= 10;
        }
        break;
      case 16:
        while (u >= 16) {
          buf[--i] = digits[u & 0xF];
          u >>= 4;
        }
        break;
      case 8:
        while (u >= 8) {
          buf[--i] = static_cast<char>('0' + (u & 7));
          u >>= 3;
        }
        break;
      case 2:
        while (u >= 2) {
          buf[--i] = static_cast<char>('0' + (u & 1));
          u >>= 1;
        }
        break;
    }
    // u is below the base here, so this writes the leading digit, or the single 0 of a zero value.
    buf[--i] = digits[u];
    while (prec > 0 && static_cast<int>(n - i) < prec) buf[--i] = '0';
    if (f.sharp) {
      switch (base) {
        case 2:
          buf[--i] = 'b';
          buf[--i] = '0';
          break;
        case 8:
          // An octal number that starts with 0 after the precision needs no second one: %#.3o of 8
          // is 010.
          if (buf[i] != '0') buf[--i] = '0';
          break;
        case 16:
          buf[--i] = digits[16];
          buf[--i] = '0';
          break;
      }
    }
    // %O has its 0o prefix without needing the '#' flag: 8 gives 0o10.
    if (verb == 'O') {
      buf[--i] = 'o';
      buf[--i] = '0';
    }
    // The sign goes in last since the buffer fills leftwards. A minus wins over the plus flag, and
    // plus over blank.
    if (negative) {
      buf[--i] = '-';
    } else if (f.plus) {
      buf[--i] = '+';
    } else if (f.space) {
      buf[--i] = ' ';
    }
    // Wanted zeros are already in the buffer as precision. Zero fill here would put zeros before
    // the sign.
    padNoZero(std::string_view(buf + i, n - i));
  }

  // Borrows the sharp flag to ask fmtInteger for the 0x prefix, then restores it for the rest of
  // the directive.
  void fmt0x64(uint64_t v, bool leading0x) {
    const bool sharp = f.sharp;
    f.sharp = leading0x;
    fmtInteger(v, 16, false, 'v', kLowerDigits);
    f.sharp = sharp;
  }

  // Writes at least four digits, or more if the precision asks for them: 65 is U+0041, and
  // U+000041 under %.6U. The digits are collected lowest first, so the zeros are added at the end
  // and the whole is appended in reverse.
  void fmtUnicode(uint64_t u) {
    int prec = 4;
    if (f.precPresent && f.prec > 4) prec = f.prec;
    std::string hex;
    uint64_t x = u;
    do {
      hex.push_back(kUpperDigits[x & 0xF]);
      x >>= 4;
    } while (x > 0);
    while (static_cast<int>(hex.size()) < prec) hex.push_back('0');
    std::string s = "U+";
    s.append(hex.rbegin(), hex.rend());
    // The range test comes before the cast, which would otherwise cut a 64-bit value down to some
    // unrelated rune.
    if (f.sharp && u <= internal::kMaxRune && IsPrint(static_cast<char32_t>(u))) {
      s += " '";
      internal::appendRune(s, static_cast<char32_t>(u));
      s += "'";
    }
    padNoZero(s);
  }

  void fmtC(uint64_t c) {
    // Compared in 64 bits before narrowing: 0x100000041 would otherwise turn into 0x41 and print
    // as A. Negative operands arrive as very large numbers and become kRuneError as well.
    char32_t r = c > internal::kMaxRune ? internal::kRuneError : static_cast<char32_t>(c);
    std::string s;
    internal::appendRune(s, r);
    pad(s);
  }

  void fmtQc(uint64_t c) {
    char32_t r = c > internal::kMaxRune ? internal::kRuneError : static_cast<char32_t>(c);
    pad(f.plus ? QuoteRuneToASCII(r) : QuoteRune(r));
  }

  // Precision counts runes, so a character is not split: %.2s of héllo takes one byte and then
  // two, and returns hé. An invalid byte counts as one rune of size 1. The result is a view into s
  // and lives no longer than s does.
  std::string_view truncate(std::string_view s) const {
    if (f.precPresent) {
      size_t i = 0;
      for (int n = 0; i < s.size() && n < f.prec; ++n) {
        size_t size = 1;
        internal::decodeRune(s, i, &size);
        i += size;
      }
      return s.substr(0, i);
    }
    return s;
  }

  void fmtS(std::string_view s) { pad(truncate(s)); }

  void fmtQ(std::string_view s) {
    // Cuts before quoting, so quotes and escapes do not count towards the precision: %.3q of
    // abcdef gives "abc".
    s = truncate(s);
    if (f.sharp && CanBackquote(s)) {
      std::string b = "`";
      b.append(s);
      b.push_back('`');
      pad(b);
      return;
    }
    pad(f.plus ? QuoteToASCII(s) : Quote(s));
  }

  // Hex of the bytes of s, optionally spaced and with 0x prefixes.
  void fmtSx(std::string_view s, std::string_view digits) {
    // Precision counts bytes here, not runes, since each byte prints by itself.
    size_t length = s.size();
    if (f.precPresent && f.prec >= 0 && static_cast<size_t>(f.prec) < length) {
      length = static_cast<size_t>(f.prec);
    }
    // The digits go straight to the buffer without pad, so the printed width is worked out first.
    // For hi under %# x it is 2 * 2 = 4 digits, doubled to 8 for a prefix on each byte, plus one
    // blank: 9, as in 0x68 0x69.
    int width = static_cast<int>(2 * length);
    if (width > 0) {
      if (f.space) {
        if (f.sharp) width *= 2;
        width += static_cast<int>(length) - 1;
      } else if (f.sharp) {
        width += 2;
      }
    } else {
      // Nothing to print means no prefix either, just the padding.
      if (f.widPresent) writePadding(f.wid);
      return;
    }
    if (f.widPresent && f.wid > width && !f.minus) writePadding(f.wid - width);
    if (f.sharp) {
      buf_.push_back('0');
      buf_.push_back(digits[16]);
    }
    for (size_t i = 0; i < length; ++i) {
      if (f.space && i > 0) {
        buf_.push_back(' ');
        if (f.sharp) {
          buf_.push_back('0');
          buf_.push_back(digits[16]);
        }
      }
      const auto c = static_cast<unsigned char>(s[i]);
      buf_.push_back(digits[c >> 4]);
      buf_.push_back(digits[c & 0xF]);
    }
    if (f.widPresent && f.wid > width && f.minus) writePadding(f.wid - width);
  }

  // prec is the default of the verb and gives way to a precision in the format. The steps below
  // rely on num starting with a sign, so that the number itself begins at num[1].
  void fmtFloat(double v, int size, char verb, int prec) {
    if (f.precPresent) prec = f.prec;
    // 2.5 becomes +2.5. A result with its own sign, such as -2.5, becomes +-2.5 and loses the
    // extra plus below.
    std::string num = "+" + FormatFloat(v, verb, prec, size);
    if (num[1] == '-' || num[1] == '+') {
      num.erase(0, 1);
    }
    if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
    // Infinities and NaN are not padded with zeros.
    if (num[1] == 'I' || num[1] == 'N') {
      // NaN loses the added plus unless a sign was asked for, while +Inf keeps its own.
      if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
      padNoZero(num);
      return;
    }
    // '#' keeps the decimal point, and for %g the trailing zeros.
    if (f.sharp && verb != 'b') {
      // Counts the significant digits still owed. %#.3g of 1 starts at 3, the 1 takes one, and two
      // zeros are added after the new point: 1.00.
      int digits = 0;
      if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
        digits = prec;
        if (digits == -1) digits = 6;
      }
      // The exponent is cut off here and put back after the zeros, so they land in the mantissa:
      // %#.3g of 1e10 gives 1.00e+10.
      std::string tail;
      bool hasPoint = false, sawNonzero = false;
      for (size_t i = 1; i < num.size(); ++i) {
        const char c = num[i];
        if (c == '.') {
          hasPoint = true;
        } else if (c == 'p' || c == 'P') {
          tail = num.substr(i);
          num.resize(i);
          // For the hex forms 'e' is a digit, which is why the next test leaves them out; their
          // exponent starts at 'p'.
          break;
        } else if ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X') {
          tail = num.substr(i);
          num.resize(i);
          break;
        } else {
          // Leading zeros, as in 0.05, are not significant and take nothing from the count.
          if (c != '0') sawNonzero = true;
          if (sawNonzero) --digits;
        }
      }
      if (!hasPoint) {
        // The digit of a plain 0 was not counted above, so it is taken off here: %#.3g of 0 gives
        // 0.00.
        if (num.size() == 2 && num[1] == '0') --digits;
        num.push_back('.');
      }
      while (digits > 0) {
        num.push_back('0');
        --digits;
      }
      num += tail;
    }
    // A '+' in front that no flag asked for is the helper added above, and the last line drops it.
    // A minus, or the blank of the space flag, stays.
    if (f.plus || num[0] != '+') {
      // With zero padding the sign goes before the zeros.
      if (f.zero && !f.minus && f.widPresent && f.wid > static_cast<int>(num.size())) {
        // -3.142 under %08.3f is six characters wide: the minus goes out first, then two zeros,
        // then 3.142.
        buf_.push_back(num[0]);
        writePadding(f.wid - static_cast<int>(num.size()));
        buf_.append(num, 1);
        return;
      }
      pad(num);
      return;
    }
    pad(std::string_view(num).substr(1));
  }

  // Borrowed, and the same string that Printer writes to, so text from both appears in the order
  // of the calls.
  std::string& buf_;
};

// Tells whether a method can be called without arguments and gives a string first, which
// handleMethods relies on before it calls one and reads the result. A null m, from a failed
// lookup, gives false.
bool stringMethod(const value::Method* m) {
  return m && m->params.empty() && !m->variadic && !m->results.empty() &&
         m->results[0]->kind() == Kind::String;
}

// Serves one print call. The doPrint methods hand operands to printArg, which settles absent
// values, %T and %p; printValue then tries methods and guards against cycles, and printContainer
// formats by kind, going back to printValue for elements. Primitive values end in fmt_, whose
// flags stay the same for all elements of an operand.
class Printer {
 public:
  explicit Printer(std::string& buf) : buf_(buf), fmt_(buf) {}

  void doPrintf(std::string_view format, std::span<const Value> a);
  void doPrint(std::span<const Value> a);
  void doPrintln(std::span<const Value> a);

 private:
  void printArg(const Value& arg, char32_t verb);
  void printValue(const Value& v, char32_t verb, int depth, bool exported);
  void printContainer(const Value& v, char32_t verb, int depth, bool exported);
  bool handleMethods(const Value& v, char32_t verb);
  void badVerb(char32_t verb, const Value& v);
  void fmtInteger(uint64_t v, bool isSigned, char32_t verb);
  void fmtFloat(double v, int size, char32_t verb);
  void fmtString(std::string_view s, char32_t verb);
  void fmtBytes(const Value& list, char32_t verb, const std::string& typeName);
  void fmtPointer(const Value& v, char32_t verb);
  void fmtTime(const Value& v);
  void writeRune(char32_t r) { internal::appendRune(buf_, r); }

  bool argNumber(int& argNum, std::string_view format, size_t& i, int numArgs);
  bool intFromArg(std::span<const Value> a, int& argNum, int* num);

  std::string& buf_;
  Fmt fmt_;
  // True while badVerb prints its operand, and keeps handleMethods from calling any method there.
  bool erroring_ = false;
  // Set once the format tries an index, good or bad, and then unused operands are not reported.
  bool reordered_ = false;
  // Belongs to the current directive: reset at each '%' and cleared by a bad index or a misplaced
  // one.
  bool goodArgNum_ = true;
  // The containers being printed, outermost first: one met again inside
  // itself prints as "..." (a list that holds itself would never end).
  std::vector<const void*> open_;
};

// ---- Operands --------------------------------------------------------------------------------

void Printer::badVerb(char32_t verb, const Value& v) {
  // With methods off, the report shows the value itself and not the text of its String method.
  erroring_ = true;
  buf_ += "%!";
  writeRune(verb);
  buf_.push_back('(');
  if (v.present()) {
    buf_ += v.typeName();
    buf_.push_back('=');
    // Each kind accepts 'v', so this does not lead back into badVerb. Width still applies: %6d of
    // hi gives %!d(string=    hi).
    printValue(v, 'v', 0, true);
  } else {
    buf_ += "<nil>";
  }
  buf_.push_back(')');
  erroring_ = false;
}

void Printer::fmtInteger(uint64_t v, bool isSigned, char32_t verb) {
  switch (verb) {
    case 'v':
      // Go syntax shows unsigned values in hex and signed ones in decimal: 7u gives 0x7 and -7
      // stays -7.
      if (fmt_.f.sharpV && !isSigned) {
        fmt_.fmt0x64(v, true);
      } else {
        fmt_.fmtInteger(v, 10, isSigned, 'v', kLowerDigits);
      }
      break;
    case 'd':
      fmt_.fmtInteger(v, 10, isSigned, 'd', kLowerDigits);
      break;
    case 'b':
      fmt_.fmtInteger(v, 2, isSigned, 'b', kLowerDigits);
      break;
    case 'o':
    case 'O':
      fmt_.fmtInteger(v, 8, isSigned, static_cast<char>(verb), kLowerDigits);
      break;
    case 'x':
      fmt_.fmtInteger(v, 16, isSigned, 'x', kLowerDigits);
      break;
    case 'X':
      fmt_.fmtInteger(v, 16, isSigned, 'X', kUpperDigits);
      break;
    case 'c':
      fmt_.fmtC(v);
      break;
    case 'q':
      fmt_.fmtQc(v);
      break;
    case 'U':
      fmt_.fmtUnicode(v);
      break;
    // Not reached through the callers: printContainer checks isIntegerVerb first, and fmtPointer
    // passes just b, o, d, x and X.
    default:
      break;
  }
}

void Printer::fmtFloat(double v, int size, char32_t verb) {
  switch (verb) {
    case 'v':
      // -1 asks for the shortest digits that identify the value; a precision in the format
      // replaces it.
      fmt_.fmtFloat(v, size, 'g', -1);
      break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      fmt_.fmtFloat(v, size, static_cast<char>(verb), -1);
      break;
    case 'f':
    case 'e':
    case 'E':
      // These forms default to six decimals, so %f of 3.14159 gives 3.141590.
      fmt_.fmtFloat(v, size, static_cast<char>(verb), 6);
      break;
    case 'F':
      fmt_.fmtFloat(v, size, 'f', 6);
      break;
    default:
      break;
  }
}

void Printer::fmtString(std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (fmt_.f.sharpV) {
        // doPrintf has moved '#' to sharpV by now, so fmtQ uses double quotes here and keeps
        // backquotes for %#q.
        fmt_.fmtQ(s);
      } else {
        fmt_.fmtS(s);
      }
      break;
    case 's':
      fmt_.fmtS(s);
      break;
    case 'x':
      fmt_.fmtSx(s, kLowerDigits);
      break;
    case 'X':
      fmt_.fmtSx(s, kUpperDigits);
      break;
    case 'q':
      fmt_.fmtQ(s);
      break;
    default:
      break;
  }
}

// Must name the same verbs as the switch in Printer::fmtInteger. A verb listed here but unhandled
// there would print nothing, and one missing here is reported as a bad verb.
bool isIntegerVerb(char32_t verb) {
  switch (verb) {
    case 'v':
    case 'd':
    case 'b':
    case 'o':
    case 'O':
    case 'x':
    case 'X':
    case 'c':
    case 'q':
    case 'U':
      return true;
    default:
      return false;
  }
}
// Has to match the switch in Printer::fmtFloat in the same way.
bool isFloatVerb(char32_t verb) {
  switch (verb) {
    case 'v':
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
    case 'f':
    case 'F':
    case 'e':
    case 'E':
      return true;
    default:
      return false;
  }
}
// Also decides in handleMethods which verbs may call Error and String, so a verb added here
// changes how values with methods print.
bool isStringVerb(char32_t verb) {
  return verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q';
}

void Printer::fmtBytes(const Value& list, char32_t verb, const std::string& typeName) {
  const std::vector<Value>* items = list.items();
  // Joins the elements into one string, so that width, precision and quoting treat them as a
  // single text and not element by element. A null list leaves it empty.
  std::string bytes;
  if (items) {
    bytes.reserve(items->size());
    for (const Value& b : *items) bytes.push_back(static_cast<char>(b.unbox().uintValue()));
  }
  switch (verb) {
    case 'v':
    case 'd':
      if (fmt_.f.sharpV) {
        buf_ += typeName;
        if (!items) {
          buf_ += "(nil)";
          return;
        }
        buf_.push_back('{');
        for (size_t i = 0; i < bytes.size(); ++i) {
          if (i > 0) buf_ += ", ";
          fmt_.fmt0x64(static_cast<unsigned char>(bytes[i]), true);
        }
        buf_.push_back('}');
      } else {
        buf_.push_back('[');
        for (size_t i = 0; i < bytes.size(); ++i) {
          if (i > 0) buf_.push_back(' ');
          fmt_.fmtInteger(static_cast<unsigned char>(bytes[i]), 10, false, static_cast<char>(verb),
                          kLowerDigits);
        }
        buf_.push_back(']');
      }
      break;
    case 's':
      fmt_.fmtS(bytes);
      break;
    case 'x':
      fmt_.fmtSx(bytes, kLowerDigits);
      break;
    case 'X':
      fmt_.fmtSx(bytes, kUpperDigits);
      break;
    case 'q':
      fmt_.fmtQ(bytes);
      break;
    default:
      break;
  }
}

uint64_t addressOf(const Value& v) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v.identity()));
}

void Printer::fmtPointer(const Value& v, char32_t verb) {
  switch (v.kind()) {
    case Kind::Reference:
    case Kind::Map:
    case Kind::List:
    case Kind::Func:
    case Kind::Queue:
      break;
    default:
      badVerb(verb, v);
      return;
  }
  // Null counts as address 0, which prints as <nil> under %v, as nil in Go syntax and as 0x0 under
  // %p.
  const uint64_t u = v.isNull() ? 0 : addressOf(v);
  switch (verb) {
    case 'v':
      if (fmt_.f.sharpV) {
        buf_.push_back('(');
        buf_ += v.typeName();
        buf_ += ")(";
        if (u == 0) {
          buf_ += "nil";
        } else {
          fmt_.fmt0x64(u, true);
        }
        buf_.push_back(')');
      } else if (u == 0) {
        fmt_.padNoZero("<nil>");
      } else {
        fmt_.fmt0x64(u, !fmt_.f.sharp);
      }
      break;
    case 'p':
      // The '#' flag works the other way round for addresses: %p writes the 0x and %#p leaves it
      // out.
      fmt_.fmt0x64(u, !fmt_.f.sharp);
      break;
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X':
      fmtInteger(u, false, verb);
      break;
    default:
      badVerb(verb, v);
  }
}

// Go syntax of a time value: time.Date(2009, time.November, 10, 23, 0, 0, 0, time.UTC).
void Printer::fmtTime(const Value& v) {
  const gotime::Time t = value::timeOf(v);
  const gotime::CivilDate d = t.Date();
  const gotime::Clock c = t.ClockTime();
  buf_ += "time.Date(" + std::to_string(d.year) + ", time." + gotime::MonthName(d.month) + ", " +
          std::to_string(d.day) + ", " + std::to_string(c.hour) + ", " + std::to_string(c.minute) +
          ", " + std::to_string(c.second) + ", " + std::to_string(t.Nanosecond()) + ", ";
  const gotime::Location* loc = t.Location();
  // Locations are compared by address, so a fixed zone takes the last branch whatever its name,
  // giving time.Location("CET") for one named CET.
  if (loc == gotime::UTC()) {
    buf_ += "time.UTC";
  } else if (loc == gotime::Local()) {
    buf_ += "time.Local";
  } else {
    buf_ += "time.Location(" + Quote(loc->String()) + ")";
  }
  buf_.push_back(')');
}

// Values with an Error or String method print through it.
bool Printer::handleMethods(const Value& v, char32_t verb) {
  // Returning true means the text is written and the caller must stop. False leaves the value to
  // be printed by its kind.
  if (erroring_) return false;
  // Most operands are of types without methods; skip the lookups for them.
  if (const value::Type* t = v.type();
      !v.isBox() && t != nullptr && t->methods().empty() &&
      (t->kind() != Kind::Reference || t->elem() == nullptr || t->elem()->methods().empty())) {
    // Boxes are not skipped, and a reference is skipped just when the type it refers to has no
    // methods either.
    return false;
  }
  if (fmt_.f.sharpV) {
    if (value::isTime(v) && v.kind() != Kind::Reference) {
      fmtTime(v);
      return true;
    }
    if (const value::Method* m = v.method("GoString"); stringMethod(m)) {
      auto r = v.callMethod(*m, {});
      // A GoString call that fails writes nothing, and the value falls back to its plain Go
      // syntax.
      if (r.ok()) {
        buf_.append(r->unbox().str());
        return true;
      }
    }
    // String is not used for Go syntax: a Named of 3 gives test.Named{N:3}, not N(3).
    return false;
  }
  if (!isStringVerb(verb)) return false;
  // The order matters for a value with both methods: Error is tried first, and the first usable
  // one ends the loop.
  for (const char* name : {"Error", "String"}) {
    const value::Method* m = v.method(name);
    if (!stringMethod(m)) continue;
    // A method on a null reference would fail; print the reference as nil.
    if (v.kind() == Kind::Reference && v.isNull()) {
      buf_ += "<nil>";
      return true;
    }
    auto r = v.callMethod(*m, {});
    // A failed call becomes part of the output, as in %!v(PANIC=String method: boom), and the rest
    // of the format still prints.
    if (!r.ok()) {
      buf_ += "%!";
      writeRune(verb);
      buf_ += "(PANIC=";
      buf_ += name;
      buf_ += " method: ";
      buf_ += r.error().message();
      buf_.push_back(')');
      return true;
    }
    // The text is formatted like a string operand, so width, precision, %q and %x apply to it: %q
    // of a Named gives "N(3)" with the quotes.
    fmtString(r->unbox().str(), verb);
    return true;
  }
  return false;
}

void Printer::printArg(const Value& argIn, char32_t verb) {
  // Looks through a box, so an operand in an interface prints like the bare value, and an empty
  // one like an absent value.
  const Value arg = argIn.unbox();
  if (arg.absent()) {
    if (verb == 'T' || verb == 'v') {
      fmt_.padNoZero("<nil>");
    } else {
      badVerb(verb, arg);
    }
    return;
  }
  // %T and %p are settled before printValue, so methods of the operand have no say in them. fmtS
  // lets width apply to the type name.
  if (verb == 'T') {
    fmt_.fmtS(arg.typeName());
    return;
  }
  if (verb == 'p') {
    fmtPointer(arg, 'p');
    return;
  }
  printValue(arg, verb, 0, true);
}

void Printer::printValue(const Value& vIn, char32_t verb, int depth, bool exported) {
  const Value& v = vIn;
  // The operand itself was checked by printArg; elements and fields are
  // checked here, unless they are hidden fields.
  if (v.present() && exported && handleMethods(v, verb)) return;
  // Depths 0 to 100 print in full and 101 gives "...". This stops nesting that is deep without
  // being a cycle.
  if (depth > kMaxDepth) {
    buf_ += "...";
    return;
  }
  const Kind kind = v.kind();
  // Just the kinds that hold other values inline are tracked. References need no entry, as below
  // the top they print as addresses and are not followed.
  if ((kind == Kind::List || kind == Kind::Array || kind == Kind::Map || kind == Kind::Record) &&
      v.identity() != nullptr) {
    for (const void* p : open_) {
      if (p == v.identity()) {
        buf_ += "...";
        return;
      }
    }
    // For a list [1, itself] the list goes on open_, the 1 prints, and then the element is found
    // on open_ and gives "...".
    open_.push_back(v.identity());
    printContainer(v, verb, depth, exported);
    // Taken off again so that the same container met later beside this one prints in full. open_
    // holds just the path from the operand to the current value.
    open_.pop_back();
    return;
  }
  printContainer(v, verb, depth, exported);
}

// Checks the verb per kind. Scalars go to the formatters, or to badVerb when the verb does not
// fit; containers write their brackets and pass verb and flags on to each element. So a bad verb
// is reported at each element: %d of a string list gives [%!d(string=a)].
void Printer::printContainer(const Value& v, char32_t verb, int depth, bool exported) {
  const Kind kind = v.kind();
  switch (kind) {
    case Kind::Invalid:
      if (verb == 'v') {
        buf_ += "<nil>";
      } else {
        badVerb(verb, v);
      }
      return;
    case Kind::Bool:
      if (verb == 't' || verb == 'v') {
        fmt_.fmtBoolean(v.boolValue());
      } else {
        badVerb(verb, v);
      }
      return;
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
      if (isIntegerVerb(verb)) {
        // The cast keeps the two's complement bits, and the true beside it tells the formatter to
        // read the sign back.
        fmtInteger(static_cast<uint64_t>(v.intValue()), true, verb);
      } else {
        badVerb(verb, v);
      }
      return;
    case Kind::Uint:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Uintptr:
      if (isIntegerVerb(verb)) {
        fmtInteger(v.uintValue(), false, verb);
      } else {
        badVerb(verb, v);
      }
      return;
    case Kind::Float32:
    case Kind::Float64:
      if (isFloatVerb(verb)) {
        // The size matters for shortest digits: a float32 0.1 prints as 0.1, while treated as a
        // double it would show the digits of its inexact value.
        fmtFloat(v.floatValue(), kind == Kind::Float32 ? 32 : 64, verb);
      } else {
        badVerb(verb, v);
      }
      return;
    case Kind::String:
      if (isStringVerb(verb)) {
        fmtString(v.str(), verb);
      } else {
        badVerb(verb, v);
      }
      return;
    case Kind::Map: {
      if (fmt_.f.sharpV) {
        buf_ += v.typeName();
        if (v.isNull()) {
          buf_ += "(nil)";
          return;
        }
        buf_.push_back('{');
      } else {
        buf_ += "map[";
      }
      // A null map gives no entries to print, so %v shows map[], the same as for an empty one.
      if (const value::MapEntries* entries = v.entries()) {
        bool first = true;
        for (const auto& [key, stored] : *entries) {
          if (!first) buf_ += fmt_.f.sharpV ? ", " : " ";
          first = false;
          printValue(key, verb, depth + 1, exported);
          buf_.push_back(':');
          printValue(v.asElement(stored), verb, depth + 1, exported);
        }
      }
      buf_.push_back(fmt_.f.sharpV ? '}' : ']');
      return;
    }
    case Kind::Record: {
      if (fmt_.f.sharpV) buf_ += v.typeName();
      buf_.push_back('{');
      if (v.object() != nullptr) {
        const auto& fields = v.type()->fields();
        for (size_t i = 0; i < fields.size(); ++i) {
          if (i > 0) buf_ += fmt_.f.sharpV ? ", " : " ";
          const value::Field& field = fields[i];
          // Names appear under %+v and %#v, but a field with an empty name prints just its value.
          if ((fmt_.f.plusV || fmt_.f.sharpV) && !field.name.empty()) {
            buf_ += field.name;
            buf_.push_back(':');
          }
          // A field without a getter reads as absent.
          Value fv = field.get ? field.get(v.object()) : Value();
          // An empty box field still says its type in Go syntax.
          if (fv.absent() && field.type && field.type->kind() == Kind::Box) {
            if (fmt_.f.sharpV) {
              buf_ += field.type->displayName() + "(nil)";
            } else {
              fmt_.padNoZero("<nil>");  // an empty box inside a value is <nil> for every verb
            }
            continue;
          }
          // Once a field is hidden, exported stays false for everything below it, so no methods
          // are called anywhere inside.
          printValue(fv.unbox(), verb, depth + 1, exported && field.visible());
        }
      }
      buf_.push_back('}');
      return;
    }
    case Kind::Box: {
      if (v.boxEmpty()) {
        if (fmt_.f.sharpV) {
          buf_ += v.typeName() + "(nil)";
        } else {
          fmt_.padNoZero("<nil>");  // an empty box inside a value is <nil> for every verb
        }
        return;
      }
      // Unwrapping uses up a level of depth, so a boxed value counts twice towards kMaxDepth.
      printValue(v.unbox(), verb, depth + 1, exported);
      return;
    }
    case Kind::Array:
    case Kind::List: {
      const value::Type* elem = v.type()->elem();
      // Bytes are text for these four verbs. Under %v and %d they stay numbers and take the
      // element path below: hi gives [104 105].
      if (elem && elem->kind() == Kind::Uint8 &&
          (verb == 's' || verb == 'q' || verb == 'x' || verb == 'X')) {
        fmtBytes(v, verb, v.typeName());
        return;
      }
      const std::vector<Value>* items = v.items();
      if (fmt_.f.sharpV) {
        buf_ += v.typeName();
        // An array has no null form, so this is for lists. Under %v a null list prints as [].
        if (kind == Kind::List && v.isNull()) {
          buf_ += "(nil)";
          return;
        }
        buf_.push_back('{');
        for (size_t i = 0; items && i < items->size(); ++i) {
          if (i > 0) buf_ += ", ";
          printValue(v.index(i), verb, depth + 1, exported);
        }
        buf_.push_back('}');
      } else {
        buf_.push_back('[');
        for (size_t i = 0; items && i < items->size(); ++i) {
          if (i > 0) buf_.push_back(' ');
          printValue(v.index(i), verb, depth + 1, exported);
        }
        buf_.push_back(']');
      }
      return;
    }
    case Kind::Reference: {
      // At the top, a reference to a record or container prints what it
      // refers to behind "&"; deeper down it is an address.
      if (depth == 0 && !v.isNull()) {
        const value::Type* elem = v.type()->elem();
        const Kind ek = elem ? elem->kind() : Kind::Invalid;
        if (ek == Kind::Record || ek == Kind::List || ek == Kind::Array || ek == Kind::Map) {
          buf_.push_back('&');
          printValue(v.deref(), verb, depth + 1, exported);
          return;
        }
      }
      fmtPointer(v, verb);
      return;
    }
    case Kind::Queue:
    case Kind::Func:
      fmtPointer(v, verb);
      return;
    case Kind::Complex64:
    case Kind::Complex128:
      // The value model keeps no reading of complex numbers.
      buf_ += "%!";
      writeRune(verb);
      buf_ += "(" + v.typeName() + ")";
      return;
  }
}

// ---- The printf loop -------------------------------------------------------------------------

bool tooLarge(int x) { return x > 1000000 || x < -1000000; }

// Digits of s[start, end); isnum is false when there are none.
bool parseNum(std::string_view s, size_t& i, size_t end, int* num) {
  *num = 0;
  // Nothing left to read also counts as no number.
  if (i >= end) return false;
  bool isnum = false;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before the multiplication, so the value gets no higher than 1000000 * 10 + 9 and
    // cannot overflow an int.
    if (tooLarge(*num)) {
      *num = 0;
      // Skips the rest of the range. For a width or precision this leaves no verb, so the
      // directive ends as NOVERB; inside brackets the index is bad.
      i = end;
      return false;
    }
    *num = *num * 10 + (s[i] - '0');
    isnum = true;
  }
  return isnum;
}

// "[n]" at s[i]: sets argNum to n-1. Returns whether an index was written.
bool Printer::argNumber(int& argNum, std::string_view format, size_t& i, int numArgs) {
  if (i >= format.size() || format[i] != '[') return false;
  // Set before the index is checked, so a bad one also silences the EXTRA report.
  reordered_ = true;
  std::string_view rest = format.substr(i);
  int index = 0;
  // Without a closing bracket just the '[' is skipped, and what follows is read as the rest of the
  // directive.
  size_t wid = 1;
  bool ok = false;
  if (rest.size() >= 3) {
    for (size_t k = 1; k < rest.size(); ++k) {
      if (rest[k] == ']') {
        size_t j = 1;
        int n = 0;
        bool isnum = parseNum(rest, j, k, &n);
        // The brackets must hold digits and nothing else. Skipping past the ']' lets the report
        // name the real verb: %[x]d gives %!d(BADINDEX).
        if (!isnum || j != k) {
          wid = k + 1;
          ok = false;
        } else {
          // Indexes start at 1, so [2] means a[1]. [0] becomes -1 and fails the range test below.
          index = n - 1;
          wid = k + 1;
          ok = true;
        }
        break;
      }
    }
  }
  i += wid;
  if (ok && index >= 0 && index < numArgs) {
    argNum = index;
    return true;
  }
  goodArgNum_ = false;
  // A well-formed index out of range still counts as written, so true is returned with argNum left
  // as it was.
  return ok;
}

// An integer operand for `*`; false when it is not an integer of int range.
bool Printer::intFromArg(std::span<const Value> a, int& argNum, int* num) {
  *num = 0;
  if (argNum >= static_cast<int>(a.size())) return false;
  const Value v = a[argNum].unbox();
  // The operand is used up even if it is no integer, so %*d with "x" and 42 still prints the 42
  // after %!(BADWIDTH).
  ++argNum;
  bool isInt = false;
  if (v.isInt()) {
    int64_t n = v.intValue();
    // The range is checked before narrowing, which could otherwise turn a large number into a
    // plausible width.
    if (n >= INT32_MIN && n <= INT32_MAX) {
      *num = static_cast<int>(n);
      isInt = true;
    }
  } else if (v.isUint()) {
    uint64_t n = v.uintValue();
    if (n <= INT32_MAX) {
      *num = static_cast<int>(n);
      isInt = true;
    }
  }
  // Holds width and precision operands to a million either way, so an operand cannot ask for
  // enormous padding.
  if (tooLarge(*num)) {
    *num = 0;
    isInt = false;
  }
  return isInt;
}

// Copies text up to a '%', then reads flags, index, width, precision, index and verb in that
// order. argNum is the next operand to use: an index moves it, a '*' and a printed verb advance
// it. Errors are written into the output and the loop goes on, except when the format ends without
// a verb.
void Printer::doPrintf(std::string_view format, std::span<const Value> a) {
  const size_t end = format.size();
  const int numArgs = static_cast<int>(a.size());
  int argNum = 0;
  bool afterIndex = false;
  reordered_ = false;
  size_t i = 0;
  while (i < end) {
    goodArgNum_ = true;
    const size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the '%'
    // Nothing carries over from the directive before.
    fmt_.f = Flags{};
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        fmt_.f.sharp = true;
      } else if (c == '0') {
        fmt_.f.zero = !fmt_.f.minus;  // zeros only on the left
      } else if (c == '+') {
        fmt_.f.plus = true;
      } else if (c == '-') {
        fmt_.f.minus = true;
        fmt_.f.zero = false;
      } else if (c == ' ') {
        fmt_.f.space = true;
      } else {
        break;
      }
    }

    afterIndex = argNumber(argNum, format, i, numArgs);

    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      fmt_.f.widPresent = intFromArg(a, argNum, &fmt_.f.wid);
      if (!fmt_.f.widPresent) buf_ += "%!(BADWIDTH)";
      // A negative width operand means left alignment: -5 with 42 gives 42 and three blanks.
      if (fmt_.f.wid < 0) {
        fmt_.f.wid = -fmt_.f.wid;
        fmt_.f.minus = true;
        fmt_.f.zero = false;
      }
      afterIndex = false;
    } else {
      fmt_.f.widPresent = parseNum(format, i, end, &fmt_.f.wid);
      if (afterIndex && fmt_.f.widPresent) goodArgNum_ = false;  // "%[3]2d"
    }

    // Precision.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) goodArgNum_ = false;  // "%[3].2d"
      afterIndex = argNumber(argNum, format, i, numArgs);
      if (i < end && format[i] == '*') {
        ++i;
        fmt_.f.precPresent = intFromArg(a, argNum, &fmt_.f.prec);
        // Unlike a negative width, a negative precision has no meaning and is reported as BADPREC.
        if (fmt_.f.prec < 0) {
          fmt_.f.prec = 0;
          fmt_.f.precPresent = false;
        }
        if (!fmt_.f.precPresent) buf_ += "%!(BADPREC)";
        afterIndex = false;
      } else {
        fmt_.f.precPresent = parseNum(format, i, end, &fmt_.f.prec);
        if (!fmt_.f.precPresent) {
          // A point without digits means precision 0, so %.f prints no decimals.
          fmt_.f.prec = 0;
          fmt_.f.precPresent = true;
        }
      }
    }

    // An index may also stand right before the verb, as in %[2]*[1]d. It is not looked for when
    // one was just read and no '*' has used it.
    if (!afterIndex) afterIndex = argNumber(argNum, format, i, numArgs);

    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }

    size_t size = 1;
    // The verb is a whole rune, not a byte, so a report on %é names it intact.
    const char32_t verb = internal::decodeRune(format, i, &size);
    i += size;

    // Comes before the operand checks, so %% needs no operand, and flags or a width before the
    // second '%' have no effect.
    if (verb == '%') {
      buf_.push_back('%');
    } else if (!goodArgNum_) {
      // argNum is not advanced here, so the next directive without an index continues from the
      // same operand.
      buf_ += "%!";
      writeRune(verb);
      buf_ += "(BADINDEX)";
    } else if (argNum >= numArgs) {
      buf_ += "%!";
      writeRune(verb);
      buf_ += "(MISSING)";
    } else {
      if (verb == 'v') {
        // The flags change meaning under %v: %+v adds field names and puts no plus before numbers,
        // and %#v asks for Go syntax instead of a prefix.
        fmt_.f.sharpV = fmt_.f.sharp;
        fmt_.f.sharp = false;
        fmt_.f.plusV = fmt_.f.plus;
        fmt_.f.plus = false;
      }
      printArg(a[argNum], verb);
      ++argNum;
    }
  }

  // Operands left over, unless indexes were used (then some may be skipped on purpose).
  if (!reordered_ && argNum < numArgs) {
    // Clears the last directive's width and flags, which would otherwise shape the leftovers.
    fmt_.f = Flags{};
    buf_ += "%!(EXTRA ";
    for (int k = argNum; k < numArgs; ++k) {
      if (k > argNum) buf_ += ", ";
      const Value arg = a[k].unbox();
      if (arg.absent()) {
        buf_ += "<nil>";
      } else {
        buf_ += arg.typeName();
        buf_.push_back('=');
        printArg(arg, 'v');
      }
    }
    buf_.push_back(')');
  }
}

void Printer::doPrint(std::span<const Value> a) {
  bool prevString = false;
  for (size_t k = 0; k < a.size(); ++k) {
    fmt_.f = Flags{};
    // Judged by kind after unboxing, so html text and boxed strings count as strings: <b> and 1
    // give <b>1.
    const bool isString = a[k].unbox().kind() == Kind::String;
    // A blank between two operands when neither is a string.
    if (k > 0 && !isString && !prevString) buf_.push_back(' ');
    printArg(a[k], 'v');
    prevString = isString;
  }
}

void Printer::doPrintln(std::span<const Value> a) {
  for (size_t k = 0; k < a.size(); ++k) {
    fmt_.f = Flags{};
    // Unlike doPrint, separates operands whatever their kind: a, 1, b gives a 1 b.
    if (k > 0) buf_.push_back(' ');
    printArg(a[k], 'v');
  }
  buf_.push_back('\n');
}

}  // namespace

// Adds to what out already holds. format must not be a view into out, since growing the string can
// move its characters while the format is still being read.
void Appendf(std::string& out, std::string_view format, std::span<const value::Value> args) {
  Printer(out).doPrintf(format, args);
}
void Append(std::string& out, std::span<const value::Value> args) { Printer(out).doPrint(args); }
void Appendln(std::string& out, std::span<const value::Value> args) {
  Printer(out).doPrintln(args);
}

std::string Sprintf(std::string_view format, std::span<const value::Value> args) {
  std::string out;
  // A rough guess of 16 characters per operand to save reallocations; the string still grows past
  // it when needed.
  out.reserve(format.size() + 16 * args.size());
  Appendf(out, format, args);
  return out;
}

std::string Sprint(std::span<const value::Value> args) {
  std::string out;
  Append(out, args);
  return out;
}

std::string Sprintln(std::span<const value::Value> args) {
  std::string out;
  Appendln(out, args);
  return out;
}

}  // namespace vorn::gofmt

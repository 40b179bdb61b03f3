// Layout-based formatting and parsing of times.
#include "gotime/gotime.h"
#include "gotime/internal.h"

namespace vorn::gotime {

using internal::floorDiv;
using internal::floorMod;
using internal::kSecondsPerDay;
using internal::kUnixToAbs;

namespace {

// Month tables are indexed by month - 1 and day tables from Sunday = 0. Parsing returns indexes
// into the same tables.
constexpr std::string_view kLongMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
constexpr std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr std::string_view kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The elements of a layout.
enum class Elem {
  // No element left: the chunk's prefix is then the whole remaining layout, and both the
  // formatting and the parsing loop stop.
  kNone,
  kLongMonth,              // January
  kMonth,                  // Jan
  kNumMonth,               // 1
  kZeroMonth,              // 01
  kLongWeekDay,            // Monday
  kWeekDay,                // Mon
  kDay,                    // 2
  kUnderDay,               // _2
  kZeroDay,                // 02
  kUnderYearDay,           // __2
  kZeroYearDay,            // 002
  kHour,                   // 15
  kHour12,                 // 3
  kZeroHour12,             // 03
  kMinute,                 // 4
  kZeroMinute,             // 04
  kSecond,                 // 5
  kZeroSecond,             // 05
  kLongYear,               // 2006
  kYear,                   // 06
  kPM,                     // PM
  kpm,                     // pm
  kTZ,                     // MST
  kISO8601TZ,              // Z0700
  kISO8601SecondsTZ,       // Z070000
  kISO8601ShortTZ,         // Z07
  kISO8601ColonTZ,         // Z07:00
  kISO8601ColonSecondsTZ,  // Z07:00:00
  kNumTZ,                  // -0700
  kNumSecondsTZ,           // -070000
  kNumShortTZ,             // -07
  kNumColonTZ,             // -07:00
  kNumColonSecondsTZ,      // -07:00:00
  kFracSecond0,            // .0, .00, ... (exactly that many digits)
  kFracSecond9,            // .9, .99, ... (trailing zeros dropped)
};

// The zone elements that write "Z" for a zero offset.
bool isISO8601Zone(Elem e) {
  return e == Elem::kISO8601TZ || e == Elem::kISO8601ColonTZ || e == Elem::kISO8601SecondsTZ ||
         e == Elem::kISO8601ShortTZ || e == Elem::kISO8601ColonSecondsTZ;
}

// The views point into the layout, which must outlive the chunk. Prefix, text and suffix joined
// give back the layout that was searched.
struct Chunk {
  std::string_view prefix;  // literal text before the element
  Elem elem = Elem::kNone;
  std::string_view text;    // the element as written in the layout
  std::string_view suffix;  // the rest of the layout
  int digits = 0;           // fraction digits
  char separator = '.';     // fraction separator
};

bool startsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

Chunk makeChunk(std::string_view layout, size_t at, size_t len, Elem e) {
  Chunk c;
  c.prefix = layout.substr(0, at);
  c.elem = e;
  c.text = layout.substr(at, len);
  c.suffix = layout.substr(at + len);
  return c;
}

// Finds the first element of `layout`.
Chunk nextChunk(std::string_view layout) {
  // The leftmost match wins, and at one position longer spellings are tried before shorter ones
  // that begin them. Characters that start no element fall through and end up in the prefix.
  const size_t n = layout.size();
  // substr stops at the end of the layout, so a word that would run past it simply compares
  // unequal.
  auto at = [&](size_t i, std::string_view w) { return layout.substr(i, w.size()) == w; };
  for (size_t i = 0; i < n; ++i) {
    switch (layout[i]) {
      case 'J':
        if (at(i, "Jan")) {
          if (at(i, "January")) return makeChunk(layout, i, 7, Elem::kLongMonth);
          // A lower-case letter after "Jan" makes it part of an ordinary word, so "Janus" stays
          // literal text.
          if (!startsWithLower(layout.substr(i + 3))) return makeChunk(layout, i, 3, Elem::kMonth);
        }
        break;
      case 'M':
        if (at(i, "Mon")) {
          if (at(i, "Monday")) return makeChunk(layout, i, 6, Elem::kLongWeekDay);
          if (!startsWithLower(layout.substr(i + 3))) {
            return makeChunk(layout, i, 3, Elem::kWeekDay);
          }
        }
        if (at(i, "MST")) return makeChunk(layout, i, 3, Elem::kTZ);
        break;
      case '0':
        // The second digit picks the table entry: "03" has index 2, the zero-padded 12-hour clock,
        // and "06" has index 5, the two-digit year.
        if (i + 1 < n && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr Elem kZero[] = {Elem::kZeroMonth,  Elem::kZeroDay,    Elem::kZeroHour12,
                                           Elem::kZeroMinute, Elem::kZeroSecond, Elem::kYear};
          return makeChunk(layout, i, 2, kZero[layout[i + 1] - '1']);
        }
        if (at(i, "002")) return makeChunk(layout, i, 3, Elem::kZeroYearDay);
        break;
      case '1':
        if (at(i, "15")) return makeChunk(layout, i, 2, Elem::kHour);
        // A lone 1 is an element wherever it stands, as are 2, 3, 4 and 5, so these digits cannot
        // serve as literal text in a layout.
        return makeChunk(layout, i, 1, Elem::kNumMonth);
      case '2':
        if (at(i, "2006")) return makeChunk(layout, i, 4, Elem::kLongYear);
        return makeChunk(layout, i, 1, Elem::kDay);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal "_" and then the year.
          if (at(i, "_2006")) return makeChunk(layout, i + 1, 4, Elem::kLongYear);
          return makeChunk(layout, i, 2, Elem::kUnderDay);
        }
        // Reached for two underscores because the "_2" test above needs the digit right after the
        // first one.
        if (at(i, "__2")) return makeChunk(layout, i, 3, Elem::kUnderYearDay);
        break;
      case '3':
        return makeChunk(layout, i, 1, Elem::kHour12);
      case '4':
        return makeChunk(layout, i, 1, Elem::kMinute);
      case '5':
        return makeChunk(layout, i, 1, Elem::kSecond);
      case 'P':
        if (at(i, "PM")) return makeChunk(layout, i, 2, Elem::kPM);
        break;
      case 'p':
        if (at(i, "pm")) return makeChunk(layout, i, 2, Elem::kpm);
        break;
      case '-':
        // The order matters: "-0700" begins "-070000" and "-07" begins them all, so testing a
        // short form first would leave the rest behind as literal text.
        if (at(i, "-070000")) return makeChunk(layout, i, 7, Elem::kNumSecondsTZ);
        if (at(i, "-07:00:00")) return makeChunk(layout, i, 9, Elem::kNumColonSecondsTZ);
        if (at(i, "-0700")) return makeChunk(layout, i, 5, Elem::kNumTZ);
        if (at(i, "-07:00")) return makeChunk(layout, i, 6, Elem::kNumColonTZ);
        if (at(i, "-07")) return makeChunk(layout, i, 3, Elem::kNumShortTZ);
        break;
      case 'Z':
        // Same order as for the "-07" forms, longest spelling first.
        if (at(i, "Z070000")) return makeChunk(layout, i, 7, Elem::kISO8601SecondsTZ);
        if (at(i, "Z07:00:00")) return makeChunk(layout, i, 9, Elem::kISO8601ColonSecondsTZ);
        if (at(i, "Z0700")) return makeChunk(layout, i, 5, Elem::kISO8601TZ);
        if (at(i, "Z07:00")) return makeChunk(layout, i, 6, Elem::kISO8601ColonTZ);
        if (at(i, "Z07")) return makeChunk(layout, i, 3, Elem::kISO8601ShortTZ);
        break;
      case '.':
      case ',':
        // A run of 0s or 9s after the separator, not followed by a digit.
        if (i + 1 < n && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          const char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < n && layout[j] == ch) ++j;
          // In ".003" the run of zeros is followed by another digit, so the separator is literal
          // and the scan goes on behind it.
          if (!isDigitAt(layout, j)) {
            Chunk c =
                makeChunk(layout, i, j - i, ch == '0' ? Elem::kFracSecond0 : Elem::kFracSecond9);
            // j - i counts the separator too, hence the 1 less: ".000" gives 3 digits.
            c.digits = static_cast<int>(j - i - 1);
            c.separator = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  // Nothing matched: all of the layout becomes literal text, and elem keeps its default kNone.
  Chunk c;
  c.prefix = layout;
  return c;
}

// Appends x in decimal, zero-padded to `width` digits (a '-' comes first).
void appendInt(std::string& out, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    out.push_back('-');
    // Unsigned negation also copes with the lowest int64_t.
    u = 0 - u;
  }
  char buf[24];
  int w = sizeof buf;
  while (u >= 10) {
    buf[--w] = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  buf[--w] = static_cast<char>('0' + u);
  // The sign is not counted in the width: 33 at width 4 gives "0033", and -5 gives "-0005". Longer
  // numbers are written in full.
  for (int pad = width - (static_cast<int>(sizeof buf) - w); pad > 0; --pad) out.push_back('0');
  out.append(buf + w, sizeof buf - w);
}

void appendFraction(std::string& out, int32_t nsec, int digits, char sep, bool trim) {
  char buf[9];
  uint32_t u = static_cast<uint32_t>(nsec);
  // Makes all nine digits, leading zeros included, so that a cut from the left is right: 5000000
  // becomes "005000000", and three digits of it are "005".
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  // Nanoseconds have nine digits, so a longer run in the layout still yields nine. Digits beyond
  // the asked count are cut off, not rounded.
  int n = digits > 9 ? 9 : digits;
  if (trim) {
    while (n > 0 && buf[n - 1] == '0') --n;
    // With every digit trimmed the separator is left out as well, so a whole second shows no
    // fraction.
    if (n == 0) return;
  }
  out.push_back(sep);
  out.append(buf, n);
}

}  // namespace

std::string MonthName(Month m) {
  // A value outside the table yields a marker text with its number instead of an out-of-bounds
  // read.
  if (m >= January && m <= December) return std::string(kLongMonths[m - 1]);
  return "%!Month(" + std::to_string(static_cast<int>(m)) + ")";
}

std::string WeekdayName(Weekday d) {
  if (d >= Sunday && d <= Saturday) return std::string(kLongDays[d]);
  return "%!Weekday(" + std::to_string(static_cast<int>(d)) + ")";
}

std::string internal::quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Works byte by byte, so a two-byte UTF-8 character becomes two escapes, such as "\xc3\xa9".
    // Control characters are escaped alike; quotes and backslashes get a backslash.
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

// Moves the seconds by the zone's offset first, then splits them into date and time of day once.
// The loop after that only copies literals and writes the elements nextChunk finds.
void Time::AppendFormat(std::string& out, std::string_view layout) const {
  const ZoneInfo zone = Zone();
  const int64_t abs = internal::wrapAdd(sec_, zone.offset);
  // The day has to be rounded down, not toward zero, so that a negative count still gets a time of
  // day from 0 up: -1 belongs to day -1 at 23:59:59.
  const int64_t days = floorDiv(abs, kSecondsPerDay);
  const internal::Civil civil = internal::civilFromDays(days);
  const int secOfDay = static_cast<int>(floorMod(abs, kSecondsPerDay));
  const int hour = secOfDay / 3600, minute = secOfDay / 60 % 60, second = secOfDay % 60;
  // Left as a lambda because just the two day-of-year elements need it. January 1 counts as 1.
  auto yearDay = [&] { return days - internal::daysFromCivil(civil.year, 1, 1) + 1; };
  const int weekday = internal::weekdayOfDays(days);

  while (!layout.empty()) {
    const Chunk c = nextChunk(layout);
    out.append(c.prefix);
    // Leaves the while loop, not just the switch; layout is not advanced here, so going on would
    // repeat the same text without end.
    if (c.elem == Elem::kNone) break;
    layout = c.suffix;
    switch (c.elem) {
      case Elem::kNone:
        break;
      case Elem::kYear: {
        // The sign is dropped before the remainder, so year -45 is written "45".
        const int64_t y = civil.year < 0 ? -int64_t(civil.year) : int64_t(civil.year);
        appendInt(out, y % 100, 2);
        break;
      }
      case Elem::kLongYear:
        appendInt(out, civil.year, 4);
        break;
      case Elem::kMonth:
        out.append(kShortMonths[civil.month - 1]);
        break;
      case Elem::kLongMonth:
        out.append(kLongMonths[civil.month - 1]);
        break;
      case Elem::kNumMonth:
        appendInt(out, civil.month, 0);
        break;
      case Elem::kZeroMonth:
        appendInt(out, civil.month, 2);
        break;
      case Elem::kWeekDay:
        out.append(kShortDays[weekday]);
        break;
      case Elem::kLongWeekDay:
        out.append(kLongDays[weekday]);
        break;
      case Elem::kDay:
        appendInt(out, civil.day, 0);
        break;
      case Elem::kUnderDay:
        if (civil.day < 10) out.push_back(' ');
        appendInt(out, civil.day, 0);
        break;
      case Elem::kZeroDay:
        appendInt(out, civil.day, 2);
        break;
      case Elem::kUnderYearDay: {
        int64_t yd = yearDay();
        // Both tests apply below 10, so day 7 gets two blanks and day 42 one, giving a width of
        // three.
        if (yd < 100) out.push_back(' ');
        if (yd < 10) out.push_back(' ');
        appendInt(out, yd, 0);
        break;
      }
      case Elem::kZeroYearDay:
        appendInt(out, yearDay(), 3);
        break;
      case Elem::kHour:
        appendInt(out, hour, 2);
        break;
      case Elem::kHour12:
      case Elem::kZeroHour12: {
        // The 12-hour clock has no 0: hour 0 and hour 12 both show 12, and 13 shows 1.
        int h = hour % 12;
        if (h == 0) h = 12;
        appendInt(out, h, c.elem == Elem::kZeroHour12 ? 2 : 0);
        break;
      }
      case Elem::kMinute:
        appendInt(out, minute, 0);
        break;
      case Elem::kZeroMinute:
        appendInt(out, minute, 2);
        break;
      case Elem::kSecond:
        appendInt(out, second, 0);
        break;
      case Elem::kZeroSecond:
        appendInt(out, second, 2);
        break;
      case Elem::kPM:
        out.append(hour >= 12 ? "PM" : "AM");
        break;
      case Elem::kpm:
        out.append(hour >= 12 ? "pm" : "am");
        break;
      case Elem::kISO8601TZ:
      case Elem::kISO8601ColonTZ:
      case Elem::kISO8601SecondsTZ:
      case Elem::kISO8601ShortTZ:
      case Elem::kISO8601ColonSecondsTZ:
      case Elem::kNumTZ:
      case Elem::kNumColonTZ:
      case Elem::kNumSecondsTZ:
      case Elem::kNumShortTZ:
      case Elem::kNumColonSecondsTZ: {
        const bool iso = isISO8601Zone(c.elem);
        // The "Z07" family writes a zero offset as a bare "Z"; the "-07" family goes on and writes
        // it in digits.
        if (iso && zone.offset == 0) {
          out.push_back('Z');
          break;
        }
        // An offset of -12600 seconds is -210 minutes: the sign goes out first, then 210 / 60 = 3
        // and 210 % 60 = 30, so "-03:30".
        int mins = zone.offset / 60;
        int absOffset = zone.offset;
        if (mins < 0) {
          out.push_back('-');
          mins = -mins;
          absOffset = -absOffset;
        } else {
          out.push_back('+');
        }
        appendInt(out, mins / 60, 2);
        const bool colon = c.elem == Elem::kISO8601ColonTZ || c.elem == Elem::kNumColonTZ ||
                           c.elem == Elem::kISO8601ColonSecondsTZ ||
                           c.elem == Elem::kNumColonSecondsTZ;
        if (colon) out.push_back(':');
        // The short forms end after the hours, and minutes in the offset do not show.
        if (c.elem != Elem::kNumShortTZ && c.elem != Elem::kISO8601ShortTZ) {
          appendInt(out, mins % 60, 2);
        }
        const bool secs = c.elem == Elem::kISO8601SecondsTZ || c.elem == Elem::kNumSecondsTZ ||
                          c.elem == Elem::kISO8601ColonSecondsTZ ||
                          c.elem == Elem::kNumColonSecondsTZ;
        if (secs) {
          if (colon) out.push_back(':');
          appendInt(out, absOffset % 60, 2);
        }
        break;
      }
      case Elem::kTZ:
        // The numeric fallback has the same shape that the kTZ case of parse reads back as an
        // offset.
        if (!zone.name.empty()) {
          out.append(zone.name);
          break;
        }
        {
          // No abbreviation: write the offset as -0700.
          int mins = zone.offset / 60;
          if (mins < 0) {
            out.push_back('-');
            mins = -mins;
          } else {
            out.push_back('+');
          }
          appendInt(out, mins / 60, 2);
          appendInt(out, mins % 60, 2);
        }
        break;
      case Elem::kFracSecond0:
      case Elem::kFracSecond9:
        // The two kinds differ in the last argument alone: ".000" keeps its zeros and ".999" trims
        // them.
        appendFraction(out, nsec_, c.digits, c.separator, c.elem == Elem::kFracSecond9);
        break;
    }
  }
}

std::string Time::Format(std::string_view layout) const {
  std::string out;
  out.reserve(layout.size() + 10);
  AppendFormat(out, layout);
  return out;
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

// An empty message gives the long form, naming the layout part and the value part that did not
// match. Any other message is appended as it is, so callers start it with ": " and the two element
// arguments go unused.
base::Error parseError(std::string_view layout, std::string_view value, std::string_view layoutElem,
                       std::string_view valueElem, std::string_view message) {
  std::string m = "parsing time " + internal::quote(value);
  if (message.empty()) {
    m += " as " + internal::quote(layout) + ": cannot parse " + internal::quote(valueElem) +
         " as " + internal::quote(layoutElem);
  } else {
    m += message;
  }
  return base::Error(std::move(m), kParseError);
}

// One or two digits (exactly two when `fixed`).
bool getNum(std::string_view& s, bool fixed, int* out) {
  // On failure s is left as it was. Without `fixed` two digits are still taken when present, so
  // "123" gives 12 and leaves "3".
  if (!isDigitAt(s, 0)) return false;
  if (!isDigitAt(s, 1)) {
    if (fixed) return false;
    *out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  *out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// One to three digits (exactly three when `fixed`).
bool getNum3(std::string_view& s, bool fixed, int* out) {
  int n = 0;
  size_t i = 0;
  for (; i < 3 && isDigitAt(s, i); ++i) n = n * 10 + (s[i] - '0');
  // A fourth digit is not looked at; it stays in s for the next layout part to accept or refuse.
  if (i == 0 || (fixed && i != 3)) return false;
  *out = n;
  s.remove_prefix(i);
  return true;
}

// A signed decimal integer that is the whole of s ("" is 0).
bool atoi(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Caps x before the multiplication, so the result stays below 2^63 and can be negated as
    // int64_t.
    if (x > (uint64_t(1) << 62) / 10) return false;
    x = x * 10 + uint64_t(c - '0');
  }
  *out = neg ? -static_cast<int64_t>(x) : static_cast<int64_t>(x);
  return true;
}

// Case-insensitive (ASCII letters only) match of a name table entry.
bool lookupName(const std::string_view* names, size_t count, std::string_view& value, int* index) {
  for (size_t i = 0; i < count; ++i) {
    std::string_view name = names[i];
    // Only the name's own length is compared; what follows it stays in value, so "January" read
    // with the short table leaves "uary".
    if (value.size() < name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) {
      unsigned char a = static_cast<unsigned char>(value[k]);
      unsigned char b = static_cast<unsigned char>(name[k]);
      if (a != b) {
        // Setting 0x20 turns upper case into lower, but it also makes pairs such as "[" and "{"
        // equal, which the letter range test then rejects.
        a |= 0x20;
        b |= 0x20;
        same = a == b && a >= 'a' && a <= 'z';
      }
    }
    if (same) {
      value.remove_prefix(name.size());
      *index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

// Matches literal layout text; a blank matches any run of blanks.
bool skipLiteral(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A blank in the layout needs a blank in the value or its end, so a value may lack the
      // layout's trailing blanks. Anything else there is a mismatch.
      if (!value.empty() && value[0] != ' ') return false;
      while (!prefix.empty() && prefix[0] == ' ') prefix.remove_prefix(1);
      while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// "+hh" or "-h" style hour offsets after a zone abbreviation; the length
// consumed, 0 when there is none.
size_t signedOffsetLen(std::string_view value) {
  if (value.empty() || (value[0] != '-' && value[0] != '+')) return 0;
  size_t i = 1;
  int64_t x = 0;
  // At most nine digits are read, which keeps x small. The limit of 23 comes after the loop, so
  // "+3" returns 2 and "+99" returns 0.
  while (i < value.size() && value[i] >= '0' && value[i] <= '9' && i < 10) {
    x = x * 10 + (value[i] - '0');
    ++i;
  }
  if (i == 1 || x > 23) return 0;
  return i;
}

// How much of `value` looks like a zone abbreviation (0 if none).
size_t zoneNameLen(std::string_view value) {
  if (value.size() < 3) return 0;
  // These two contain lower-case letters, which the scan for capitals below would stop at.
  if (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST") return 4;
  // "GMT+3" counts as one name of length 5. If the offset does not qualify, the name ends after
  // "GMT" and the rest stays in the value.
  if (value.substr(0, 3) == "GMT") return 3 + signedOffsetLen(value.substr(3));
  if (value[0] == '+' || value[0] == '-') return signedOffsetLen(value);
  size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  // The scan stops at six capitals, so a longer word falls to the default and is refused. Three
  // letters are taken as they are, while four or five must end in T, apart from WITA.
  switch (upper) {
    case 5:
      return value[4] == 'T' ? 5 : 0;
    case 4:
      return value[3] == 'T' || value.substr(0, 4) == "WITA" ? 4 : 0;
    case 3:
      return 3;
    default:
      return 0;
  }
}

// The fraction ".ddd" in the first `len` bytes of value, as nanoseconds.
bool parseNanos(std::string_view value, size_t len, int* nsec, const char** rangeErr) {
  if (value.empty() || (value[0] != '.' && value[0] != ',')) return false;
  // len includes the separator, so 10 means nine digits; any beyond that are ignored and not
  // rounded.
  if (len > 10) len = 10;
  int64_t ns = 0;
  if (!atoi(value.substr(1, len - 1), &ns)) return false;
  // atoi accepts a sign, so a text such as ".-5" arrives here negative and is reported as out of
  // range.
  if (ns < 0) {
    *rangeErr = "fractional second";
    return true;
  }
  // Scales by the digits that are absent: ".25" has len 3, so 25 is multiplied by 10 seven times,
  // giving 250000000.
  for (size_t i = len; i < 10; ++i) ns *= 10;
  *nsec = static_cast<int>(ns);
  return true;
}

// Entry m holds the days before month m + 1 in a common year. The 13th entry lets the day-of-year
// search look at entry 12.
constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Walks layout and value in step, collecting fields, and builds the time once both are used up.
// defaultLoc applies when the value names no zone; local is asked about offsets and abbreviations
// that it does name.
base::Result<Time> parse(std::string_view layoutIn, std::string_view valueIn,
                         const Location* defaultLoc, const Location* local) {
  std::string_view layout = layoutIn, value = valueIn;
  bool amSet = false, pmSet = false;
  int64_t year = 0;
  // -1 means "not seen" for month, day and yday, which the checks after the loop rely on. The
  // clock fields simply default to 0.
  int month = -1, day = -1, yday = -1, hour = 0, min = 0, sec = 0, nsec = 0;
  const Location* z = nullptr;
  bool zSet = false;
  int zoneOffset = -1;
  // A flag of its own, because -1 is also a possible offset: "-00:00:01" read with a seconds
  // layout.
  bool zoneOffsetSet = false;
  std::string_view zoneName;

  while (true) {
    const Chunk c = nextChunk(layout);
    if (!skipLiteral(value, c.prefix)) return parseError(layoutIn, valueIn, c.prefix, value, "");
    if (c.elem == Elem::kNone) {
      if (!value.empty()) {
        return parseError(layoutIn, valueIn, "", value, ": extra text: " + internal::quote(value));
      }
      break;
    }
    layout = c.suffix;
    // Some cases consume text before they fail; the mismatch message quotes the value as it stood
    // before this element.
    const std::string_view hold = value;
    const char* rangeErr = nullptr;
    bool ok = true;
    switch (c.elem) {
      case Elem::kNone:
        break;
      case Elem::kYear: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        ok = atoi(value.substr(0, 2), &year);
        value.remove_prefix(2);
        // Two-digit years cover 1969 to 2068: 69 becomes 1969 and 68 becomes 2068.
        if (ok) year += year >= 69 ? 1900 : 2000;
        break;
      }
      case Elem::kLongYear:
        // The first character must be a digit because atoi would take a sign and read "-123" as a
        // year.
        if (value.size() < 4 || !isDigitAt(value, 0)) {
          ok = false;
          break;
        }
        ok = atoi(value.substr(0, 4), &year);
        value.remove_prefix(4);
        break;
      case Elem::kMonth:
        ok = lookupName(kShortMonths, 12, value, &month);
        // lookupName counts from 0 and months from 1. After a failed lookup the value does not
        // matter, since ok ends the parse below.
        ++month;
        break;
      case Elem::kLongMonth:
        ok = lookupName(kLongMonths, 12, value, &month);
        ++month;
        break;
      case Elem::kNumMonth:
      case Elem::kZeroMonth:
        ok = getNum(value, c.elem == Elem::kZeroMonth, &month);
        if (ok && (month <= 0 || month > 12)) rangeErr = "month";
        break;
      case Elem::kWeekDay: {
        // The weekday has to be a known name but is not compared with the date.
        int ignored = 0;
        ok = lookupName(kShortDays, 7, value, &ignored);
        break;
      }
      case Elem::kLongWeekDay: {
        int ignored = 0;
        ok = lookupName(kLongDays, 7, value, &ignored);
        break;
      }
      case Elem::kDay:
      case Elem::kUnderDay:
      case Elem::kZeroDay:
        if (c.elem == Elem::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = getNum(value, c.elem == Elem::kZeroDay, &day);
        // Day 0 and days past the month's end roll over when the date is
        // assembled; only more than 31 is refused.
        if (ok && day > 31) rangeErr = "day";
        break;
      case Elem::kUnderYearDay:
      case Elem::kZeroYearDay:
        // Up to two blanks of padding are dropped, the most that AppendFormat writes for this
        // element.
        for (int i = 0; i < 2; ++i) {
          if (c.elem == Elem::kUnderYearDay && !value.empty() && value[0] == ' ') {
            value.remove_prefix(1);
          }
        }
        ok = getNum3(value, c.elem == Elem::kZeroYearDay, &yday);
        break;
      case Elem::kHour:
        // One digit is accepted here as well, although formatting writes two.
        ok = getNum(value, false, &hour);
        if (ok && hour >= 24) rangeErr = "hour";
        break;
      case Elem::kHour12:
      case Elem::kZeroHour12:
        ok = getNum(value, c.elem == Elem::kZeroHour12, &hour);
        if (ok && hour > 12) rangeErr = "hour";
        break;
      case Elem::kMinute:
      case Elem::kZeroMinute:
        ok = getNum(value, c.elem == Elem::kZeroMinute, &min);
        if (ok && min >= 60) rangeErr = "minute";
        break;
      case Elem::kSecond:
      case Elem::kZeroSecond: {
        ok = getNum(value, c.elem == Elem::kZeroSecond, &sec);
        if (!ok) break;
        if (sec >= 60) {
          rangeErr = "second";
          break;
        }
        // A fraction in the value that the layout does not show.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && isDigitAt(value, 1)) {
          // If the layout shows a fraction next, that element must find the digits itself, so they
          // are left in the value.
          const Elem next = nextChunk(layout).elem;
          if (next == Elem::kFracSecond0 || next == Elem::kFracSecond9) break;
          // Starts behind the separator and the digit already seen, and n counts both: ".123"
          // gives 4.
          size_t n = 2;
          while (isDigitAt(value, n)) ++n;
          ok = parseNanos(value, n, &nsec, &rangeErr);
          value.remove_prefix(n);
        }
        break;
      }
      case Elem::kPM:
      case Elem::kpm: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        std::string_view p = value.substr(0, 2);
        value.remove_prefix(2);
        // The case must follow the layout: "PM" accepts PM and AM, "pm" accepts pm and am.
        const bool upper = c.elem == Elem::kPM;
        if (p == (upper ? "PM" : "pm")) {
          pmSet = true;
        } else if (p == (upper ? "AM" : "am")) {
          amSet = true;
        } else {
          ok = false;
        }
        break;
      }
      case Elem::kISO8601TZ:
      case Elem::kISO8601ColonTZ:
      case Elem::kISO8601SecondsTZ:
      case Elem::kISO8601ShortTZ:
      case Elem::kISO8601ColonSecondsTZ:
      case Elem::kNumTZ:
      case Elem::kNumColonTZ:
      case Elem::kNumSecondsTZ:
      case Elem::kNumShortTZ:
      case Elem::kNumColonSecondsTZ: {
        const bool iso = isISO8601Zone(c.elem);
        if (iso && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          // The zone is settled by z alone here, and z is tested ahead of numeric offsets after
          // the loop.
          z = UTC();
          zSet = true;
          break;
        }
        // Each branch checks the length before it slices. Forms without seconds keep "00", so all
        // of them share the conversion below.
        std::string_view sign, hh, mm, ss = "00";
        if (c.elem == Elem::kISO8601ColonTZ || c.elem == Elem::kNumColonTZ) {
          if (value.size() < 6 || value[3] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value.remove_prefix(6);
        } else if (c.elem == Elem::kNumShortTZ || c.elem == Elem::kISO8601ShortTZ) {
          if (value.size() < 3) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00";
          value.remove_prefix(3);
        } else if (c.elem == Elem::kISO8601ColonSecondsTZ || c.elem == Elem::kNumColonSecondsTZ) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2),
          ss = value.substr(7, 2);
          value.remove_prefix(9);
        } else if (c.elem == Elem::kISO8601SecondsTZ || c.elem == Elem::kNumSecondsTZ) {
          if (value.size() < 7) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2),
          ss = value.substr(5, 2);
          value.remove_prefix(7);
        } else {
          if (value.size() < 5) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value.remove_prefix(5);
        }
        int h = 0, m = 0, s = 0;
        // Exactly two digits are required in each part, so "+5:30" is refused.
        ok = getNum(hh, true, &h) && getNum(mm, true, &m) && getNum(ss, true, &s);
        if (!ok) break;
        // Offsets of 24 hours or 60 minutes are written by some; allow them.
        if (h > 24) rangeErr = "time zone offset hour";
        if (m > 60) rangeErr = "time zone offset minute";
        if (s > 60) rangeErr = "time zone offset second";
        // "-03:30" gives (3 * 60 + 30) * 60 = 12600, negated below for its sign.
        zoneOffset = (h * 60 + m) * 60 + s;
        zoneOffsetSet = true;
        if (sign[0] == '-') {
          zoneOffset = -zoneOffset;
        } else if (sign[0] != '+') {
          ok = false;
        }
        break;
      }
      case Elem::kTZ: {
        if (value.substr(0, 3) == "UTC") {
          z = UTC();
          zSet = true;
          value.remove_prefix(3);
          break;
        }
        // A zone without a name is written as its offset, "+0530"; read it
        // back as that offset.
        if (value.size() >= 5 && (value[0] == '+' || value[0] == '-') && isDigitAt(value, 1) &&
            isDigitAt(value, 2) && isDigitAt(value, 3) && isDigitAt(value, 4) &&
            !isDigitAt(value, 5)) {
          const int off = ((value[1] - '0') * 10 + (value[2] - '0')) * 3600 +
                          ((value[3] - '0') * 10 + (value[4] - '0')) * 60;
          // An offset already read from a numeric zone element is kept; this one is then just
          // consumed.
          if (!zoneOffsetSet) {
            zoneOffset = value[0] == '-' ? -off : off;
            zoneOffsetSet = true;
          }
          value.remove_prefix(5);
          break;
        }
        // The name is only recorded here. Its offset depends on the date, which may not be
        // complete until the loop ends.
        size_t n = zoneNameLen(value);
        if (n == 0) {
          ok = false;
          break;
        }
        zoneName = value.substr(0, n);
        value.remove_prefix(n);
        break;
      }
      case Elem::kFracSecond0: {
        // The separator plus exactly the digits shown; further digits stay in the value and must
        // match what the layout has next.
        const size_t len = 1 + static_cast<size_t>(c.digits);
        if (value.size() < len) {
          ok = false;
          break;
        }
        ok = parseNanos(value, len, &nsec, &rangeErr);
        value.remove_prefix(len);
        break;
      }
      case Elem::kFracSecond9: {
        // The fraction is optional for the 9s form: without a separator and digit nothing is
        // consumed and nsec stays as it was.
        if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !isDigitAt(value, 1)) {
          break;  // no fraction
        }
        // Take every digit, even more than the layout shows.
        size_t i = 0;
        while (isDigitAt(value, i + 1)) ++i;
        ok = parseNanos(value, 1 + i, &nsec, &rangeErr);
        value.remove_prefix(1 + i);
        break;
      }
    }
    // Tested ahead of ok because parseNanos reports a range error while returning true.
    if (rangeErr != nullptr) {
      return parseError(layoutIn, valueIn, c.text, value,
                        std::string(": ") + rangeErr + " out of range");
    }
    if (!ok) return parseError(layoutIn, valueIn, c.text, hold, "");
  }
  // Applied after the loop because the layout may put the marker before the hour. 3 PM becomes 15,
  // 12 PM stays 12 and 12 AM becomes 0.
  if (pmSet && hour < 12) {
    hour += 12;
  } else if (amSet && hour == 12) {
    hour = 0;
  }

  if (yday >= 0) {
    int d = 0, m = 0;
    // The table is for common years, so in a leap year February 29, day 60, is set by hand and
    // later days move down one: day 61 becomes 60, which is March 1.
    if (internal::isLeap(year)) {
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        --yday;
      }
    }
    if (yday < 1 || yday > 365) {
      return parseError(layoutIn, valueIn, "", value, ": day-of-year out of range");
    }
    if (m == 0) {
      // Dividing by 31 gives the right month or the one before it, so a single step corrects it.
      // Day 60 gives 59 / 31 + 1 = 2; entry 2 is 59, below 60, so the month is 3 and the day 1.
      m = (yday - 1) / 31 + 1;
      if (kDaysBefore[m] < yday) ++m;
      d = yday - kDaysBefore[m - 1];
    }
    // A month or day that was also given must agree with the day of year; one that was not is
    // filled in from it.
    if (month >= 0 && month != m) {
      return parseError(layoutIn, valueIn, "", value, ": day-of-year does not match month");
    }
    month = m;
    if (day >= 0 && day != d) {
      return parseError(layoutIn, valueIn, "", value, ": day-of-year does not match day");
    }
    day = d;
  } else {
    // A date part missing from the layout becomes the first of its kind, while a missing year
    // stays 0.
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }

  const int y = static_cast<int>(year);
  // Zone sources are tried in a fixed order: Z or UTC, then a numeric offset, then an
  // abbreviation, then defaultLoc.
  if (zSet) return Date(y, month, day, hour, min, sec, nsec, z);

  if (zoneOffsetSet) {
    // The fields are first read as if in UTC and then moved back by the offset: 12:00 at +02:00 is
    // the instant 10:00 UTC.
    Time t = Date(y, month, day, hour, min, sec, nsec, UTC()).Add(-zoneOffset * Second);
    // The local zone itself when it has that offset (and name) then.
    const ZoneInfo info = local->Lookup(t.Unix());
    if (info.offset == zoneOffset && (zoneName.empty() || info.name == zoneName)) {
      return t.In(local);
    }
    // No match with the local zone, so the time gets a fixed zone with the offset and whatever
    // name was read.
    return t.In(FixedZone(zoneName, zoneOffset));
  }

  if (!zoneName.empty()) {
    Time t = Date(y, month, day, hour, min, sec, nsec, UTC());
    int offset = 0;
    // The abbreviation is looked up for the time in question, read as if it were UTC, and a hit
    // keeps the result in local.
    if (local->LookupName(zoneName, t.Unix(), &offset)) {
      return t.Add(-offset * Second).In(local);
    }
    // An unknown abbreviation has offset 0, except "GMT+3" and "+03"
    // which say their offset in hours.
    std::string_view hours = zoneName;
    // A bare "GMT" is left whole and keeps offset 0; "GMT+3" is cut to "+3", which gives 10800
    // seconds.
    if (hours.size() > 3 && hours.substr(0, 3) == "GMT") hours.remove_prefix(3);
    if (!hours.empty() && (hours[0] == '+' || hours[0] == '-')) {
      int64_t h = 0;
      if (atoi(hours, &h)) offset = static_cast<int>(h) * 3600;
    }
    return t.Add(-offset * Second).In(FixedZone(zoneName, offset));
  }
  return Date(y, month, day, hour, min, sec, nsec, defaultLoc);
}

}  // namespace

base::Result<Time> Parse(std::string_view layout, std::string_view value) {
  // A value without a zone is read as UTC, yet offsets and abbreviations are still compared with
  // the local zone.
  return parse(layout, value, UTC(), Local());
}

base::Result<Time> ParseInLocation(std::string_view layout, std::string_view value,
                                   const Location* loc) {
  if (loc == nullptr) loc = UTC();
  // loc plays both parts: the zone for values that name none, and the one asked about offsets and
  // abbreviations.
  return parse(layout, value, loc, loc);
}

}  // namespace vorn::gotime

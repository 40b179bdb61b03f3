// Locations: UTC, the local zone, fixed zones and zones read from TZif files,
// with the POSIX TZ rules that extend a zone past its last transition.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "gotime/gotime.h"
#include "gotime/internal.h"

namespace vorn::gotime {

using internal::kAlpha;
using internal::kOmega;
using internal::kSecondsPerDay;

namespace {

// ---------------------------------------------------------------------------
// POSIX TZ rules, such as "CET-1CEST,M3.5.0,M10.5.0/3".

struct RuleZone {
  // Points into the rule text given to ruleZone, so that text must outlive this struct.
  std::string_view name;
  // Seconds east of UTC, with the sign of the rule text already flipped.
  int offset = 0;
  bool isDST = false;
  // Unix seconds; the zone holds from start up to but not including end.
  int64_t start = 0, end = 0;
};

// Takes a zone name off the front of s and leaves s alone on failure. "<+03>-3" gives "+03" and
// leaves "-3"; the brackets let a name hold signs and digits, which would end a bare one.
bool ruleName(std::string_view& s, std::string_view* name) {
  if (s.empty()) return false;
  if (s[0] == '<') {
    size_t close = s.find('>');
    if (close == std::string_view::npos) return false;
    *name = s.substr(1, close - 1);
    s.remove_prefix(close + 1);
    return true;
  }
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || c == ',' || c == '-' || c == '+') break;
    ++i;
  }
  // A bare name needs at least three characters; the bracketed form above has no such minimum.
  if (i < 3) return false;
  *name = s.substr(0, i);
  s.remove_prefix(i);
  return true;
}

// Takes a decimal number between min and max off the front of s; on failure neither s nor out
// changes.
bool ruleNum(std::string_view& s, int min, int max, int* out) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  int num = 0;
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    num = num * 10 + (s[i] - '0');
    // Testing after each digit keeps num small, so a long run of digits cannot overflow the int.
    if (num > max) return false;
    ++i;
  }
  if (num < min) return false;
  s.remove_prefix(i);
  *out = num;
  return true;
}

// [+-]hh[:mm[:ss]] as seconds, in the rule's own sign (west positive).
bool ruleOffset(std::string_view& s, int* out) {
  // A failure further down can leave s partly consumed; that does no harm because callers then
  // give up on the whole rule.
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  int hours = 0, mins = 0, secs = 0;
  // The limit is a week of hours, not a day, because the times of changeover dates are read here
  // too.
  if (!ruleNum(s, 0, 24 * 7, &hours)) return false;
  int off = hours * 3600;
  if (!s.empty() && s[0] == ':') {
    s.remove_prefix(1);
    if (!ruleNum(s, 0, 59, &mins)) return false;
    off += mins * 60;
    if (!s.empty() && s[0] == ':') {
      s.remove_prefix(1);
      if (!ruleNum(s, 0, 59, &secs)) return false;
      off += secs;
    }
  }
  *out = neg ? -off : off;
  return true;
}

// One changeover date. For kMonthWeekDay, day is a weekday with 0 for Sunday, and week and mon are
// used too; the other kinds use day alone, as a day of the year.
struct Rule {
  enum Kind { kJulian, kDayOfYear, kMonthWeekDay } kind = kJulian;
  int day = 0, week = 0, mon = 0;
  int time = 2 * 3600;  // seconds after local midnight
};

// Reads Jn, Mm.w.d or a bare day number, then an optional "/time". The kind decides the range
// allowed for day: from 1 for J, from 0 for a bare number.
bool ruleDate(std::string_view& s, Rule* r) {
  if (s.empty()) return false;
  if (s[0] == 'J') {
    s.remove_prefix(1);
    r->kind = Rule::kJulian;
    if (!ruleNum(s, 1, 365, &r->day)) return false;
  } else if (s[0] == 'M') {
    s.remove_prefix(1);
    r->kind = Rule::kMonthWeekDay;
    if (!ruleNum(s, 1, 12, &r->mon) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!ruleNum(s, 1, 5, &r->week) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!ruleNum(s, 0, 6, &r->day)) return false;
  } else {
    r->kind = Rule::kDayOfYear;
    if (!ruleNum(s, 0, 365, &r->day)) return false;
  }
  r->time = 2 * 3600;
  if (!s.empty() && s[0] == '/') {
    s.remove_prefix(1);
    // The time may be negative or exceed a day: "/-1" means 23:00 on the day before the named
    // date.
    if (!ruleOffset(s, &r->time)) return false;
  }
  return true;
}

// Seconds from the start of `year` (UTC midnight) to the instant the rule
// names, where `offset` is the zone offset in force just before it.
int64_t ruleTime(int64_t year, const Rule& r, int offset) {
  int64_t day = 0;  // 0-based day of the year
  switch (r.kind) {
    case Rule::kJulian:
      day = r.day - 1;
      // J numbering has no place for 29 February, so J60 is 1 March in every year. In a leap year
      // that day has index 60, not 59, hence the extra step.
      if (internal::isLeap(year) && r.day >= 60) ++day;
      break;
    case Rule::kDayOfYear:
      // This form is zero-based and counts 29 February, so it needs no leap-year correction.
      day = r.day;
      break;
    case Rule::kMonthWeekDay: {
      const int64_t first = internal::daysFromCivil(year, r.mon, 1);
      // d becomes the zero-based day of the month of the first such weekday. For M4.5.0 in 2024, 1
      // April is a Monday, so 0 - 1 = -1 becomes 6, which is Sunday 7 April.
      int d = r.day - internal::weekdayOfDays(first);
      if (d < 0) d += 7;
      for (int i = 1; i < r.week; ++i) {
        // Week 5 means the last such weekday, so stepping stops before it leaves the month. In
        // April 2024 d goes 6, 13, 20, 27 and stops, as 34 is past the 30 days: 28 April.
        if (d + 7 >= internal::daysIn(r.mon, year)) break;
        d += 7;
      }
      day = first + d - internal::daysFromCivil(year, 1, 1);
      break;
    }
  }
  // The rule gives wall time; taking away the offset turns it into UTC. 02:00 at offset -18000 is
  // 7200 + 18000 = 25200, or 07:00 UTC.
  return day * kSecondsPerDay + r.time - offset;
}

// The zone the rule `s` gives at Unix second `sec`; `lastTx` is where the
// rule takes over.
bool ruleZone(std::string_view s, int64_t lastTx, int64_t sec, RuleZone* out) {
  std::string_view stdName, dstName;
  int stdOffset = 0, dstOffset = 0;
  if (!ruleName(s, &stdName) || !ruleOffset(s, &stdOffset)) return false;
  // Rules count west of Greenwich as positive, the rest of the code east: "EST5" becomes -18000.
  stdOffset = -stdOffset;
  // With no daylight name, standard time holds from lastTx onwards without end.
  if (s.empty() || s[0] == ',') {
    *out = RuleZone{stdName, stdOffset, false, lastTx, kOmega};
    return true;
  }
  if (!ruleName(s, &dstName)) return false;
  if (s.empty() || s[0] == ',') {
    // Without an offset of its own, daylight time is one hour ahead of standard time.
    dstOffset = stdOffset + 3600;
  } else {
    if (!ruleOffset(s, &dstOffset)) return false;
    dstOffset = -dstOffset;
  }
  static constexpr std::string_view kDefaultRule = ",M3.2.0,M11.1.0";
  // Daylight time without dates runs from the second Sunday in March to the first Sunday in
  // November.
  if (s.empty()) s = kDefaultRule;
  if (s[0] != ',' && s[0] != ';') return false;
  s.remove_prefix(1);
  Rule startRule, endRule;
  if (!ruleDate(s, &startRule) || s.empty() || s[0] != ',') return false;
  s.remove_prefix(1);
  if (!ruleDate(s, &endRule) || !s.empty()) return false;

  // Floor division puts seconds before the epoch on the right day: second -1 belongs to
  // 1969-12-31. The year used below is therefore the UTC year of sec, not the local one.
  const int64_t days =
      internal::floorDiv(sec, kSecondsPerDay) + internal::kUnixToAbs / kSecondsPerDay;
  const int64_t year = internal::civilFromDays(days).year;
  const int64_t yearStart =
      (internal::daysFromCivil(year, 1, 1) - internal::kUnixToAbs / kSecondsPerDay) *
      kSecondsPerDay;
  const int64_t yearEnd = yearStart + (internal::isLeap(year) ? 366 : 365) * kSecondsPerDay;
  // Daylight time starts on the standard clock and ends on the daylight clock, so each date takes
  // the other zone's offset. For "CET-1CEST,M3.5.0,M10.5.0/3" both changes fall at 01:00 UTC:
  // 02:00 less one hour, and 03:00 less two.
  int64_t startSec = yearStart + ruleTime(year, startRule, stdOffset);
  int64_t endSec = yearStart + ruleTime(year, endRule, dstOffset);
  bool stdIsDST = false, dstIsDST = true;
  // Southern hemisphere: daylight time spans the turn of the year.
  if (endSec < startSec) {
    // After the swap the "dst" variables describe whatever holds in the middle of the year, here
    // standard time. The flags move with the names and offsets, so isDST stays true to the zone.
    std::swap(startSec, endSec);
    std::swap(stdName, dstName);
    std::swap(stdOffset, dstOffset);
    std::swap(stdIsDST, dstIsDST);
  }
  // The outer periods stop at the edges of the UTC year although the same zone goes on past them,
  // because the dates are worked out for one year only.
  if (sec < startSec) {
    *out = RuleZone{stdName, stdOffset, stdIsDST, yearStart, startSec};
  } else if (sec >= endSec) {
    *out = RuleZone{stdName, stdOffset, stdIsDST, endSec, yearEnd};
  } else {
    *out = RuleZone{dstName, dstOffset, dstIsDST, startSec, endSec};
  }
  return true;
}

// ---------------------------------------------------------------------------
// TZif files.

class ByteReader {
 public:
  explicit ByteReader(std::string_view d) : d_(d) {}
  bool ok() const { return ok_; }
  // Returns the next n bytes as a view into the input. A failure sticks: later calls return
  // nothing, so a caller can read many fields and test ok() once.
  std::string_view take(uint64_t n) {
    if (!ok_ || n > d_.size()) {
      ok_ = false;
      return {};
    }
    std::string_view r = d_.substr(0, n);
    d_.remove_prefix(n);
    return r;
  }
  uint32_t be32() {
    std::string_view b = take(4);
    // take returned an empty view if the input ran out, so this test must come before the
    // indexing.
    if (!ok_) return 0;
    return (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) |
           (uint32_t(uint8_t(b[2])) << 8) | uint32_t(uint8_t(b[3]));
  }
  uint64_t be64() {
    uint64_t hi = be32();
    uint64_t lo = be32();
    return (hi << 32) | lo;
  }
  std::string_view rest() const { return d_; }

 private:
  std::string_view d_;
  bool ok_ = true;
};

base::Error badData() { return base::Error("malformed time zone information", kLocationError); }

// Array lengths from a TZif header, declared in the order readHeader reads them.
struct Counts {
  uint32_t isut, isstd, leap, time, type, chars;
};

// Checks the magic and leaves r just past the 44-byte header, at the first array. Input that is
// too short also gives false.
bool readHeader(ByteReader& r, char* version, Counts* n) {
  if (r.take(4) != "TZif") return false;
  std::string_view v = r.take(1);
  if (!r.ok()) return false;
  *version = v[0];
  r.take(15);
  n->isut = r.be32();
  n->isstd = r.be32();
  n->leap = r.be32();
  n->time = r.be32();
  n->type = r.be32();
  n->chars = r.be32();
  return r.ok();
}

}  // namespace

// Reads the arrays first and checks their sizes together, then builds zones and transitions, and
// last picks up the rule in the footer. The indices are checked here, so Lookup can use them
// without checks of its own.
base::Result<std::unique_ptr<Location>> internal::parseTZif(std::string name,
                                                            std::string_view data) {
  ByteReader r(data);
  char version = 0;
  Counts n{};
  if (!readHeader(r, &version, &n)) return badData();
  bool wide = false;
  // Version 1 files have a zero byte here and only the 32-bit block.
  if (version >= '2') {
    // Skip the 32-bit block; the 64-bit block that follows says everything.
    r.take(uint64_t(n.time) * 5 + uint64_t(n.type) * 6 + n.chars + uint64_t(n.leap) * 8 + n.isstd +
           n.isut);
    // The skip needs no test of its own: if it ran past the end, the reader stays failed and this
    // header read fails too.
    if (!readHeader(r, &version, &n)) return badData();
    wide = true;
  }
  const uint64_t timeSize = wide ? 8 : 4;
  std::string_view times = r.take(uint64_t(n.time) * timeSize);
  std::string_view indices = r.take(n.time);
  std::string_view types = r.take(uint64_t(n.type) * 6);
  std::string_view chars = r.take(n.chars);
  // Leap seconds and the two indicator arrays are not used, but must be passed over so that r ends
  // at the footer.
  r.take(uint64_t(n.leap) * (timeSize + 4));
  r.take(n.isstd);
  r.take(n.isut);
  if (!r.ok()) return badData();
  // Transitions name their zone by a single byte, so more than 256 could not be addressed; at
  // least one is needed because index 0 is used as a default.
  if (n.type == 0 || n.type > 256) return badData();
  if ((n.isstd != 0 && n.isstd != n.type) || (n.isut != 0 && n.isut != n.type)) return badData();

  std::vector<Location::Zone> zones;
  zones.reserve(n.type);
  for (uint32_t i = 0; i < n.type; ++i) {
    std::string_view t = types.substr(i * 6, 6);
    // Built unsigned and converted to signed below, so zones west of Greenwich come out negative:
    // FF FF B9 B0 is -18000.
    uint32_t off = (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
                   (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
    bool dst = t[4] != 0;
    uint8_t abbr = uint8_t(t[5]);
    if (abbr >= chars.size()) return badData();
    // Abbreviations share one table of NUL-terminated strings, and an index may point into the
    // middle of one. Without a closing NUL the name runs to the end of the table.
    std::string_view nm = chars.substr(abbr);
    nm = nm.substr(0, nm.find('\0'));
    zones.push_back(Location::Zone{std::string(nm), static_cast<int32_t>(off), dst});
  }
  std::vector<Location::Transition> tx;
  tx.reserve(n.time);
  for (uint32_t i = 0; i < n.time; ++i) {
    int64_t when = 0;
    std::string_view b = times.substr(i * timeSize, timeSize);
    uint64_t u = 0;
    for (char c : b) u = (u << 8) | uint8_t(c);
    // A 32-bit time must pass through int32_t to keep its sign; otherwise times before 1970 would
    // land in the far future.
    when = wide ? static_cast<int64_t>(u) : static_cast<int32_t>(static_cast<uint32_t>(u));
    uint8_t idx = uint8_t(indices[i]);
    if (idx >= n.type) return badData();
    tx.push_back(Location::Transition{when, idx});
  }
  // A zone without changes gets one transition at the start of time, so Lookup can still reach the
  // footer rule.
  if (tx.empty()) tx.push_back(Location::Transition{kAlpha, 0});

  std::string extend;
  std::string_view footer = r.rest();
  // The footer is a rule between two newlines. If the closing newline is absent, the rule is
  // ignored and the last transition holds for good.
  if (wide && footer.size() > 2 && footer[0] == '\n') {
    size_t end = footer.find('\n', 1);
    if (end != std::string_view::npos) extend = std::string(footer.substr(1, end - 1));
  }
  return std::make_unique<Location>(std::move(name), std::move(zones), std::move(tx),
                                    std::move(extend));
}

namespace {

using internal::parseTZif;

// Reads a whole regular file of at most 10 MB.
bool readSmallFile(const std::string& path, std::string* out) {
  // c_str() would end at the NUL and open a different, shorter path.
  if (path.find('\0') != std::string::npos) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  constexpr size_t kMax = 10 << 20;
  std::string data;
  char buf[8192];
  bool ok = true;
  while (true) {
    size_t got = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, got);
    // Checked after each chunk, so an oversized file is dropped without being read to its end.
    if (data.size() > kMax) {
      ok = false;
      break;
    }
    // A short read means either end of file or an error; ferror tells them apart.
    if (got < sizeof buf) {
      ok = !std::ferror(f);
      break;
    }
  }
  std::fclose(f);
  if (ok) *out = std::move(data);
  return ok;
}

// The order is the search order: ZONEINFO comes first, so its files win over the system's.
std::vector<std::string> zoneDirs() {
  std::vector<std::string> dirs;
  if (const char* zi = std::getenv("ZONEINFO"); zi && *zi) dirs.emplace_back(zi);
  for (const char* d :
       {"/usr/share/zoneinfo", "/usr/share/lib/zoneinfo", "/usr/lib/locale/TZ", "/etc/zoneinfo"}) {
    dirs.emplace_back(d);
  }
  return dirs;
}

// Loads `name` from the zone directories under the location name `as`.
base::Result<std::unique_ptr<Location>> loadFromDirs(std::string_view name, std::string as) {
  std::optional<base::Error> firstErr;
  for (const std::string& dir : zoneDirs()) {
    std::string data;
    // Unreadable files are passed over silently, while a malformed one is remembered and the
    // search goes on. Its error is then reported in place of "unknown time zone" if no directory
    // has a good copy.
    if (!readSmallFile(dir + "/" + std::string(name), &data)) continue;
    auto loc = parseTZif(as, data);
    if (loc.ok()) return loc;
    if (!firstErr) firstErr = loc.error();
  }
  if (firstErr) return *firstErr;
  return base::Error("unknown time zone " + std::string(name), kLocationError);
}

// Unset TZ means /etc/localtime, an empty one UTC, a path that file, and other text a zone name or
// else a rule. Whatever fails ends in UTC, so the result is never null. The caller owns it.
const Location* makeLocal() {
  const char* env = std::getenv("TZ");
  if (env == nullptr) {
    std::string data;
    if (readSmallFile("/etc/localtime", &data)) {
      auto loc = parseTZif("Local", data);
      if (loc.ok()) return std::move(loc).value().release();
    }
  } else if (*env != '\0') {
    std::string_view tz = env;
    if (tz[0] == ':') tz.remove_prefix(1);
    if (!tz.empty() && tz[0] == '/') {
      std::string data;
      if (readSmallFile(std::string(tz), &data)) {
        auto loc = parseTZif(tz == "/etc/localtime" ? "Local" : std::string(tz), data);
        if (loc.ok()) return std::move(loc).value().release();
      }
    } else if (!tz.empty() && tz != "UTC") {
      // A name with ".." could climb out of the zone directories, so it is not looked up as a
      // file.
      if (tz.find("..") == std::string_view::npos) {
        auto loc = loadFromDirs(tz, std::string(tz));
        if (loc.ok()) return std::move(loc).value().release();
      }
      // Not a zone file: perhaps a rule such as "EST5EDT,M3.2.0,M11.1.0".
      RuleZone z;
      std::string rule(tz);
      // Evaluating at second 0 tests that the rule parses and supplies a zone to fall back on.
      // Lookup evaluates the rule afresh for each instant. z.name points into rule, so it is
      // copied before rule is moved.
      if (ruleZone(rule, kAlpha, 0, &z)) {
        std::vector<Location::Zone> zones{{std::string(z.name), z.offset, z.isDST}};
        std::vector<Location::Transition> tx{{kAlpha, 0}};
        return new Location(std::string(tz), std::move(zones), std::move(tx), std::move(rule));
      }
    }
  }
  // A location without zones is UTC to Lookup.
  return new Location("UTC", {}, {}, "");
}

}  // namespace

// ---------------------------------------------------------------------------

Location::Location(std::string name, std::vector<Zone> zones, std::vector<Transition> tx,
                   std::string extend)
    : name_(std::move(name)),
      zones_(std::move(zones)),
      tx_(std::move(tx)),
      extend_(std::move(extend)) {}

// The zone for instants before the first transition: the first zone when no
// transition uses it, else the first standard-time zone.
size_t Location::firstZone() const {
  bool firstUsed = false;
  for (const Transition& t : tx_) {
    if (t.index == 0) {
      firstUsed = true;
      break;
    }
  }
  if (!firstUsed) return 0;
  // If the first change goes into daylight time, the nearest standard zone listed before it is the
  // likeliest predecessor.
  if (!tx_.empty() && zones_[tx_[0].index].isDST) {
    for (int i = int(tx_[0].index) - 1; i >= 0; --i) {
      if (!zones_[i].isDST) return size_t(i);
    }
  }
  for (size_t i = 0; i < zones_.size(); ++i) {
    if (!zones_[i].isDST) return i;
  }
  return 0;
}

// Finds the last transition at or before unix by binary search, which needs tx_ in ascending
// order.
ZoneInfo Location::Lookup(int64_t unix) const {
  if (zones_.empty()) return ZoneInfo{"UTC", 0, false, kAlpha, kOmega};
  if (tx_.empty() || unix < tx_[0].when) {
    const Zone& z = zones_[firstZone()];
    return ZoneInfo{z.name, z.offset, z.isDST, kAlpha, tx_.empty() ? kOmega : tx_[0].when};
  }
  size_t lo = 0, hi = tx_.size();
  int64_t end = kOmega;
  // Throughout, tx_[lo].when <= unix < end. With transitions at 0, 100 and 200 and unix 150, lo
  // moves to 1, then hi to 2 with end 200.
  while (hi - lo > 1) {
    size_t m = lo + (hi - lo) / 2;
    if (unix < tx_[m].when) {
      end = tx_[m].when;
      hi = m;
    } else {
      lo = m;
    }
  }
  const Zone& z = zones_[tx_[lo].index];
  ZoneInfo info{z.name, z.offset, z.isDST, tx_[lo].when, end};
  // The rule takes over only after the last transition; if it does not parse, that transition's
  // zone stands.
  if (lo == tx_.size() - 1 && !extend_.empty()) {
    RuleZone rz;
    if (ruleZone(extend_, info.start, unix, &rz)) {
      return ZoneInfo{rz.name, rz.offset, rz.isDST, rz.start, rz.end};
    }
  }
  return info;
}

bool Location::LookupName(std::string_view abbrev, int64_t unix, int* offset) const {
  // Prefer a zone of that name that is in effect at that time (in Sydney
  // both standard and daylight time have been abbreviated "EST").
  for (const Zone& z : zones_) {
    if (z.name == abbrev) {
      // unix is a wall-clock reading counted as if it were UTC, so the zone's own offset is taken
      // off to get the instant to test.
      ZoneInfo info = Lookup(unix - z.offset);
      if (info.name == z.name) {
        *offset = info.offset;
        return true;
      }
    }
  }
  // No zone of that name is in effect then, so the first one with the name is used.
  for (const Zone& z : zones_) {
    if (z.name == abbrev) {
      *offset = z.offset;
      return true;
    }
  }
  return false;
}

// One shared object for the whole process: time.cpp recognises UTC by comparing this pointer.
const Location* UTC() {
  static const Location* utc = new Location("UTC", {}, {}, "");
  return utc;
}

// The environment is read on the first call only; later changes to TZ have no effect.
const Location* Local() {
  static const Location* local = makeLocal();
  return local;
}

// Equal name and offset give the same pointer. Entries are not removed, so the pointer stays valid
// for the life of the process.
const Location* FixedZone(std::string_view name, int offsetSeconds) {
  static std::mutex mu;
  static auto* cache = new std::map<std::pair<std::string, int>, std::unique_ptr<Location>>();
  std::lock_guard<std::mutex> lock(mu);
  auto key = std::make_pair(std::string(name), offsetSeconds);
  auto it = cache->find(key);
  if (it != cache->end()) return it->second.get();
  std::vector<Location::Zone> zones{{std::string(name), offsetSeconds, false}};
  std::vector<Location::Transition> tx{{kAlpha, 0}};
  auto loc = std::make_unique<Location>(std::string(name), std::move(zones), std::move(tx), "");
  const Location* p = loc.get();
  cache->emplace(std::move(key), std::move(loc));
  return p;
}

base::Result<const Location*> LoadLocation(std::string_view name) {
  if (name.empty() || name == "UTC") return UTC();
  if (name == "Local") return Local();
  if (name.find("..") != std::string_view::npos || name[0] == '/' || name[0] == '\\' ||
      name.find('\0') != std::string_view::npos) {
    return base::Error("time: invalid location name", kLocationError);
  }
  static std::mutex mu;
  static auto* cache = new std::map<std::string, std::unique_ptr<Location>, std::less<>>();
  // Held while the file loads, so two threads asking for the same name do not both load it.
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache->find(name);
  if (it != cache->end()) return static_cast<const Location*>(it->second.get());
  auto loc = loadFromDirs(name, std::string(name));
  // Failures are not cached, so a later call tries the files again.
  if (!loc.ok()) return loc.error();
  const Location* p = loc.value().get();
  cache->emplace(std::string(name), std::move(loc).value());
  return p;
}

base::Result<const Location*> LoadLocationFromTZData(std::string_view name, std::string_view data) {
  auto loc = parseTZif(std::string(name), data);
  if (!loc.ok()) return loc.error();
  // Kept reachable for the life of the process, like every location.
  static std::mutex mu;
  static auto* kept = new std::vector<std::unique_ptr<Location>>();
  std::lock_guard<std::mutex> lock(mu);
  // Growing the vector moves the owning pointers, not the locations, so pointers handed out
  // earlier stay valid.
  kept->push_back(std::move(loc).value());
  return static_cast<const Location*>(kept->back().get());
}

}  // namespace vorn::gotime

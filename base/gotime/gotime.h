// gotime: the time type of vorn.
//
// A `Time` is an instant (whole seconds plus nanoseconds) together with the
// `Location` it is displayed in. The zero `Time` is 0001-01-01 00:00:00 UTC.
// Times are small values (16 bytes plus a pointer) and cheap to copy.
//
// Formatting and parsing use layouts written as the reference moment
//
//     Mon Jan 2 15:04:05 MST 2006      (Unix time 1136239445, offset -0700)
//
// laid out the way the output should look. The elements recognised are
//
//     year          2006 06
//     month         January Jan 1 01
//     weekday       Monday Mon
//     day           2 _2 02         day of year   __2 002
//     hour          15 3 03         minute        4 04       second   5 05
//     AM/PM         PM pm
//     zone          MST  Z07:00 Z0700 Z07 Z07:00:00 Z070000
//                        -07:00 -0700 -07 -07:00:00 -070000
//     fraction      .000 .999 (or ,000 ,999; any number of 0s or 9s)
//
// "Jan" and "Mon" followed by a lower-case letter are plain text (so "Month"
// is not "Mon" + "th"). Everything else is copied. `Z` forms write "Z" for a
// zero offset; `.9` forms drop trailing zeros (and the separator when the
// fraction is zero). When parsing, a fraction after the seconds is accepted
// even when the layout does not show one, a blank in the layout matches any
// run of blanks, and month/weekday names match regardless of case.
//
// `Duration` is a signed 64-bit count of nanoseconds, a type of its own.
//
// Locations are immutable and live for the whole process, so `const
// Location*` can be stored and shared between threads freely. A null
// location pointer is read as UTC everywhere.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::gotime {

// Error kinds of this module, for identity tests.
inline constexpr base::ErrorKind kParseError{"time parse error"};
inline constexpr base::ErrorKind kDurationError{"duration parse error"};
inline constexpr base::ErrorKind kLocationError{"unknown time zone"};

// ---------------------------------------------------------------------------
// Duration

class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t nanoseconds) : ns_(nanoseconds) {}
  template <class Rep, class Period>
  constexpr Duration(std::chrono::duration<Rep, Period> d)  // NOLINT: implicit by design
      : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  // The count of nanoseconds.
  constexpr int64_t count() const { return ns_; }
  constexpr int64_t Nanoseconds() const { return ns_; }
  constexpr int64_t Microseconds() const { return ns_ / 1000; }
  constexpr int64_t Milliseconds() const { return ns_ / 1000000; }
  // Floating-point counts, exact to the nanosecond where a double allows.
  double Seconds() const;
  double Minutes() const;
  double Hours() const;

  // The compact form: "1h2m3.5s", "12.345678ms", "750µs", "-3ns", "0s".
  std::string String() const;

  // `d` rounded toward zero to a multiple of `m` (unchanged when m <= 0).
  Duration Truncate(Duration m) const;
  // `d` rounded to the nearest multiple of `m`, halfway away from zero,
  // saturating at the extremes (unchanged when m <= 0).
  Duration Round(Duration m) const;
  // |d|; the most negative duration gives the most positive one.
  Duration Abs() const;

  constexpr std::chrono::nanoseconds chrono() const { return std::chrono::nanoseconds(ns_); }

  friend constexpr auto operator<=>(Duration, Duration) = default;
  friend constexpr Duration operator+(Duration a, Duration b) {
    return Duration(
        static_cast<int64_t>(static_cast<uint64_t>(a.ns_) + static_cast<uint64_t>(b.ns_)));
  }
  friend constexpr Duration operator-(Duration a, Duration b) {
    return Duration(
        static_cast<int64_t>(static_cast<uint64_t>(a.ns_) - static_cast<uint64_t>(b.ns_)));
  }
  friend constexpr Duration operator-(Duration a) {
    return Duration(static_cast<int64_t>(0 - static_cast<uint64_t>(a.ns_)));
  }
  friend constexpr Duration operator*(Duration a, int64_t k) {
    return Duration(static_cast<int64_t>(static_cast<uint64_t>(a.ns_) * static_cast<uint64_t>(k)));
  }
  friend constexpr Duration operator*(int64_t k, Duration a) { return a * k; }
  friend constexpr Duration operator/(Duration a, int64_t k) { return Duration(a.ns_ / k); }
  friend constexpr int64_t operator/(Duration a, Duration b) { return a.ns_ / b.ns_; }
  friend constexpr Duration operator%(Duration a, Duration b) { return Duration(a.ns_ % b.ns_); }
  Duration& operator+=(Duration b) { return *this = *this + b; }
  Duration& operator-=(Duration b) { return *this = *this - b; }

 private:
  int64_t ns_ = 0;
};

inline constexpr Duration Nanosecond{1};
inline constexpr Duration Microsecond{1000};
inline constexpr Duration Millisecond{1000000};
inline constexpr Duration Second{1000000000};
inline constexpr Duration Minute{60 * 1000000000LL};
inline constexpr Duration Hour{3600 * 1000000000LL};
inline constexpr Duration MinDuration{INT64_MIN};
inline constexpr Duration MaxDuration{INT64_MAX};

// Parses "[-+]" followed by one or more "<number>[.<fraction>]<unit>" with
// units ns, us, µs (micro sign or Greek mu), ms, s, m, h: "1h30m", "2.5s",
// "-300ms". "0" alone is zero. Errors read like
//   time: invalid duration "x"
//   time: missing unit in duration "5"
//   time: unknown unit "d" in duration "3d"
base::Result<Duration> ParseDuration(std::string_view s);

std::ostream& operator<<(std::ostream& os, Duration d);

// ---------------------------------------------------------------------------
// Calendar names

enum Month : int {
  January = 1,
  February,
  March,
  April,
  May,
  June,
  July,
  August,
  September,
  October,
  November,
  December
};
enum Weekday : int { Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

// English names ("January", "Sunday"); out-of-range values give "%!Month(13)"
// and "%!Weekday(9)" as the formatter of the platform would.
std::string MonthName(Month m);
std::string WeekdayName(Weekday d);

// ---------------------------------------------------------------------------
// Locations

// What is in effect at one instant in a location.
struct ZoneInfo {
  std::string_view name;  // abbreviation such as "CET"; may be empty for fixed zones
  int offset = 0;         // seconds east of UTC
  bool isDST = false;
  int64_t start = 0;  // Unix seconds where this zone period starts (inclusive)
  int64_t end = 0;    // and ends (exclusive)
};

class Location {
 public:
  // The name given when the location was made: "UTC", "Local",
  // "Europe/Berlin", or the name of a fixed zone.
  const std::string& String() const { return name_; }
  const std::string& name() const { return name_; }

  // The zone in effect at Unix second `unix`.
  ZoneInfo Lookup(int64_t unix) const;
  // The offset of the zone abbreviated `abbrev` around Unix second `unix`;
  // false when the location has no zone of that name.
  bool LookupName(std::string_view abbrev, int64_t unix, int* offset) const;

  struct Zone {
    std::string name;
    int offset;
    bool isDST;
  };
  struct Transition {
    int64_t when;
    uint8_t index;
  };

  // Locations are made only by the functions below.
  Location(std::string name, std::vector<Zone> zones, std::vector<Transition> tx,
           std::string extend);
  Location(const Location&) = delete;
  Location& operator=(const Location&) = delete;

 private:
  size_t firstZone() const;

  std::string name_;
  std::vector<Zone> zones_;
  std::vector<Transition> tx_;
  std::string extend_;  // POSIX TZ rule for instants after the last transition
};

const Location* UTC();
// The system's zone: TZ (":name", "name", "/path", or a POSIX rule such as
// "EST5EDT,M3.2.0,M11.1.0"), else /etc/localtime, else UTC. Read once. Named
// after TZ when TZ names it ("Local" for /etc/localtime and an unset TZ).
const Location* Local();
// A zone that always has the given name and offset (seconds east of UTC).
// Equal requests give the same pointer.
const Location* FixedZone(std::string_view name, int offsetSeconds);
// "" and "UTC" give UTC, "Local" gives Local(), other names are read from the
// zoneinfo files ($ZONEINFO if set, then /usr/share/zoneinfo). Loaded
// locations are cached. Errors: "unknown time zone X", "time: invalid
// location name".
base::Result<const Location*> LoadLocation(std::string_view name);
// A location from the bytes of a TZif file (versions 1 to 3).
base::Result<const Location*> LoadLocationFromTZData(std::string_view name, std::string_view data);

// ---------------------------------------------------------------------------
// Layouts

inline constexpr std::string_view Layout = "01/02 03:04:05PM '06 -0700";
inline constexpr std::string_view ANSIC = "Mon Jan _2 15:04:05 2006";
inline constexpr std::string_view UnixDate = "Mon Jan _2 15:04:05 MST 2006";
inline constexpr std::string_view RubyDate = "Mon Jan 02 15:04:05 -0700 2006";
inline constexpr std::string_view RFC822 = "02 Jan 06 15:04 MST";
inline constexpr std::string_view RFC822Z = "02 Jan 06 15:04 -0700";
inline constexpr std::string_view RFC850 = "Monday, 02-Jan-06 15:04:05 MST";
inline constexpr std::string_view RFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";
inline constexpr std::string_view RFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";
inline constexpr std::string_view RFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view RFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view Kitchen = "3:04PM";
inline constexpr std::string_view Stamp = "Jan _2 15:04:05";
inline constexpr std::string_view StampMilli = "Jan _2 15:04:05.000";
inline constexpr std::string_view StampMicro = "Jan _2 15:04:05.000000";
inline constexpr std::string_view StampNano = "Jan _2 15:04:05.000000000";
inline constexpr std::string_view DateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view DateOnly = "2006-01-02";
inline constexpr std::string_view TimeOnly = "15:04:05";

// ---------------------------------------------------------------------------
// Time

struct CivilDate {
  int year;
  Month month;
  int day;
};
struct Clock {
  int hour, minute, second;
};
struct IsoWeek {
  int year, week;
};

class Time {
 public:
  // The zero time, 0001-01-01 00:00:00 UTC.
  Time() = default;

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  // Calendar fields in the time's own location.
  CivilDate Date() const;
  Clock ClockTime() const;
  int Year() const;
  gotime::Month Month() const;
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Nanosecond() const { return nsec_; }
  gotime::Weekday Weekday() const;
  int YearDay() const;  // 1..366
  IsoWeek ISOWeek() const;

  // Seconds (and nanoseconds, ...) since 1970-01-01 00:00:00 UTC. UnixNano
  // and friends wrap when the instant is out of their range.
  int64_t Unix() const;
  int64_t UnixMilli() const;
  int64_t UnixMicro() const;
  int64_t UnixNano() const;

  // The same instant in another location (null means UTC).
  Time In(const gotime::Location* loc) const;
  Time UTC() const { return In(nullptr); }
  Time Local() const { return In(gotime::Local()); }
  const gotime::Location* Location() const;
  // The zone abbreviation and offset in effect at this instant.
  ZoneInfo Zone() const;

  // Adding saturates at the ends of the representable range.
  Time Add(Duration d) const;
  // t - u, saturating at MinDuration/MaxDuration.
  Duration Sub(const Time& u) const;
  // The time `years`, `months` and `days` later, normalised like Date
  // (October 31 plus one month is December 1).
  Time AddDate(int years, int months, int days) const;

  bool Before(const Time& u) const;
  bool After(const Time& u) const;
  // Same instant, whatever the locations.
  bool Equal(const Time& u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
  // -1, 0 or +1 by instant.
  int Compare(const Time& u) const;

  // Rounded down (or to the nearest, halfway up) to a multiple of d since
  // the zero time; unchanged when d <= 0. Works on the absolute instant,
  // not on the wall clock of the location.
  Time Truncate(Duration d) const;
  Time Round(Duration d) const;

  // Layout-based formatting (see the top of this file).
  std::string Format(std::string_view layout) const;
  void AppendFormat(std::string& out, std::string_view layout) const;
  // "2006-01-02 15:04:05.999999999 -0700 MST".
  std::string String() const;

  std::chrono::system_clock::time_point ToChrono() const;            // saturates
  static Time FromChrono(std::chrono::system_clock::time_point tp);  // in Local()

  // Identical: same instant and same location (a null location and UTC()
  // are the same). Use Equal to compare instants only.
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_ && a.loc_ == b.loc_;
  }
  friend Time operator+(const Time& t, Duration d) { return t.Add(d); }
  friend Time operator-(const Time& t, Duration d) { return t.Add(-d); }
  friend Duration operator-(const Time& t, const Time& u) { return t.Sub(u); }

  // Internal representation: seconds since 0001-01-01 00:00:00 UTC.
  int64_t absSeconds() const { return sec_; }
  static Time fromAbs(int64_t sec, int32_t nsec, const gotime::Location* loc);

 private:
  int64_t localAbs() const;  // sec_ shifted by the zone offset

  int64_t sec_ = 0;
  int32_t nsec_ = 0;
  const gotime::Location* loc_ = nullptr;  // null: UTC
};

// The current time in Local().
Time Now();
// The local time of the given Unix seconds and nanoseconds (nsec may lie
// outside [0, 1e9)).
Time Unix(int64_t sec, int64_t nsec = 0);
Time UnixMilli(int64_t msec);
// The time at the given wall clock in `loc`, normalising every field that
// is out of range (month 13 is January of the next year, day 0 the last day
// of the previous month, ...). In a gap or overlap of a zone change the
// result is one of the two candidates, as the offsets dictate.
Time Date(int year, int month, int day, int hour = 0, int min = 0, int sec = 0, int nsec = 0,
          const Location* loc = nullptr);

Duration Since(const Time& t);
Duration Until(const Time& t);

// Parses `value` laid out as `layout`. Without zone information the result
// is UTC; a zone offset becomes Local() when the local zone has that offset
// then, otherwise a fixed zone; a zone abbreviation becomes Local() when the
// local zone uses it then, "UTC" is UTC, "GMT+3" is that offset, and any
// other abbreviation a zone of that name at offset 0. A day of the month
// from 0 to 31 is accepted in every month and rolls over into the
// neighbouring month (February 30 is March 2 or 1).
// Errors read like
//   parsing time "x" as "2006-01-02": cannot parse "x" as "2006"
//   parsing time "2006-13-01": month out of range
base::Result<Time> Parse(std::string_view layout, std::string_view value);
// Like Parse, but a value without zone information is in `loc`, and `loc`
// plays the part of the local zone for offsets and abbreviations.
base::Result<Time> ParseInLocation(std::string_view layout, std::string_view value,
                                   const Location* loc);

std::ostream& operator<<(std::ostream& os, const Time& t);

}  // namespace vorn::gotime

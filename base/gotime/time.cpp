// Time: instants, calendar fields, arithmetic and zone conversion.
#include <ostream>

#include "gotime/gotime.h"
#include "gotime/internal.h"

namespace vorn::gotime {

using internal::floorDiv;
using internal::floorMod;
using internal::kSecondsPerDay;
using internal::kUnixToAbs;

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// UTC is stored as null, so a Time without a location and one set to UTC() hold the same value.
const Location* normLoc(const Location* loc) { return loc == UTC() ? nullptr : loc; }

}  // namespace

// sec counts from 0001-01-01 UTC. nsec must already lie in 0..999999999; it is not checked here,
// and the comparisons rely on it.
Time Time::fromAbs(int64_t sec, int32_t nsec, const gotime::Location* loc) {
  Time t;
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.loc_ = normLoc(loc);
  return t;
}

const Location* Time::Location() const { return loc_ ? loc_ : gotime::UTC(); }

ZoneInfo Time::Zone() const {
  if (!loc_) return ZoneInfo{"UTC", 0, false, internal::kAlpha, internal::kOmega};
  return loc_->Lookup(internal::wrapSub(sec_, kUnixToAbs));
}

// Shifts the instant by the zone offset, so that plain UTC calendar arithmetic on the result
// yields local fields. Lookup wants Unix seconds, hence the change of epoch for its argument.
int64_t Time::localAbs() const {
  if (!loc_) return sec_;
  return internal::wrapAdd(sec_, loc_->Lookup(internal::wrapSub(sec_, kUnixToAbs)).offset);
}

CivilDate Time::Date() const {
  // Floor division keeps times before year 1 on the right day: second -1 is day -1, not day 0.
  internal::Civil c = internal::civilFromDays(floorDiv(localAbs(), kSecondsPerDay));
  return CivilDate{static_cast<int>(c.year), static_cast<gotime::Month>(c.month), c.day};
}

Clock Time::ClockTime() const {
  // floorMod keeps the result in 0..86399 for negative seconds too: -1 gives 23:59:59.
  int s = static_cast<int>(floorMod(localAbs(), kSecondsPerDay));
  return Clock{s / 3600, s / 60 % 60, s % 60};
}

int Time::Year() const { return Date().year; }
Month Time::Month() const { return Date().month; }
int Time::Day() const { return Date().day; }
int Time::Hour() const { return ClockTime().hour; }
int Time::Minute() const { return ClockTime().minute; }
int Time::Second() const { return ClockTime().second; }

Weekday Time::Weekday() const {
  return static_cast<gotime::Weekday>(
      internal::weekdayOfDays(floorDiv(localAbs(), kSecondsPerDay)));
}

int Time::YearDay() const {
  const int64_t days = floorDiv(localAbs(), kSecondsPerDay);
  const internal::Civil c = internal::civilFromDays(days);
  return static_cast<int>(days - internal::daysFromCivil(c.year, 1, 1)) + 1;
}

IsoWeek Time::ISOWeek() const {
  // The week belongs to the year of its Thursday.
  int64_t days = floorDiv(localAbs(), kSecondsPerDay);
  int wd = internal::weekdayOfDays(days);
  // Moves to the Thursday of the same Monday-to-Sunday week; Sunday ends the week, so it goes back
  // three days. Sunday 2021-01-03 moves to 2020-12-31, day index 365, and 365 / 7 + 1 makes it
  // week 53 of 2020.
  int shift = wd == 0 ? -3 : 4 - wd;
  days += shift;
  const internal::Civil c = internal::civilFromDays(days);
  const int64_t yday = days - internal::daysFromCivil(c.year, 1, 1);
  return IsoWeek{static_cast<int>(c.year), static_cast<int>(yday / 7 + 1)};
}

int64_t Time::Unix() const { return internal::wrapSub(sec_, kUnixToAbs); }

namespace {
// sec * per + the matching part of nsec, wrapping on overflow.
int64_t unixScaled(int64_t sec, int32_t nsec, int64_t per) {
  // Unsigned arithmetic makes overflow wrap. nsec counts forward even before the epoch: -1 s with
  // 500000000 ns is -1000 + 500 = -500 ms.
  return static_cast<int64_t>(static_cast<uint64_t>(sec) * static_cast<uint64_t>(per) +
                              static_cast<uint64_t>(nsec / (kNanosPerSecond / per)));
}
}  // namespace

int64_t Time::UnixMilli() const { return unixScaled(Unix(), nsec_, 1000); }
int64_t Time::UnixMicro() const { return unixScaled(Unix(), nsec_, 1000000); }
int64_t Time::UnixNano() const { return unixScaled(Unix(), nsec_, kNanosPerSecond); }

Time Time::In(const gotime::Location* loc) const { return fromAbs(sec_, nsec_, loc); }

Time Time::Add(Duration d) const {
  int64_t dsec = d.count() / kNanosPerSecond;
  // The remainder has the sign of d, so the sum is off by at most one second either way and a
  // single carry is enough. 200000000 - 300000000 gives -100000000, which becomes 900000000 with
  // one second less.
  int64_t nsec = nsec_ + d.count() % kNanosPerSecond;
  if (nsec >= kNanosPerSecond) {
    ++dsec;
    nsec -= kNanosPerSecond;
  } else if (nsec < 0) {
    --dsec;
    nsec += kNanosPerSecond;
  }
  int64_t sec = 0;
  // Seconds out of range stick at the limit instead of wrapping to the other end of time.
  if (__builtin_add_overflow(sec_, dsec, &sec)) sec = dsec > 0 ? INT64_MAX : -INT64_MAX;
  return fromAbs(sec, static_cast<int32_t>(nsec), loc_);
}

Duration Time::Sub(const Time& u) const {
  int64_t dsec = 0, dns = 0, d = 0;
  const bool overflow = __builtin_sub_overflow(sec_, u.sec_, &dsec) ||
                        __builtin_mul_overflow(dsec, kNanosPerSecond, &dns) ||
                        __builtin_add_overflow(dns, int64_t(nsec_) - u.nsec_, &d);
  // The difference is unusable after an overflow, so the order of the two times picks the limit.
  if (overflow) return Before(u) ? MinDuration : MaxDuration;
  return Duration(d);
}

Time Time::AddDate(int years, int months, int days) const {
  const CivilDate date = Date();
  const Clock clock = ClockTime();
  // Date carries fields that are out of range: 31 January 2023 plus one month is 31 February,
  // which becomes 3 March. The wall clock is kept, so a day added across a zone change may not be
  // 24 hours.
  return gotime::Date(static_cast<int>(static_cast<int64_t>(date.year) + years),
                      static_cast<int>(static_cast<int64_t>(date.month) + months),
                      static_cast<int>(static_cast<int64_t>(date.day) + days), clock.hour,
                      clock.minute, clock.second, nsec_, Location());
}

// Compares instants only; the location plays no part.
bool Time::Before(const Time& u) const {
  return sec_ < u.sec_ || (sec_ == u.sec_ && nsec_ < u.nsec_);
}
bool Time::After(const Time& u) const {
  return sec_ > u.sec_ || (sec_ == u.sec_ && nsec_ > u.nsec_);
}
int Time::Compare(const Time& u) const { return Before(u) ? -1 : After(u) ? 1 : 0; }

namespace {
// a * b mod m for a, b < m < 2^63, without a wider type.
uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m) {
  // Doubles a and adds it in for each set bit of b. Both values stay below m, so each sum stays
  // below 2^64.
  uint64_t r = 0;
  a %= m;
  while (b > 0) {
    if (b & 1) r = (r + a) % m;
    a = (a + a) % m;
    b >>= 1;
  }
  return r;
}
// The non-negative remainder of t (as nanoseconds since the zero time) by d.
int64_t remainder(int64_t sec, int32_t nsec, Duration d) {
  const uint64_t m = static_cast<uint64_t>(d.count());
  // Reducing the seconds before scaling them to nanoseconds leaves the remainder the same and
  // avoids overflow. For 2 s and d = 1.5 s: 2000000000 mod 1500000000 = 500000000. d must be
  // positive, which both callers check first.
  const uint64_t secMod = static_cast<uint64_t>(floorMod(sec, d.count()));
  const uint64_t r = (mulMod(secMod, kNanosPerSecond % m, m) + static_cast<uint64_t>(nsec) % m) % m;
  return static_cast<int64_t>(r);
}
bool lessThanHalf(int64_t r, int64_t d) {
  // Unsigned, because twice r may exceed the signed range.
  return static_cast<uint64_t>(r) + static_cast<uint64_t>(r) < static_cast<uint64_t>(d);
}
}  // namespace

Time Time::Truncate(Duration d) const {
  if (d.count() <= 0) return *this;
  // Multiples of d count from the zero time in UTC, not from local midnight, so a 24-hour d gives
  // midnight UTC in whatever zone.
  return Add(Duration(-remainder(sec_, nsec_, d)));
}

Time Time::Round(Duration d) const {
  if (d.count() <= 0) return *this;
  int64_t r = remainder(sec_, nsec_, d);
  if (lessThanHalf(r, d.count())) return Add(Duration(-r));
  // A tie goes up: 2.5 s rounded to 1 s has r = 500000000, which is not less than half, so it
  // becomes 3 s.
  return Add(Duration(d.count() - r));
}

std::string Time::String() const { return Format("2006-01-02 15:04:05.999999999 -0700 MST"); }

std::chrono::system_clock::time_point Time::ToChrono() const {
  using Clock = std::chrono::system_clock;
  int64_t ns = 0;
  // Instants whose nanoseconds since 1970 do not fit in 64 bits are clamped to the clock's limits.
  if (__builtin_mul_overflow(Unix(), kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, int64_t(nsec_), &ns)) {
    return Unix() < 0 ? Clock::time_point::min() : Clock::time_point::max();
  }
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

Time Time::FromChrono(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return gotime::Unix(0, ns);
}

Time Now() { return Time::FromChrono(std::chrono::system_clock::now()); }

Time Unix(int64_t sec, int64_t nsec) {
  if (nsec < 0 || nsec >= kNanosPerSecond) {
    // Accepts nsec of any size or sign. Division truncates towards zero, so a negative rest still
    // has to borrow a second: nsec -1 becomes 999999999 with sec one less.
    int64_t n = nsec / kNanosPerSecond;
    sec = internal::wrapAdd(sec, n);
    nsec -= n * kNanosPerSecond;
    if (nsec < 0) {
      nsec += kNanosPerSecond;
      sec = internal::wrapSub(sec, 1);
    }
  }
  return Time::fromAbs(internal::wrapAdd(sec, kUnixToAbs), static_cast<int32_t>(nsec), Local());
}

// Before the epoch both parts are negative, and Unix settles them: -1500 passes -1 s and
// -500000000 ns, which become -2 s and 500000000 ns.
Time UnixMilli(int64_t msec) { return Unix(msec / 1000, (msec % 1000) * 1000000); }

Time Date(int year, int month, int day, int hour, int min, int sec, int nsec, const Location* loc) {
  // Normalise from the smallest field up, carrying into the next one.
  int64_t ns = nsec, s = sec, mi = min, h = hour, d = day;
  s += floorDiv(ns, kNanosPerSecond);
  ns = floorMod(ns, kNanosPerSecond);
  mi += floorDiv(s, 60);
  s = floorMod(s, 60);
  h += floorDiv(mi, 60);
  mi = floorMod(mi, 60);
  d += floorDiv(h, 24);
  h = floorMod(h, 24);
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 14 gives m0 = 13, so the year goes up by one and m0 becomes 1, February.
  int64_t y = year + floorDiv(m0, 12);
  m0 = floorMod(m0, 12);

  // The day is added to the first of the month as a plain count, so day 0 is the last day of the
  // month before.
  const int64_t days = internal::daysFromCivil(y, static_cast<int>(m0) + 1, 1) + (d - 1);
  int64_t abs = days * kSecondsPerDay + h * 3600 + mi * 60 + s;
  int64_t unix = abs - kUnixToAbs;

  // The wall clock is `unix` seconds in the zone; guess the offset in force
  // there, then check the guess against the zone period it falls in.
  if (loc != nullptr) {
    ZoneInfo z = loc->Lookup(unix);
    if (z.offset != 0) {
      int64_t utc = unix - z.offset;
      int offset = z.offset;
      // The guess read the wall clock as UTC, which can pick the wrong side of a change. For 04:30
      // in New York on 2024-03-10 it finds -18000 and 09:30 UTC, past the change at 07:00, so the
      // second lookup gives -14400 and 08:30 UTC.
      if (utc < z.start || utc >= z.end) offset = loc->Lookup(utc).offset;
      unix -= offset;
    }
  }
  return Time::fromAbs(unix + kUnixToAbs, static_cast<int32_t>(ns), loc);
}

Duration Since(const Time& t) { return Now().Sub(t); }
Duration Until(const Time& t) { return t.Sub(Now()); }

std::ostream& operator<<(std::ostream& os, const Time& t) { return os << t.String(); }

}  // namespace vorn::gotime

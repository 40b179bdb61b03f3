// Duration: text form, parsing and rounding.
#include <ostream>

#include "gotime/gotime.h"
#include "gotime/internal.h"

namespace vorn::gotime {

// Whole seconds and the remainder are converted apart, because a double holds integers exactly
// only up to 2^53. Both parts carry the sign: -1.5s is -1 plus -0.5.
double Duration::Seconds() const {
  int64_t s = ns_ / Second.count();
  int64_t rest = ns_ % Second.count();
  return static_cast<double>(s) + static_cast<double>(rest) / 1e9;
}

double Duration::Minutes() const {
  int64_t m = ns_ / Minute.count();
  int64_t rest = ns_ % Minute.count();
  return static_cast<double>(m) + static_cast<double>(rest) / (60 * 1e9);
}

double Duration::Hours() const {
  int64_t h = ns_ / Hour.count();
  int64_t rest = ns_ % Hour.count();
  return static_cast<double>(h) + static_cast<double>(rest) / (60 * 60 * 1e9);
}

namespace {

// Writes the fraction v / 10^prec backwards into buf ending at w, dropping
// trailing zeros and the point itself when the fraction is zero.
size_t putFraction(char* buf, size_t w, uint64_t& v, int prec) {
  // Digits come out lowest first, so zeros seen before the first non-zero digit are the trailing
  // ones. With v = 1500 and prec = 3 this writes ".5" and leaves v = 1 for putInt.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

// Like putFraction, fills buf from the end and returns the new start; zero still gets its one
// digit.
size_t putInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string Duration::String() const {
  // Room enough: the longest text, "-2562047h47m16.854775808s", has 25 characters.
  char buf[32];
  size_t w = sizeof buf;
  uint64_t u = static_cast<uint64_t>(ns_);
  const bool neg = ns_ < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, which has no
  // positive int64_t.
  if (neg) u = 0 - u;
  if (u < static_cast<uint64_t>(Second.count())) {
    // Below a second the unit shrinks: 1.2ms, 750µs, 3ns.
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      return std::string(buf + w, sizeof buf - w);
    } else if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      // The buffer fills backwards, so the second UTF-8 byte goes in first.
      buf[--w] = '\xB5';  // U+00B5 micro sign
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = putFraction(buf, w, u, prec);
    w = putInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // 90.5 seconds writes ".5" and leaves 90, then "30", then "1m" before it: "1m30.5s". Smaller
    // units stay even when zero, so an hour is "1h0m0s".
    w = putFraction(buf, w, u, 9);
    w = putInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = putInt(buf, w, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        buf[--w] = 'h';
        w = putInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

// Rounds toward zero, since the remainder has the sign of ns_: -7 by 5 is -7 - (-2) = -5. A step
// of zero or less changes nothing.
Duration Duration::Truncate(Duration m) const {
  if (m.ns_ <= 0) return *this;
  return Duration(ns_ - ns_ % m.ns_);
}

Duration Duration::Round(Duration m) const {
  if (m.ns_ <= 0) return *this;
  int64_t r = ns_ % m.ns_;
  // Doubling is done unsigned because twice a large remainder may not fit int64_t.
  auto lessThanHalf = [](int64_t x, int64_t y) {
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  };
  int64_t out = 0;
  if (ns_ < 0) {
    r = -r;
    if (lessThanHalf(r, m.ns_)) return Duration(ns_ + r);
    // Halves and more go away from zero: -8 by 5 has r = 3, so -8 + 3 - 5 = -10, while -7 gives
    // -5. A result out of range is clamped.
    if (__builtin_sub_overflow(ns_ + r, m.ns_, &out)) return MinDuration;
    return Duration(out);
  }
  if (lessThanHalf(r, m.ns_)) return Duration(ns_ - r);
  if (__builtin_add_overflow(ns_ - r, m.ns_, &out)) return MaxDuration;
  return Duration(out);
}

Duration Duration::Abs() const {
  if (ns_ >= 0) return *this;
  if (ns_ == INT64_MIN) return MaxDuration;
  return Duration(-ns_);
}

std::ostream& operator<<(std::ostream& os, Duration d) { return os << d.String(); }

namespace {

// The magnitude of INT64_MIN, one more than the largest positive count. The helpers let it through
// so that the lowest negative duration can be parsed.
constexpr uint64_t kLimit = uint64_t(1) << 63;

// Leading decimal digits of s; false on overflow past 2^63.
bool leadingInt(std::string_view& s, uint64_t* out) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before multiplying, so that x * 10 plus a digit cannot wrap uint64_t ahead of the
    // second test.
    if (x > kLimit / 10) return false;
    x = x * 10 + uint64_t(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  *out = x;
  return true;
}

// Leading digits of a fraction; digits past what fits are dropped.
void leadingFraction(std::string_view& s, uint64_t* x, double* scale) {
  size_t i = 0;
  bool overflow = false;
  *x = 0;
  *scale = 1;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Keeps walking after overflow so that the digits are consumed and the unit comes next.
    if (overflow) continue;
    if (*x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = *x * 10 + uint64_t(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    *x = y;
    *scale *= 10;
  }
  s.remove_prefix(i);
}

bool unitOf(std::string_view u, uint64_t* ns) {
  struct Unit {
    std::string_view name;
    uint64_t ns;
  };
  static constexpr Unit kUnits[] = {
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000},  // U+03BC Greek mu
      {"ms", 1000000},
      {"s", 1000000000},
      {"m", 60ULL * 1000000000},
      {"h", 3600ULL * 1000000000},
  };
  for (const Unit& unit : kUnits) {
    if (unit.name == u) {
      *ns = unit.ns;
      return true;
    }
  }
  return false;
}

}  // namespace

base::Result<Duration> ParseDuration(std::string_view orig) {
  auto invalid = [&] {
    return base::Error("time: invalid duration " + internal::quote(orig), kDurationError);
  };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is accepted without a unit, with or without a sign; "5" and "00" fail below for want of
  // one.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  uint64_t total = 0;
  // Each pass takes one number with its unit and adds it: "1h30m" sums 3600 and 1800 seconds.
  // Units may repeat and come in any order.
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, &v)) return invalid();
    const bool pre = before != s.size();
    bool post = false;
    uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      leadingFraction(s, &f, &scale);
      post = at != s.size();
    }
    // Digits on one side of the point are enough: ".5s" and "1.s" pass, ".s" does not.
    if (!pre && !post) return invalid();
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) {
      return base::Error("time: missing unit in duration " + internal::quote(orig), kDurationError);
    }
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    if (!unitOf(u, &unit)) {
      return base::Error(
          "time: unknown unit " + internal::quote(u) + " in duration " + internal::quote(orig),
          kDurationError);
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    // For ".5h", f is 5 and scale 10, so half of the unit's nanoseconds is added.
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    if (v > kLimit - total) return invalid();
    total += v;
  }
  // A negative total may reach 2^63, which becomes INT64_MIN here; a positive one must stay below
  // it.
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return invalid();
  return Duration(static_cast<int64_t>(total));
}

}  // namespace vorn::gotime

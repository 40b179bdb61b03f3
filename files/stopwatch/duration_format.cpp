/*
 * Builds the text of a time span from right to left. Digits come out lowest first, so each helper
 * moves the write index w down through a fixed buffer, and the result is the buffer's tail from w.
 * The unit letter therefore goes in before its number, and the sign last.
 */
#include "stopwatch/duration_format.h"

#include <cstdint>

namespace vorn::stopwatch {

namespace {

// Writes the prec lowest decimal digits of v before *w as a fraction
// without trailing zeros (and its "."), returning v without them.
uint64_t putFraction(char* buf, int& w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void putInt(char* buf, int& w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0";
  // The longest text, "-2562047h47m16.854775808s", takes 25 bytes.
  char buf[40];
  int w = sizeof buf;
  bool neg = n < 0;
  // Negating as unsigned keeps the smallest int64 value defined, which has no positive
  // counterpart.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (u < 1000000000ull) {
    int prec;
    buf[--w] = 's';
    if (u < 1000ull) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000ull) {
      prec = 3;
      buf[--w] = '\xb5';  // U+00B5 MICRO SIGN
      // The second UTF-8 byte is already written, so that C2 B5 reads forwards.
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = putFraction(buf, w, u, prec);
    putInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = putFraction(buf, w, u, 9);
    putInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      putInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        putInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

std::string PadLeft(const std::string& text, size_t width) {
  size_t points = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a character, so "µ" counts once.
    if ((c & 0xc0) != 0x80) ++points;
  }
  if (points >= width) return text;
  return std::string(width - points, ' ') + text;
}

}  // namespace vorn::stopwatch

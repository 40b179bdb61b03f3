/*
 * Computes SHA-1 and MD5 digests and writes bytes as hexadecimal digits. Sha1 takes its input in
 * pieces: update collects bytes in a 64-byte buffer and hands each full one to the block function,
 * and finish pads through that same path before writing out the state. The MD5 function gets all
 * its data at once, so it reads whole blocks in place and builds only the padded tail. The two
 * differ in byte order: SHA-1 reads and writes words high byte first, MD5 low byte first.
 */
#include "helpers/digest.h"

#include <cstring>

namespace vorn::helpers::digest {

// n must be 1 to 31, as a shift by 32 is undefined for a 32-bit value; the callers here use
// amounts from 1 to 30.
static uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

Sha1::Sha1() : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

// Reads exactly 64 bytes at p and folds them into h_, so blocks must come in input order.
void Sha1::block(const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) |
           (uint32_t(p[4 * i + 2]) << 8) | uint32_t(p[4 * i + 3]);
  }
  // Stretches the 16 input words to 80, each new one made from four earlier ones.
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    // Computed before the shift below, since it needs the old value of all five variables.
    const uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  // Adding to the previous state, rather than replacing it, chains this block to the ones before.
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

void Sha1::update(std::string_view data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size();
  total_ += n;
  while (n > 0) {
    // used_ is below 64 here, so take is at least 1. With 60 bytes held and 10 coming, 4 complete
    // a block and the other 6 start the next.
    const size_t take = std::min(n, sizeof buf_ - used_);
    std::memcpy(buf_ + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
    if (used_ == sizeof buf_) {
      block(buf_);
      used_ = 0;
    }
  }
}

// Call it once, as the last step: the padding goes into the state and nothing resets it, so a
// later update or finish would continue from the padded message.
std::array<uint8_t, 20> Sha1::finish() {
  // Taken before the padding, because update adds the padding bytes to total_ as well.
  const uint64_t bits = total_ * 8;
  const uint8_t pad = 0x80;
  update(std::string_view(reinterpret_cast<const char*>(&pad), 1));
  const uint8_t zero = 0;
  while (used_ != 56) update(std::string_view(reinterpret_cast<const char*>(&zero), 1));
  // Fills bytes 56 to 63, which completes the block and makes update process it. For "abc" that is
  // 3 bytes, 0x80, 52 zeros and the length 24.
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
  update(std::string_view(reinterpret_cast<const char*>(len), 8));
  std::array<uint8_t, 20> out{};
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = uint8_t(h_[i] >> 24);
    out[4 * i + 1] = uint8_t(h_[i] >> 16);
    out[4 * i + 2] = uint8_t(h_[i] >> 8);
    out[4 * i + 3] = uint8_t(h_[i]);
  }
  return out;
}

std::array<uint8_t, 16> md5(std::string_view data) {
  static const uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t h0 = 0x67452301, h1 = 0xefcdab89, h2 = 0x98badcfe, h3 = 0x10325476;
  // The whole blocks are read from the data itself; the rest, the 0x80 byte, the zeros and the
  // length in bits go into one or two blocks of their own.
  const uint64_t bits = uint64_t(data.size()) * 8;
  // Rounds down to full blocks: 130 bytes give 128 here and a rest of 2.
  const size_t whole = data.size() / 64 * 64;
  uint8_t tail[128] = {};
  const size_t rest = data.size() - whole;
  // The check keeps memcpy from getting the possibly null pointer of an empty view.
  if (rest > 0) std::memcpy(tail, data.data() + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8 length bytes need 9 places: a rest of 55 just fills one block, a rest
  // of 56 needs a second.
  const size_t tailLen = rest < 56 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[tailLen - 8 + i] = uint8_t(bits >> (8 * i));
  const auto* body = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t off = 0; off < whole + tailLen; off += 64) {
    const uint8_t* p = off < whole ? body + off : tail + (off - whole);
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* q = p + 4 * i;
      m[i] =
          uint32_t(q[0]) | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16) | (uint32_t(q[3]) << 24);
    }
    uint32_t a = h0, b = h1, c = h2, d = h3;
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        // Each stage visits the 16 words in another order; here i = 16 reads word 1 and i = 17
        // word 6.
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const uint32_t t = d;
      d = c;
      c = b;
      // c has already received the old b, and a, f and the old b are still unchanged at this
      // point, so the order of these lines matters.
      b = b + rotl(a + f + K[i] + m[g], S[i]);
      a = t;
    }
    h0 += a;
    h1 += b;
    h2 += c;
    h3 += d;
  }
  std::array<uint8_t, 16> out{};
  const uint32_t hs[4] = {h0, h1, h2, h3};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(hs[i] >> (8 * j));
  }
  return out;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xAF becomes "af".
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

}  // namespace vorn::helpers::digest

// IP addresses, masks and networks: parsing and text forms.
#include <array>
#include <optional>

#include "optset/optset.h"

namespace vorn::optset {
namespace {

// The 12 bytes that put an IPv4 address in its 16-byte form. ParseIP writes them before the four
// address bytes, and isV4Mapped looks for them so that To4 can take them off again.
constexpr uint8_t kV4InV6Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Dotted decimal, four parts of 1 to 3 digits up to 255; a part with a leading
// zero is refused so that "010" cannot be mistaken for octal.
std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view s) {
  // Each pass eats one part from the front of `s`, and the dot before it from the second part on,
  // so anything left after four parts makes the text invalid.
  std::array<uint8_t, 4> out{};
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    int v = 0;
    // Reading a fourth digit lets the check below refuse "1234", while the limit keeps `v` at 9999
    // or less however long the text is.
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') {
      v = v * 10 + (s[n] - '0');
      ++n;
    }
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    out[static_cast<size_t>(part)] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

// Returns -1 for anything but a hexadecimal digit, which callers use both to end a group and to
// refuse bad text.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 4291 text: groups of 1 to 4 hexadecimal digits, one "::" for a run of
// zero groups, optionally a dotted IPv4 address in the last 32 bits.
std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view s) {
  std::array<uint8_t, 16> ip{};
  // Byte offset in `ip` where "::" stood, or -1 while none was seen. Groups after it are stored
  // directly behind those before it and moved to the end once the text is used up.
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  int i = 0;
  while (i < 16) {
    size_t c = 0;
    int n = 0;
    // Stopping at five digits is enough to refuse an overlong group and keeps `n` small.
    while (c < s.size() && c < 5 && hexDigit(s[c]) >= 0) {
      n = n * 16 + hexDigit(s[c]);
      ++c;
    }
    if (c == 0 || c > 4) return std::nullopt;
    if (c < s.size() && s[c] == '.') {
      // The trailing IPv4 form takes the last four bytes.
      if (ellipsis < 0 && i != 12) return std::nullopt;
      if (i + 4 > 16) return std::nullopt;
      auto v4 = parseIPv4(s);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k) ip[static_cast<size_t>(i + k)] = (*v4)[static_cast<size_t>(k)];
      i += 4;
      s = {};
      break;
    }
    ip[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> 8);
    ip[static_cast<size_t>(i + 1)] = static_cast<uint8_t>(n);
    i += 2;
    s.remove_prefix(c);
    if (s.empty()) break;
    // A single colon at the end is refused here, which also guarantees that `s[0]` exists after
    // the colon is removed.
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    // Opens the gap for "::". For "fe80::1", `i` is 4 and `ellipsis` 2, so `n` is 12: bytes 2 and
    // 3 move to 14 and 15, then 2 to 13 are cleared. Copying from the back keeps overlapping bytes
    // from being overwritten before they are moved.
    int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j)
      ip[static_cast<size_t>(j + n)] = ip[static_cast<size_t>(j)];
    for (int j = ellipsis + n - 1; j >= ellipsis; --j) ip[static_cast<size_t>(j)] = 0;
  } else if (ellipsis >= 0) {
    // "::" must stand for at least one zero group.
    return std::nullopt;
  }
  return ip;
}

bool isV4Mapped(const std::vector<uint8_t>& b) {
  if (b.size() != 16) return false;
  for (size_t i = 0; i < 12; ++i) {
    if (b[i] != kV4InV6Prefix[i]) return false;
  }
  return true;
}

std::string hexBytes(const std::vector<uint8_t>& b) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) {
    out += kHex[x >> 4];
    out += kHex[x & 0xF];
  }
  return out;
}

// Fills whole bytes first: 20 ones of 32 bits take 8, 8, 4 and 0, giving ff ff f0 00. The partial
// byte is the low byte of 0xFF00 >> 4, which is 0xF0. ParseCIDR checks that `ones` does not exceed
// `bits`.
NetMask cidrMask(int ones, int bits) {
  NetMask m;
  m.bytes.assign(static_cast<size_t>(bits / 8), 0);
  for (size_t i = 0; i < m.bytes.size(); ++i) {
    int take = ones >= 8 ? 8 : ones;
    if (take > 0) m.bytes[i] = static_cast<uint8_t>(0xFF00 >> take);
    ones -= take;
  }
  return m;
}

}  // namespace

IPAddr IPAddr::To4() const {
  if (bytes.size() == 4) return *this;
  if (isV4Mapped(bytes)) return IPAddr{{bytes.begin() + 12, bytes.end()}};
  return IPAddr{};
}

std::string IPAddr::String() const {
  if (bytes.empty()) return "<nil>";
  IPAddr v4 = To4();
  if (v4.bytes.size() == 4) {
    return std::to_string(v4.bytes[0]) + "." + std::to_string(v4.bytes[1]) + "." +
           std::to_string(v4.bytes[2]) + "." + std::to_string(v4.bytes[3]);
  }
  if (bytes.size() != 16) return "?" + hexBytes(bytes);
  // RFC 5952: the first longest run of two or more zero groups becomes "::".
  int e0 = -1, e1 = -1;
  for (int i = 0; i < 16; i += 2) {
    int j = i;
    while (j < 16 && bytes[static_cast<size_t>(j)] == 0 && bytes[static_cast<size_t>(j + 1)] == 0) {
      j += 2;
    }
    // The strict comparison keeps the earlier of two equally long runs.
    if (j > i && j - i > e1 - e0) {
      e0 = i;
      e1 = j;
      i = j;
    }
  }
  // Offsets count bytes, so a difference of 2 is a single group, which is written as "0"; 0 means
  // no run was found.
  if (e1 - e0 <= 2) e0 = e1 = -1;
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; i += 2) {
    if (i == e0) {
      out += "::";
      // Continues with the group after the run in this same pass, since "::" already separates it.
      // A run reaching the end leaves nothing to write.
      i = e1;
      if (i >= 16) break;
    } else if (i > 0) {
      out += ':';
    }
    unsigned group =
        (unsigned{bytes[static_cast<size_t>(i)]} << 8) | bytes[static_cast<size_t>(i + 1)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (group >> shift) & 0xF;
      // Drops leading zeros but always writes the last digit: 0x0db8 gives "db8" and 0 gives "0".
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
  }
  return out;
}

std::string NetMask::String() const {
  if (bytes.empty()) return "<nil>";
  return hexBytes(bytes);
}

// Counts full bytes, then the leading ones of the first other byte; any one bit after that gives
// -1. ff f0 00 00 gives 12, ff 00 ff 00 gives -1, and an empty mask gives 0.
int NetMask::PrefixLength() const {
  int ones = 0;
  size_t i = 0;
  for (; i < bytes.size() && bytes[i] == 0xFF; ++i) ones += 8;
  if (i < bytes.size()) {
    uint8_t b = bytes[i];
    while (b & 0x80) {
      ++ones;
      b = static_cast<uint8_t>(b << 1);
    }
    if (b != 0) return -1;
    for (++i; i < bytes.size(); ++i) {
      if (bytes[i] != 0) return -1;
    }
  }
  return ones;
}

std::string IPNetwork::String() const {
  // The address and mask must be of one family: a 4-byte address takes a
  // 4-byte mask (or a 16-byte one whose first 12 bytes are all ones).
  IPAddr ip = IP.To4();
  if (ip.empty()) {
    ip = IP;
    if (ip.bytes.size() != 16) return "<nil>";
  }
  NetMask m = Mask;
  if (m.bytes.size() == 4) {
    if (ip.bytes.size() != 4) return "<nil>";
  } else if (m.bytes.size() == 16) {
    if (ip.bytes.size() == 4) m.bytes.erase(m.bytes.begin(), m.bytes.begin() + 12);
  } else {
    return "<nil>";
  }
  int prefix = m.PrefixLength();
  if (prefix < 0) return ip.String() + "/" + m.String();
  return ip.String() + "/" + std::to_string(prefix);
}

IPAddr ParseIP(std::string_view text) {
  for (char c : text) {
    if (c == '.') {
      auto v4 = parseIPv4(text);
      if (!v4) return {};
      IPAddr out;
      out.bytes.assign(std::begin(kV4InV6Prefix), std::end(kV4InV6Prefix));
      out.bytes.insert(out.bytes.end(), v4->begin(), v4->end());
      return out;
    }
    if (c == ':') {
      auto v6 = parseIPv6(text);
      if (!v6) return {};
      return IPAddr{{v6->begin(), v6->end()}};
    }
  }
  return {};
}

NetMask ParseIPv4Mask(std::string_view text) {
  IPAddr ip = ParseIP(text);
  if (ip.empty()) {
    if (text.size() != 8) return {};
    // Eight hexadecimal digits, the form NetMask::String writes.
    std::string dotted;
    for (size_t i = 0; i < 4; ++i) {
      int hi = hexDigit(text[2 * i]);
      int lo = hexDigit(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return {};
      if (i > 0) dotted += '.';
      dotted += std::to_string(hi * 16 + lo);
    }
    ip = ParseIP(dotted);
    if (ip.empty()) return {};
  }
  return NetMask{{ip.bytes.end() - 4, ip.bytes.end()}};
}

base::Result<IPNetwork> ParseCIDR(std::string_view text) {
  auto invalid = [&] { return base::Error("invalid CIDR address: " + std::string(text)); };
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return invalid();
  std::string_view addr = text.substr(0, slash);
  std::string_view prefix = text.substr(slash + 1);
  IPNetwork net;
  int bits;
  // Calls parseIPv4 directly because ParseIP would give 16 bytes; four bytes here match the 4-byte
  // mask built from `bits`.
  if (auto v4 = parseIPv4(addr)) {
    bits = 32;
    net.IP.bytes.assign(v4->begin(), v4->end());
  } else if (auto v6 = parseIPv6(addr)) {
    bits = 128;
    net.IP.bytes.assign(v6->begin(), v6->end());
  } else {
    return invalid();
  }
  // At most three characters keeps `ones` at 999 or less. "0" is allowed, "08" is not.
  if (prefix.empty() || prefix.size() > 3 || (prefix.size() > 1 && prefix[0] == '0')) {
    return invalid();
  }
  int ones = 0;
  for (char c : prefix) {
    if (c < '0' || c > '9') return invalid();
    ones = ones * 10 + (c - '0');
  }
  if (ones > bits) return invalid();
  net.Mask = cidrMask(ones, bits);
  for (size_t i = 0; i < net.IP.bytes.size(); ++i) net.IP.bytes[i] &= net.Mask.bytes[i];
  return net;
}

}  // namespace vorn::optset

/*
 * Holds largely independent helpers for text, streams, logging, template arithmetic, ports and
 * version text. The text helpers mostly forward to the Unicode and digest code. Seq and
 * DoArithmetic first bring dynamic values down to plain numbers, then compute, and report bad
 * input as an error, whereas the stream helpers treat a read error as the end of the data. State
 * outside the arguments is limited to the settings and the once-only loggers, which guard their
 * set of printed messages with a lock.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include "bufferpool/bufferpool.h"
#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "helpers/digest.h"
#include "helpers/helpers.h"
#include "helpers/unicode.h"

namespace vorn::helpers {

using value::Value;

bool InStringArray(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Accepts extensions without their dot as well as full format names, in any letter case. Unlisted
// input, the empty text included, gives "unknown".
std::string GuessType(std::string_view in) {
  const std::string t = uni::toLowerString(in);
  if (t == "md" || t == "markdown" || t == "mdown") return "markdown";
  if (t == "asciidoc" || t == "adoc" || t == "ad") return "asciidoc";
  if (t == "mmark") return "mmark";
  if (t == "rst" || t == "rest") return "rst";
  if (t == "html" || t == "htm") return "html";
  return "unknown";
}

std::string FirstUpper(std::string_view s) {
  if (s.empty()) return "";
  size_t len = 0;
  // Sets `len` to the number of bytes the first character takes, so the rest can be copied
  // untouched. A malformed byte comes out as U+FFFD.
  const char32_t r = uni::decode(s, 0, len);
  std::string out;
  // The upper-case form can take more bytes than the original character; the spare room avoids a
  // second allocation.
  out.reserve(s.size() + 2);
  uni::append(out, uni::toUpper(r));
  out.append(s.substr(len));
  return out;
}

std::vector<std::string> UniqueStrings(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  // The views refer to the strings of `list`, which do not move; views into `out` would dangle
  // when it grows.
  std::set<std::string_view> seen;
  for (const auto& s : list) {
    // insert reports false for a text seen before, so the first occurrence stays and the order is
    // kept.
    if (seen.insert(s).second) out.push_back(s);
  }
  return out;
}

std::vector<std::string> SliceToLower(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(uni::toLowerString(s));
  return out;
}

std::string ToLower(std::string_view s) { return uni::toLowerString(s); }

std::string_view TrimSpace(std::string_view s) { return uni::trimSpace(s); }

size_t RuneCount(std::string_view s) { return uni::runeCount(s); }

std::string Md5String(std::string_view s) { return digest::hex(digest::md5(s)); }

bool ThemeSet() { return !confreg::GetString("theme").empty(); }

// ---- Streams --------------------------------------------------------------------------------

void AppendReader(Reader* r, std::string& out) {
  if (!r) return;
  char chunk[32 * 1024];
  for (;;) {
    auto n = r->Read(std::span<char>(chunk, sizeof chunk));
    // An error and a count of zero both end the loop, and what was read until then stays in `out`.
    if (!n.ok() || *n == 0) break;
    out.append(chunk, *n);
  }
}

std::string ReaderToBytes(Reader* r) {
  if (!r) return "";
  bufferpool::Borrowed buf;
  AppendReader(r, *buf);
  // Copies the text out, because the pooled buffer is only borrowed for the length of this call.
  return std::string(*buf);
}

std::string ReaderToString(Reader* r) { return ReaderToBytes(r); }

bool ReaderContains(Reader* r, std::string_view subslice) {
  // An empty search text counts as not found; it would also make the chunk length zero.
  if (!r || subslice.empty()) return false;
  // The window joins the previous chunk with the current one, so a match across their border is
  // seen whole. For "efg" in "abcdefghij" the chunks are "abcdef" and "ghij", and only the joined
  // window contains it.
  const size_t chunkLen = 2 * subslice.size();
  std::string prev;
  std::string cur(chunkLen, '\0');
  std::string window;
  for (;;) {
    base::Status stop;
    const size_t n = ReadFull(*r, std::span<char>(cur.data(), cur.size()), &stop);
    // The last chunk can carry data together with a stop status, so the data is searched before
    // `stop` is tested.
    if (n > 0) {
      window.assign(prev);
      window.append(cur.data(), n);
      if (window.find(subslice) != std::string::npos) return true;
      // Takes just the n bytes read; after a short read, `cur` still holds old bytes behind them.
      prev.assign(cur.data(), n);
    }
    if (!stop.ok()) return false;
  }
}

// ---- Once-only error logger -----------------------------------------------------------------

void DistinctErrorLogger::print(const std::string& msg) {
  {
    // A message already printed needs just the shared lock, so repeats do not hold each other up.
    std::shared_lock rl(mu_);
    if (m_.count(msg)) return;
  }
  std::unique_lock wl(mu_);
  // Asked again because another thread may have printed the message between the release of the
  // shared lock and this one. Emitting under the exclusive lock makes that thread's print and
  // insert a single step for the others.
  if (m_.count(msg)) return;
  notelog::ERROR.emit(msg);
  m_.insert(msg);
}

std::unique_ptr<DistinctErrorLogger> NewDistinctErrorLogger() {
  return std::make_unique<DistinctErrorLogger>();
}

DistinctErrorLogger& DistinctErrorLog() {
  static DistinctErrorLogger* log = new DistinctErrorLogger();  // lives for the whole process
  return *log;
}

// ---- Seq ------------------------------------------------------------------------------------

base::Result<std::vector<int32_t>> Seq(std::span<const Value> args) {
  if (args.empty() || args.size() > 3) {
    return base::Error(
        "Seq, invalid number of args: 'first' 'increment' (optional) 'last' (optional)");
  }
  // Converts all arguments in one go and accepts numbers given as text, such as "3". A failed
  // conversion shows up below as a wrong length.
  const Value ints =
      coerce::ToIntSlice(Value::anyList(std::vector<Value>(args.begin(), args.end())));
  const size_t n = ints.len();
  if (n < 1 || n > 3) return base::Error("Invalid argument(s) to Seq");
  std::vector<int64_t> nums;
  for (size_t i = 0; i < n; ++i) nums.push_back(ints.index(i).unbox().intValue());

  int64_t first = 0, step = 1, last = 0;
  // One number counts from 1 or -1 to it: 5 gives 1 to 5, and -3 gives -1, -2, -3. Two numbers are
  // first and last, with the direction taken from their order. Three are first, increment and
  // last.
  switch (n) {
    case 1:
      if (nums[0] == 0) return std::vector<int32_t>{};
      if (nums[0] > 0) {
        first = 1;
        last = nums[0];
        step = 1;
      } else {
        first = -1;
        last = nums[0];
        step = -1;
      }
      break;
    case 2:
      first = nums[0];
      last = nums[1];
      // Equal ends take step 1 and give a single element.
      step = last < first ? -1 : 1;
      break;
    default:
      first = nums[0];
      step = nums[1];
      last = nums[2];
      if (step == 0) return base::Error("'increment' must not be 0");
      // The increment must lead from first towards last. When both are equal either sign passes,
      // and the count below is 1.
      if (first < last && step < 0) return base::Error("'increment' must be > 0");
      if (first > last && step > 0) return base::Error("'increment' must be < 0");
      break;
  }
  // Applies to the last value whatever the length, so -100001 to -100010 is refused although it
  // has ten elements.
  if (last < -100000) return base::Error("size of result exeeds limit");
  // The division drops the remainder, so a last value that is not hit exactly is left out: 1, 4,
  // 10 gives 9 / 4 + 1 = 3 elements, namely 1, 5, 9.
  const int64_t count = (last - first) / step + 1;
  if (count < 1 || count > 2000) return base::Error("size of result exeeds limit");
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(count));
  for (int64_t i = 0, v = first; i < count; ++i, v += step) out.push_back(static_cast<int32_t>(v));
  return out;
}

// ---- DoArithmetic ---------------------------------------------------------------------------

namespace {

enum class Class { Signed, Unsigned, Floating, Text, Other };

Class classOf(const Value& v) {
  if (v.isInt()) return Class::Signed;
  if (v.isUint()) return Class::Unsigned;
  if (v.isFloat()) return Class::Floating;
  // Text of a special type, such as HTML, also lands here, so it can be joined with plain text.
  if (v.present() && !v.isBox() && v.kind() == value::Kind::String) return Class::Text;
  return Class::Other;
}

// Wrapping arithmetic on 64-bit two's complement values.
int64_t wrapAdd(int64_t a, int64_t b) {
  // Unsigned overflow wraps by definition, while signed overflow is undefined behaviour, hence the
  // detour through uint64_t.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

bool nonZero(double f) { return f != 0 || std::isnan(f); }

}  // namespace

// The classes of the operands decide which of the pairs ai/bi, af/bf and au/bu is filled; the
// other two stay zero. The operator then works on the first pair that is not zero, so the pair in
// use also fixes the type of the result.
base::Result<Value> DoArithmetic(const Value& a0, const Value& b0, char op) {
  const Value a = a0.unbox();
  const Value b = b0.unbox();
  const base::Error cannot("Can't apply the operator to the values");
  int64_t ai = 0, bi = 0;
  double af = 0, bf = 0;
  uint64_t au = 0, bu = 0;
  const Class ca = classOf(a), cb = classOf(b);
  if (ca == Class::Text || cb == Class::Text) {
    // Text supports joining alone, and the result is a plain string even when an operand was HTML.
    if (ca == Class::Text && cb == Class::Text && op == '+') {
      std::string s(a.str());
      s.append(b.str());
      return Value::string(std::move(s));
    }
    return cannot;
  }
  if (ca == Class::Other || cb == Class::Other) return cannot;
  switch (ca) {
    case Class::Signed:
      switch (cb) {
        case Class::Signed:
          ai = a.intValue();
          bi = b.intValue();
          break;
        case Class::Floating:
          af = static_cast<double>(a.intValue());
          bf = b.floatValue();
          break;
        // A non-negative signed operand joins the unsigned pair; a negative one moves both to the
        // signed pair. The unsigned case below mirrors this: unsigned 1 + -2 becomes ai = 1, bi =
        // -2 and gives the int64 -1.
        default:  // unsigned
          if (a.intValue() >= 0) {
            au = static_cast<uint64_t>(a.intValue());
            bu = b.uintValue();
          } else {
            ai = a.intValue();
            bi = static_cast<int64_t>(b.uintValue());
          }
          break;
      }
      break;
    case Class::Floating:
      af = a.floatValue();
      if (cb == Class::Signed) {
        bf = static_cast<double>(b.intValue());
      } else if (cb == Class::Floating) {
        bf = b.floatValue();
      } else {
        bf = static_cast<double>(b.uintValue());
      }
      break;
    default:  // unsigned
      switch (cb) {
        case Class::Signed:
          if (b.intValue() >= 0) {
            au = a.uintValue();
            bu = static_cast<uint64_t>(b.intValue());
          } else {
            ai = static_cast<int64_t>(a.uintValue());
            bi = b.intValue();
          }
          break;
        case Class::Floating:
          af = static_cast<double>(a.uintValue());
          bf = b.floatValue();
          break;
        default:
          au = a.uintValue();
          bu = b.uintValue();
          break;
      }
      break;
  }

  switch (op) {
    case '+':
    case '-':
    case '*':
      // Looks at the operands, not the result, so 5 - 5 still gives an int64 zero.
      if (ai != 0 || bi != 0) {
        return Value::int64(op == '+'   ? wrapAdd(ai, bi)
                            : op == '-' ? wrapSub(ai, bi)
                                        : wrapMul(ai, bi));
      }
      if (nonZero(af) || nonZero(bf)) {
        return Value::float64(op == '+' ? af + bf : op == '-' ? af - bf : af * bf);
      }
      if (au != 0 || bu != 0) {
        return Value::uint64(op == '+' ? au + bu : op == '-' ? au - bu : au * bu);
      }
      // Reached when both operands are zero. The result is then the platform integer whatever
      // their types, so 0 + 0.0 is an integer.
      return Value::integer(0);
    case '/':
      // Division goes by the divisor alone, so 0 / 5 is an int64 zero, and a divisor of 0 or 0.0
      // falls through to the error.
      if (bi != 0) {
        // The true quotient does not fit in int64_t and the division would be undefined; the
        // wrapped result is the minimum itself.
        if (ai == std::numeric_limits<int64_t>::min() && bi == -1) return Value::int64(ai);
        return Value::int64(ai / bi);
      }
      if (nonZero(bf)) return Value::float64(af / bf);
      if (bu != 0) return Value::uint64(au / bu);
      return base::Error("Can't divide the value by 0");
    default:
      return base::Error("There is no such an operation");
  }
}

// ---- Command line ---------------------------------------------------------------------------

optset::NormalizedName NormalizeVornFlags(const optset::FlagSet&, std::string_view name) {
  // The match is exact: other spellings, such as "BaseUrl", pass through unchanged.
  if (name == "baseUrl") return "baseURL";
  if (name == "uglyUrls") return "uglyURLs";
  return std::string(name);
}

std::string TCPAddr::String() const {
  // A colon marks an IPv6 address, which needs brackets to set it apart from the port: "::" with
  // port 80 gives "[::]:80".
  std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  return host + ":" + std::to_string(port);
}

// Binds to port 0 so that the system picks a free port, then reads the number back. The socket is
// closed before returning, so the port is not reserved and a caller must still expect its own bind
// to fail.
base::Result<TCPAddr> FindAvailablePort() {
  // All interfaces: dual-stack IPv6 when the system has it, IPv4 otherwise.
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_any;
    sa.sin6_port = 0;
    // A failure in the IPv6 attempt is not reported; it leads on to the IPv4 attempt, whose errors
    // are.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0) {
      socklen_t len = sizeof sa;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        ::close(fd);
        return TCPAddr{"::", ntohs(sa.sin6_port)};
      }
    }
    ::close(fd);
  }
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Error(std::string("listen tcp :0: ") + std::strerror(errno));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return base::Error(std::string("listen tcp :0: ") + std::strerror(e));
  }
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    const int e = errno;
    ::close(fd);
    return base::Error(std::string("Unable to obtain a valid tcp port. ") + std::strerror(e));
  }
  ::close(fd);
  return TCPAddr{"0.0.0.0", ntohs(sa.sin_port)};
}

// ---- Version --------------------------------------------------------------------------------

std::string vornVersion(float version, std::string_view suffix) {
  // Two significant digits without trailing zeros: 0.16 prints as "0.16" and 1.0 as "1".
  return gofmt::Sprintf("%.2g%s", value::Value::floatOf(value::float32Type(), version),
                        std::string(suffix));
}

std::string vornVersionNoSuffix(float version) {
  return gofmt::Sprintf("%.2g", value::Value::floatOf(value::float32Type(), version));
}

std::string VornVersion() { return vornVersion(kVornVersionNumber, kVornVersionSuffix); }
std::string VornReleaseVersion() { return vornVersionNoSuffix(kVornVersionNumber); }

}  // namespace vorn::helpers

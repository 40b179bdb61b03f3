/*
 * Splits a URL into its parts, writes it back as text and normalises it under the control of
 * flags. ParseURL peels the parts off in a fixed order: fragment, scheme, query, authority, path.
 * Path and fragment are stored escaped, so "%2F" stays distinct from a separator; URL::Path()
 * decodes on request and SetPath escapes what it is given. NormalizeURLString parses, edits the
 * fields in an order that affects the result, and returns String(), which adds guards such as a
 * leading "./" so that its text reads back the same way.
 */
#include "helpers/urlparse.h"

#include "gofmt/gofmt.h"
#include "helpers/unicode.h"

namespace vorn::helpers {

namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// A valid "%XX" escape starts at s[i].
bool escapeAt(std::string_view s, size_t i) {
  return i + 2 < s.size() && isHex(static_cast<unsigned char>(s[i + 1])) &&
         isHex(static_cast<unsigned char>(s[i + 2]));
}
// Expects a byte that passed isHex; callers check with escapeAt first, since another byte would
// give a meaningless number.
int hexVal(unsigned char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isUnreserved(unsigned char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

enum class Part { Path, Fragment, Query };

// Bytes written unescaped when a part is escaped from decoded text.
bool keepWhenEscaping(unsigned char c, Part part) {
  if (isUnreserved(c)) return true;
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    case '?':
      return part != Part::Path;
    // These are escaped when a path is built from decoded text, yet allowedInPart accepts them
    // raw: EscapePath("a(b)") gives "a%28b%29", while a parsed "/a(b)" stays as written.
    case '!':
    case '(':
    case ')':
    case '*':
      return part != Part::Path;
    default:
      return false;
  }
}

// Bytes that may stand unescaped in the escaped form of a part.
bool allowedInPart(unsigned char c, Part part) {
  if (isUnreserved(c) || isSubDelim(c)) return true;
  switch (c) {
    case ':':
    case '@':
    case '/':
    case '[':
    case ']':
      return true;
    case '?':
      return part != Part::Path;
    default:
      return false;
  }
}

const char kHex[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  // The high half of the byte comes first: 0xC3 splits into 12 and 3, giving "%C3".
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

std::string escapePart(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (keepWhenEscaping(c, part)) {
      out.push_back(static_cast<char>(c));
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// Whether s is already a valid escaped form of the part.
bool validEncoded(std::string_view s, Part part) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (!escapeAt(s, i)) return false;
      i += 2;
      continue;
    }
    if (!allowedInPart(c, part)) return false;
  }
  return true;
}

// The escape normalisation of an escaped part: upper-case hex digits, escapes
// of unreserved bytes decoded, bytes that may not stand unescaped encoded.
std::string normalizeEscapes(std::string_view s, Part part, uint32_t flags) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%' && escapeAt(s, i)) {
      const unsigned char d =
          static_cast<unsigned char>(hexVal(static_cast<unsigned char>(s[i + 1])) * 16 +
                                     hexVal(static_cast<unsigned char>(s[i + 2])));
      // With both flags set, "%7e" becomes "~" but "%2f" becomes "%2F": decoding a slash would add
      // a path separator.
      if ((flags & kDecodeUnnecessaryEscapes) && isUnreserved(d)) {
        out.push_back(static_cast<char>(d));
      } else if (flags & kUppercaseEscapes) {
        appendEscaped(out, d);
      } else {
        out.append(s.substr(i, 3));
      }
      i += 2;
      continue;
    }
    // A "%" that starts no valid escape can still come from the query, whose escapes ParseURL does
    // not check; it becomes "%25".
    if ((flags & kEncodeNecessaryEscapes) && (c == '%' || !allowedInPart(c, part))) {
      appendEscaped(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

base::Error parseError(std::string_view raw, std::string_view why) {
  return base::Error("parse " + gofmt::Quote(raw) + ": " + std::string(why));
}

base::Status checkEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (!escapeAt(s, i)) {
      std::string bad(s.substr(i, 3));
      return base::Error("invalid URL escape " + gofmt::Quote(bad));
    }
    i += 2;
  }
  return base::OkStatus();
}

// The escaped form of a path or fragment as the text had it, or re-escaped
// from its decoded form when the text held bytes that must be escaped.
std::string canonical(std::string_view raw, Part part) {
  if (validEncoded(raw, part)) return std::string(raw);
  // Decoding before escaping keeps an existing "%20" from becoming "%2520". In "/a b/c" the space
  // makes the text invalid as it stands, and the result is "/a%20b/c".
  auto decoded = Unescape(raw);
  return escapePart(decoded.ok() ? std::string_view(*decoded) : raw, part);
}

// Checks a host with an optional port and changes nothing. A bracketed address has colons of its
// own, so its port is looked for only after "]"; otherwise the last colon starts it. An empty
// port, as in "h.com:", passes because there is no character to reject.
base::Status parseHost(std::string_view host) {
  size_t portFrom = std::string_view::npos;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return base::Error("missing ']' in host");
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') {
        return base::Error("invalid port " + gofmt::Quote(host.substr(close + 1)) + " after host");
      }
      portFrom = close + 1;
    }
  } else {
    portFrom = host.rfind(':');
  }
  if (portFrom != std::string_view::npos) {
    for (size_t i = portFrom + 1; i < host.size(); ++i) {
      if (!isDigit(static_cast<unsigned char>(host[i]))) {
        return base::Error("invalid port " + gofmt::Quote(host.substr(portFrom)) + " after host");
      }
    }
  }
  const size_t end = portFrom == std::string_view::npos ? host.size() : portFrom;
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    // Bytes from 0x80 up pass here and are percent-encoded when String() writes the host.
    if (c >= 0x80 || isUnreserved(c) || isSubDelim(c) || c == ':' || c == '[' || c == ']') continue;
    if (c == '%') {
      if (escapeAt(host, i)) {
        i += 2;
        continue;
      }
      return base::Error("invalid URL escape " + gofmt::Quote(host.substr(i, 3)));
    }
    return base::Error("invalid character " + gofmt::Quote(host.substr(i, 1)) + " in host name");
  }
  return base::OkStatus();
}

// "@" is accepted because ParseURL splits at the last one, so earlier ones belong to the user
// part. A "%" also passes; the caller checks the escapes separately.
bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%' || c == '@') continue;
    return false;
  }
  return true;
}

}  // namespace

// Works on bytes, so the result may hold a zero byte or invalid UTF-8. A "+" stays "+", and one
// bad escape fails the whole text.
base::Result<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (!escapeAt(s, i)) {
      return base::Error("invalid URL escape " + gofmt::Quote(s.substr(i, 3)));
    }
    out.push_back(static_cast<char>(hexVal(static_cast<unsigned char>(s[i + 1])) * 16 +
                                    hexVal(static_cast<unsigned char>(s[i + 2]))));
    i += 2;
  }
  return out;
}

std::string EscapePath(std::string_view s) { return escapePart(s, Part::Path); }

std::string URL::Path() const {
  // ParseURL has already checked the escapes of the paths it stores, so the fallback to the raw
  // text matters for a path assigned directly.
  auto d = Unescape(path);
  return d.ok() ? *d : path;
}

// Takes decoded text only: a "%" in it is escaped too, so "%20" would be stored as "%2520".
void URL::SetPath(std::string_view decoded) { path = escapePart(decoded, Part::Path); }

std::string URL::String() const {
  std::string out;
  if (!opaque.empty()) {
    out = scheme + ":" + opaque;
  } else {
    if (!scheme.empty() || !host.empty() || hasUser) {
      if (!scheme.empty()) {
        out += scheme;
        out += ':';
      }
      if (!(omitHost && host.empty() && !hasUser)) {
        if (!host.empty() || !path.empty() || hasUser) out += "//";
        if (hasUser) {
          out += user;
          out += '@';
        }
        for (unsigned char c : host) {
          if (c >= 0x80) {
            appendEscaped(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
        }
      }
    }
    // Without this slash a relative path would run into the host name.
    if (!path.empty() && path[0] != '/' && !host.empty()) out += '/';
    if (out.empty()) {
      // "a:b" as a path would read back as a scheme.
      const std::string_view first = std::string_view(path).substr(0, path.find('/'));
      if (first.find(':') != std::string_view::npos) out += "./";
    }
    out += path;
  }
  // forceQuery keeps the bare "?" of "x?", whose query text is empty.
  if (forceQuery || !rawQuery.empty()) {
    out += '?';
    out += rawQuery;
  }
  if (hasFragment && !fragment.empty()) {
    out += '#';
    out += fragment;
  }
  return out;
}

base::Result<URL> ParseURL(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return parseError(raw, "invalid control character in URL");
  }
  URL u;
  std::string_view rest = raw;
  // The fragment goes first, since a "?", ":" or "/" after the "#" must not be taken for a
  // delimiter.
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    const std::string_view frag = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (auto st = checkEscapes(frag); !st.ok()) return parseError(raw, st.error().message());
    u.hasFragment = true;
    u.fragment = canonical(frag, Part::Fragment);
  }

  // Scheme: a letter, then letters, digits, "+", "-", ".", up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme cannot begin with one of these, so "1a:b" has none and is rejected further down
      // for the colon in its first segment.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      // hash is npos when there is no fragment, and substr then quotes the whole text; otherwise
      // the fragment is left out of the message.
      if (i == 0) return parseError(raw.substr(0, hash), "missing protocol scheme");
      u.scheme = uni::toLowerString(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return parseError(raw.substr(0, hash), "first path segment in URL cannot contain colon");
    }
  }

  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view info = authority.substr(0, at);
      if (!validUserinfo(info) || !checkEscapes(info).ok()) {
        return parseError(raw.substr(0, hash), "invalid userinfo");
      }
      u.hasUser = true;
      u.user = std::string(info);
      authority = authority.substr(at + 1);
    }
    if (auto st = parseHost(authority); !st.ok())
      return parseError(raw.substr(0, hash), st.error().message());
    u.host = std::string(authority);
  } else if (!u.scheme.empty() && rest.starts_with('/')) {
    u.omitHost = true;
  }

  if (auto st = checkEscapes(rest); !st.ok())
    return parseError(raw.substr(0, hash), st.error().message());
  u.path = canonical(rest, Part::Path);
  return u;
}

namespace {

// RFC 3986 section 5.2.4, on the escaped path.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      if (in == "/..") {
        in = "/";
      } else {
        in.remove_prefix(3);
      }
      // ".." drops the last segment written so far and does nothing when out is already empty:
      // "/a/../../b/" gives "/b/".
      const size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A segment moves together with its leading slash, so the search starts past that slash. At
      // least one byte moves each time, which lets the loop end.
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// Splits "host:port" (the port without its colon; hasPort for a bare ":").
void splitHostPort(const std::string& host, std::string& name, std::string& port, bool& hasColon) {
  size_t colon = std::string::npos;
  // In "[::1]:80" only the colon after the bracket counts, giving "[::1]" and "80".
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = host.rfind(':');
  }
  hasColon = colon != std::string::npos;
  name = hasColon ? host.substr(0, colon) : host;
  port = hasColon ? host.substr(colon + 1) : "";
}

}  // namespace

base::Result<std::string> NormalizeURLString(std::string_view raw, uint32_t flags) {
  auto parsed = ParseURL(raw);
  if (!parsed.ok()) return parsed.error();
  URL u = std::move(parsed).value();

  if (flags & kLowercaseScheme) u.scheme = uni::toLowerString(u.scheme);
  if (flags & kLowercaseHost) u.host = uni::toLowerString(u.host);
  // The path's escapes come before dot removal so that decoded dots are seen: with the decoding
  // flag, "/a/%2e%2e/b" becomes "/a/../b" here and can become "/b" below.
  if (flags & (kUppercaseEscapes | kDecodeUnnecessaryEscapes | kEncodeNecessaryEscapes)) {
    u.path = normalizeEscapes(u.path, Part::Path, flags);
  }
  if (flags & kRemoveDefaultPort) {
    if ((u.scheme == "http" && u.host.ends_with(":80")) ||
        (u.scheme == "https" && u.host.ends_with(":443"))) {
      u.host.erase(u.host.rfind(':'));
    }
  }
  // Dot segments go before duplicate slashes, and the order changes the result: "/a//../b" gives
  // "/a/b", whereas collapsing the slashes first would give "/b".
  if ((flags & kRemoveDotSegments) && !u.path.empty()) u.path = removeDotSegments(u.path);
  if (flags & kRemoveDuplicateSlashes) {
    std::string p;
    for (char c : u.path) {
      if (c == '/' && !p.empty() && p.back() == '/') continue;
      p.push_back(c);
    }
    u.path = std::move(p);
  }
  if (flags & (kRemoveUnnecessaryHostDots | kRemoveEmptyPortSeparator)) {
    std::string name, port;
    bool hasColon = false;
    splitHostPort(u.host, name, port, hasColon);
    if (flags & kRemoveUnnecessaryHostDots) {
      const size_t b = name.find_first_not_of('.');
      const size_t e = name.find_last_not_of('.');
      name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    }
    if ((flags & kRemoveEmptyPortSeparator) && hasColon && port.empty()) hasColon = false;
    u.host = hasColon ? name + ":" + port : name;
  }
  // Removes one slash, which is enough once duplicates have been collapsed; a path of "/" becomes
  // empty.
  if ((flags & kRemoveTrailingSlash) && u.path.ends_with('/')) u.path.pop_back();
  if (flags & kAddTrailingSlash) {
    // An empty path gets a slash only when there is a host, so an empty URL stays empty.
    if (!u.path.empty()) {
      if (!u.path.ends_with('/')) u.path.push_back('/');
    } else if (!u.host.empty()) {
      u.path = "/";
    }
  }
  if (flags & (kUppercaseEscapes | kDecodeUnnecessaryEscapes | kEncodeNecessaryEscapes)) {
    u.rawQuery = normalizeEscapes(u.rawQuery, Part::Query, flags);
    u.fragment = normalizeEscapes(u.fragment, Part::Fragment, flags);
  }
  if (flags & kRemoveEmptyQuerySeparator) u.forceQuery = false;
  return u.String();
}

}  // namespace vorn::helpers

/*
 * Rewrites slash-separated paths into one normal spelling by looking at the text alone. Clean does
 * the work in a single pass, and IsClean is the allocation-free test that lets Dir and both Joins
 * return text already in that form without a second pass. Base stands apart: it cuts out the last
 * element and leaves a "." or ".." there as it finds it.
 */
#include "slashpath/slashpath.h"

namespace vorn::slashpath {

// Reads at r and appends to out one element at a time, so out is a cleaned path after every step.
// The slash is written before an element, not after it, which is why no trailing slash can remain.
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // Where ".." may no longer back up: after the root, or after leading ".."s.
  size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Cuts the last element together with the slash before it: "abc/def" has w fall from 6 to
        // 3 and leaves "abc". For "/abc" the scan stops at dotdot, 1, and the root slash stays.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        // Raising the floor protects the ".." just written: in "../.." the second one must be
        // added, not cancel the first.
        dotdot = out.size();
      }
    } else {
      // A rooted out of size 1 is the bare "/", which already separates.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

bool IsClean(std::string_view path) {
  if (path == "/") return true;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  if (path.empty()) return false;
  size_t i = 0;
  // The bound includes path.size() so that a trailing slash is seen: for "a/" the second turn
  // starts at 2, finds an empty element and answers false.
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(i, end - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    i = end + 1;
  }
  return true;
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // A slash at index 0 is the root itself and has to be kept, so "/a" gives "/" and not an empty
  // text.
  std::string_view dir = path.substr(0, slash == 0 ? 1 : slash);
  if (IsClean(dir)) return std::string(dir);
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Join(std::string_view a, std::string_view b) {
  // Two empty parts give "" here, because Clean would turn them into ".".
  if (a.empty()) return b.empty() ? std::string() : Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined;
  joined.reserve(a.size() + b.size() + 1);
  joined.append(a).append("/").append(b);
  // Returned by name, so a clean result is moved out, not copied.
  if (IsClean(joined)) return joined;
  return Clean(joined);
}

std::string Join(const std::vector<std::string>& elems) {
  std::string joined;
  bool any = false;
  for (const auto& e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  // Returned by name, so a clean result is moved out, not copied.
  if (IsClean(joined)) return joined;
  return Clean(joined);
}

}  // namespace vorn::slashpath

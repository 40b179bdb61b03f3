/*
 * Turns a permalink pattern and a page into a URL path. Expand first has validate check the
 * pattern's form, then splits the pattern at slashes, swaps each attribute for text from a fixed
 * table of functions, and joins the segments again. Both look names up in the same table, so a new
 * attribute needs only an entry there. Nothing is written to the page or the pattern.
 */
#include "vornlib/permalinks.h"

#include <functional>
#include <map>

#include "gofmt/gofmt.h"
#include "helpers/url.h"
#include "vornlib/page.h"

namespace vorn::vornlib {

namespace {

using AttrFn = std::function<std::string(const Page&, std::string_view)>;

std::string dateAttr(const Page& p, std::string_view attr) {
  const gotime::Time& d = p.Date;
  if (attr == "year") return std::to_string(d.Year());
  if (attr == "month") return gofmt::Sprintf("%02d", static_cast<int>(d.Month()));
  if (attr == "monthname") return gotime::MonthName(d.Month());
  if (attr == "day") return gofmt::Sprintf("%02d", d.Day());
  // Counted from Sunday as 0, so a Saturday gives 6.
  if (attr == "weekday") return std::to_string(static_cast<int>(d.Weekday()));
  if (attr == "weekdayname") return gotime::WeekdayName(d.Weekday());
  // Reached by any name not tested above, so a new date attribute in the table needs its own test
  // before this line.
  return std::to_string(d.YearDay());  // yearday
}

std::string titleAttr(const Page& p, std::string_view) { return helpers::URLize(p.Title); }

std::string slugAttr(const Page& p, std::string_view a) {
  // A view into the page's own slug: the trimming below narrows the view and leaves the page as it
  // was.
  std::string_view s = p.urlPath().Slug;
  if (s.empty()) return titleAttr(p, a);
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  // Emptiness is tested again because a slug of just "-" has nothing left after the first trim.
  // One hyphen at most goes from each end.
  if (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return helpers::URLize(s);
}

const std::map<std::string, AttrFn, std::less<>>& knownPermalinkAttributes() {
  // Built on the first call and never freed, so it stays usable until the process ends.
  static const auto* table = new std::map<std::string, AttrFn, std::less<>>{
      {"year", dateAttr},
      {"month", dateAttr},
      {"monthname", dateAttr},
      {"day", dateAttr},
      {"weekday", dateAttr},
      {"weekdayname", dateAttr},
      {"yearday", dateAttr},
      {"section", [](const Page& p, std::string_view) { return std::string(p.Section()); }},
      {"title", titleAttr},
      {"slug", slugAttr},
      {"filename",
       [](const Page& p, std::string_view) { return helpers::URLize(p.file().BaseFileName()); }},
  };
  return *table;
}

bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The attribute names of a segment (":" followed by word characters).
std::vector<std::string> attributes(std::string_view seg) {
  std::vector<std::string> out;
  for (size_t i = 0; i < seg.size(); ++i) {
    if (seg[i] != ':') continue;
    size_t j = i + 1;
    while (j < seg.size() && wordChar(seg[j])) ++j;
    // A colon with no word character after it names nothing and stays in the URL as literal text.
    if (j > i + 1) {
      out.emplace_back(seg.substr(i + 1, j - i - 1));
      // The loop's own step then lands on the character that ended the name, which may be the next
      // colon.
      i = j - 1;
    }
  }
  return out;
}

std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    // Empty pieces are kept: "/a/" gives "", "a", "", which lets Expand restore the outer slashes
    // when it joins.
    out.emplace_back(s.substr(start, slash == std::string_view::npos ? s.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

base::Error expandError(const std::string& pattern, const std::string& section,
                        std::string_view cause) {
  return base::Error(gofmt::Sprintf("error expanding %q section %q: %s", pattern, section, cause));
}

}  // namespace

bool PathPattern::validate() const {
  // Nothing to expand: an empty pattern would give every page of the section the same URL.
  if (text_.empty()) return false;
  // Drops the first character whatever it is; the empty check above keeps substr(1) in range. "/"
  // leaves one empty segment, which passes.
  auto segs = split(std::string_view(text_).substr(1));
  bool sawEmpty = false;
  for (const auto& seg : segs) {
    // Something follows an empty segment, so that one was not the last.
    if (sawEmpty) return false;
    if (seg.empty()) {
      sawEmpty = true;
      continue;
    }
    for (auto name : attributes(seg)) {
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!knownPermalinkAttributes().count(name)) return false;
    }
  }
  return true;
}

base::Result<std::string> PathPattern::Expand(const Page& p) const {
  if (!validate()) return expandError(text_, "<all>", "permalink ill-formed");
  auto segs = split(text_);
  for (size_t i = 0; i < segs.size(); ++i) {
    if (segs[i].empty()) continue;
    for (const auto& name : attributes(segs[i])) {
      // Looked up as written, while validate lower-cases first and skips the first character, so a
      // name can pass there and still be refused here.
      auto it = knownPermalinkAttributes().find(name);
      if (it == knownPermalinkAttributes().end()) {
        return expandError(text_, std::to_string(i), "permalink attribute not recognised");
      }
      std::string repl = it->second(p, name);
      // The first occurrence is enough: in ":year-:year" the first pass replaces the left one, and
      // the second pass then finds the right one.
      size_t at = segs[i].find(":" + name);
      if (at != std::string::npos) segs[i].replace(at, name.size() + 1, repl);
    }
  }
  std::string out;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

}  // namespace vorn::vornlib

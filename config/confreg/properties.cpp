// Java-style properties files.
#include <cctype>

#include "confreg/confreg.h"

namespace vorn::confreg {

std::vector<std::pair<std::string, std::string>> readProperties(std::string_view content) {
  // Join continuation lines, then split each logical line at the first unescaped separator.
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::string> logical;
  std::string cur;
  bool continuing = false;
  size_t i = 0;
  while (i <= content.size()) {
    size_t e = content.find_first_of("\r\n", i);
    if (e == std::string_view::npos) e = content.size();
    std::string_view line = content.substr(i, e - i);
    i = e + 1;
    if (e < content.size() && content[e] == '\r' && e + 1 < content.size() &&
        content[e + 1] == '\n')
      ++i;
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t' || line[lead] == '\f'))
      ++lead;
    line.remove_prefix(lead);
    if (!continuing && (line.empty() || line[0] == '#' || line[0] == '!')) {
      if (e >= content.size()) break;
      continue;
    }
    size_t backslashes = 0;
    while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
    bool cont = backslashes % 2 == 1;
    cur.append(line.substr(0, cont ? line.size() - 1 : line.size()));
    continuing = cont && e < content.size();
    if (!continuing) {
      logical.push_back(std::move(cur));
      cur.clear();
    }
    if (e >= content.size()) break;
  }
  if (!cur.empty()) logical.push_back(cur);

  auto unescape = [](std::string_view s) {
    std::string r;
    for (size_t k = 0; k < s.size(); ++k) {
      if (s[k] != '\\' || k + 1 >= s.size()) {
        r.push_back(s[k]);
        continue;
      }
      char c = s[++k];
      switch (c) {
        case 't':
          r.push_back('\t');
          break;
        case 'n':
          r.push_back('\n');
          break;
        case 'r':
          r.push_back('\r');
          break;
        case 'f':
          r.push_back('\f');
          break;
        case 'u': {
          unsigned cp = 0;
          bool good = k + 4 < s.size();
          for (size_t d = 1; d <= 4 && good; ++d) {
            char h = s[k + d];
            if (!std::isxdigit(static_cast<unsigned char>(h))) {
              good = false;
            } else {
              cp = cp * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                       ? h - '0'
                                                       : (std::tolower(h) - 'a' + 10));
            }
          }
          if (!good) {
            r.push_back('u');
            break;
          }
          k += 4;
          if (cp < 0x80) {
            r.push_back(static_cast<char>(cp));
          } else if (cp < 0x800) {
            r.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            r.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          } else {
            r.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            r.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            r.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          }
          break;
        }
        default:
          r.push_back(c);
      }
    }
    return r;
  };

  for (const auto& l : logical) {
    size_t sep = std::string::npos;
    for (size_t k = 0; k < l.size(); ++k) {
      if (l[k] == '\\') {
        ++k;
        continue;
      }
      if (l[k] == '=' || l[k] == ':' || l[k] == ' ' || l[k] == '\t' || l[k] == '\f') {
        sep = k;
        break;
      }
    }
    std::string key = unescape(std::string_view(l).substr(0, sep));
    std::string rest = sep == std::string::npos ? "" : l.substr(sep);
    // Skip blanks, then at most one '=' or ':', then blanks.
    size_t k = 0;
    while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t' || rest[k] == '\f')) ++k;
    if (k < rest.size() && (rest[k] == '=' || rest[k] == ':')) ++k;
    while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t' || rest[k] == '\f')) ++k;
    out.emplace_back(std::move(key), unescape(std::string_view(rest).substr(k)));
  }
  return out;
}

}  // namespace vorn::confreg

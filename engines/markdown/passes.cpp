// Tree passes between parsing and writing: header ids.
#include <string>
#include <unordered_map>
#include <vector>

#include "markdown/tree.h"

namespace vorn::markdown::tree {

void PlainText(const Doc& doc, int32_t node, std::string& out) {
  for (int32_t c = doc.at(node).first; c != kNone; c = doc.at(c).next) {
    const Node& n = doc.at(c);
    switch (n.kind) {
      case Kind::kText:
      case Kind::kCode:
        out += n.text;
        break;
      case Kind::kSoftBreak:
      case Kind::kHardBreak:
        out += ' ';
        break;
      default:
        PlainText(doc, c, out);
    }
  }
}

// Ids come from the explicit "{#id}", else from the header's source text;
// without either, and with the contents on, "toc_N" by position. Repeats
// count per id ("a", "a-1", "a-2"). When the numbered candidate is taken
// already, counting goes on with that id: headers "a", "a-1", "a", "a" get
// "a", "a-1", "a-1-1", "a-1-2".
namespace {

// counts: the ids given so far, each with the number of repeats numbered
// after it. An id whose next numbered form is taken never numbers again
// (that form stays taken), so it forwards to the id the walk from it ends
// at; walks go through forwards, which keeps chains of taken forms from
// being walked once per header. A walk that would give an id much longer
// than the header's own (only chains of headers written to collide do)
// numbers the id itself instead, so ids stay as long as their headers.
std::string UniqueId(std::unordered_map<std::string, int>& counts,
                     std::unordered_map<std::string, std::string>& forward, std::string id) {
  auto it = counts.find(id);
  if (it == counts.end()) {
    counts.emplace(id, 0);
    return id;
  }
  constexpr size_t kMaxGrowth = 24;
  std::vector<const std::string*> passed;
  const std::string* at = &it->first;
  std::string candidate;
  for (;;) {
    if (auto f = forward.find(*at); f != forward.end()) {
      passed.push_back(at);
      at = &counts.find(f->second)->first;
      continue;
    }
    candidate = *at + "-" + std::to_string(counts[*at] + 1);
    if (candidate.size() > id.size() + kMaxGrowth || !counts.count(candidate)) break;
    passed.push_back(at);
    at = &counts.find(candidate)->first;
  }
  if (candidate.size() <= id.size() + kMaxGrowth) {
    ++counts[*at];
    for (const std::string* p : passed) forward[*p] = *at;
  } else {
    candidate = id + "-" + std::to_string(++it->second);
    while (counts.count(candidate)) candidate += "-1";
  }
  counts.emplace(candidate, 0);
  return candidate;
}

}  // namespace

void AssignHeaderIds(Doc& doc) {
  const bool explicitIds = doc.ext & kExtHeaderIds;
  const bool autoIds = doc.ext & kExtAutoHeaderIds;
  const bool toc = doc.opt->htmlFlags & kHtmlToc;
  const bool unique = doc.dialect->uniqueHeaderIds;
  std::unordered_map<std::string, int> counts;
  std::unordered_map<std::string, std::string> forward;
  int index = 0;
  for (int32_t h : doc.headings) {
    Node& n = doc.at(h);
    n.num = -1;
    std::string id;
    if (explicitIds && !n.info.empty()) {
      id = n.info;
    } else if (autoIds) {
      id = SanitizedAnchorName(n.text);
    }
    if (id.empty() && toc) id = "toc_" + std::to_string(index);
    ++index;
    if (id.empty()) continue;
    if (unique) id = UniqueId(counts, forward, std::move(id));
    n.num = static_cast<int32_t>(doc.ids.size());
    if (doc.dialect->crossReferences) {
      std::string plain;
      PlainText(doc, h, plain);
      doc.headerTexts.emplace_back(id, std::move(plain));
    }
    doc.ids.push_back(std::move(id));
  }
}

}  // namespace vorn::markdown::tree

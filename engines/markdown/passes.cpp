// Tree passes between parsing and writing: header ids.
#include <string>
#include <unordered_map>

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
// count per id ("a", "a-1", "a-2"); a numbered candidate that is taken
// already gets "-1" more until it is free.
void AssignHeaderIds(Doc& doc) {
  const bool explicitIds = doc.ext & kExtHeaderIds;
  const bool autoIds = doc.ext & kExtAutoHeaderIds;
  const bool toc = doc.opt->htmlFlags & kHtmlToc;
  const bool unique = doc.dialect->uniqueHeaderIds;
  std::unordered_map<std::string, int> counts;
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
    if (unique) {
      auto [it, fresh] = counts.emplace(id, 0);
      if (!fresh) {
        std::string candidate = id + "-" + std::to_string(++it->second);
        while (counts.count(candidate)) candidate += "-1";
        counts.emplace(candidate, 0);
        id = std::move(candidate);
      }
    }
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

// Output transformers: the post-processing every rendered output goes
// through between template execution and publishing.
//
// A chain is an ordered list of links (transformer functions). Each link
// reads the whole current output through `contentTransformer::Content()` and
// writes its entire replacement through `Write`; whatever a link does not
// write is gone. The chain runs its links over exactly two pooled buffers
// that swap roles from link to link, so a chain of any length copies the
// content once per link and allocates nothing once the pool is warm.
//
//   transform::chain c = transform::NewChain({transform::AbsURL, transform::LiveReloadInject});
//   std::string out;
//   c.Apply(out, rendered, "https://example.org/");
//
// The links offered here:
//   AbsURL            root-relative src/href/srcset values in HTML get the
//                     path argument in place of their leading "/";
//   AbsURLInXML       the same for XML outputs (feeds, sitemaps), where the
//                     embedded HTML quotes as "&#34;" and "&#39;";
//   LiveReloadInject  puts the live-reload loader before every "</body>".
//
// Threads: `Apply` and every link may run from any number of threads at once;
// they share only read-only tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::transform {

// What one link sees.
class contentTransformer {
 public:
  virtual ~contentTransformer() = default;
  // The current input, whole.
  virtual std::string_view Content() const = 0;
  // The chain's path argument (the URL prefix for the absolute-URL links).
  virtual std::string_view Path() const = 0;
  // Appends to the output; returns the count written (never fails).
  virtual size_t Write(std::string_view b) = 0;
};

// A transformer. A plain function pointer: links keep no state.
using link = void (*)(contentTransformer& ct);

class chain {
 public:
  chain() = default;
  explicit chain(std::vector<link> links) : links_(std::move(links)) {}

  // Runs the links in order over `in` and appends the last result to `out`;
  // with no links, `in` is appended unchanged. Always succeeds: the input and
  // output are in memory.
  base::Status Apply(std::string& out, std::string_view in, std::string_view path) const;

  // Runs the links over `in` and returns the result, which is `in` itself when the links leave
  // it as it is (no links, or one link that writes back the input's own bytes in order), else
  // the text in `scratch` (emptied first). Spares the copy of the many outputs that need no
  // rewriting. The view lives as long as both `in` and `scratch` stay as they are.
  std::string_view Run(std::string& scratch, std::string_view in, std::string_view path) const;

  size_t size() const { return links_.size(); }

 private:
  std::vector<link> links_;
};

// A chain of the links, in the given order; an empty chain is allowed.
chain NewChain(std::vector<link> links);

// The live-reload loader: every "</body>" of the content gets the script
// below in front of it; when there is no lower-case "</body>", every
// "</BODY>" is replaced by the same text (which ends in the lower-case tag).
// A tag in mixed case is not matched; content without a tag is unchanged.
void LiveReloadInject(contentTransformer& ct);

// The text that replaces a body end tag.
inline constexpr std::string_view kLiveReloadScript =
    "<script data-no-instant>document.write('<script src=\"/livereload.js?mindelay=10\"></' + "
    "'script>')</script></body>";

// The absolute-URL rewriters (one pass over the bytes, no regular
// expressions). Where a blank is directly followed by src=, href= or
// srcset= (lower case), a value that opens with a quote and a single "/"
// has the chain's path put in place of that "/". A value opening with "//"
// (protocol-relative), a value without a leading "/", an unquoted value or
// a quote separated from "=" are left alone. For srcset every
// space-separated entry that starts with a single "/" is rewritten, the
// value's white space runs becoming single blanks, as long as its first
// entry qualifies and its closing quote follows within 2000 bytes.
//
// The scan does not parse HTML: it acts wherever the pattern occurs, inside
// tags or not.
void AbsURL(contentTransformer& ct);       // quotes: " and '
void AbsURLInXML(contentTransformer& ct);  // quotes: &#34; and &#39;

// The longest srcset look-ahead for the closing quote, in bytes.
inline constexpr size_t kMaxSrcsetLookahead = 2000;

}  // namespace vorn::transform

#include <memory>
#include <utility>

#include "bufferpool/bufferpool.h"
#include "transform/transform.h"

namespace vorn::transform {

namespace {

// The view a link gets: reads `from`, appends to `to`. Apply swaps the two
// between links.
class fromToBuffer final : public contentTransformer {
 public:
  fromToBuffer(std::string_view path, bufferpool::Buffer* from, bufferpool::Buffer* to)
      : path_(path), from_(from), to_(to) {}

  std::string_view Content() const override { return *from_; }
  std::string_view Path() const override { return path_; }
  size_t Write(std::string_view b) override {
    to_->append(b);
    return b.size();
  }

  // The output becomes the next input; the old input is emptied (its storage
  // kept) and receives the next output.
  void swap() {
    std::swap(from_, to_);
    to_->clear();
  }
  const bufferpool::Buffer& result() const { return *to_; }

 private:
  std::string_view path_;
  bufferpool::Buffer* from_;
  bufferpool::Buffer* to_;
};

}  // namespace

chain NewChain(std::vector<link> links) { return chain(std::move(links)); }

base::Status chain::Apply(std::string& out, std::string_view in, std::string_view path) const {
  if (links_.empty()) {
    out.append(in);
    return base::OkStatus();
  }
  // Both buffers go back to the pool on every way out.
  bufferpool::Borrowed a;
  bufferpool::Borrowed b;
  a->assign(in);
  fromToBuffer ft(path, &a.get(), &b.get());
  for (size_t i = 0; i < links_.size(); ++i) {
    if (i > 0) ft.swap();
    links_[i](ft);
  }
  out.append(ft.result());
  return base::OkStatus();
}

}  // namespace vorn::transform

#include <cstdint>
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

// The view of a chain of one link: reads the input where it lies and appends to the output.
class inToOut final : public contentTransformer {
 public:
  inToOut(std::string_view path, std::string_view in, std::string& out)
      : path_(path), in_(in), out_(&out) {}

  std::string_view Content() const override { return in_; }
  std::string_view Path() const override { return path_; }
  size_t Write(std::string_view b) override {
    out_->append(b);
    return b.size();
  }

 private:
  std::string_view path_;
  std::string_view in_;
  std::string* out_;
};

// The view of a chain of one link that may leave its input as it is: as long as what the link
// writes is the input's own bytes in order, nothing is copied; the first write of anything else
// copies what came before into the output, and the rest is appended there.
class inUnlessChanged final : public contentTransformer {
 public:
  inUnlessChanged(std::string_view path, std::string_view in, std::string& out)
      : path_(path), in_(in), out_(&out) {}

  std::string_view Content() const override { return in_; }
  std::string_view Path() const override { return path_; }
  size_t Write(std::string_view b) override {
    if (b.empty()) return 0;
    if (!changed_ && b.data() == in_.data() + kept_ && b.size() <= in_.size() - kept_) {
      kept_ += b.size();
      return b.size();
    }
    if (!changed_) {
      changed_ = true;
      out_->reserve(in_.size() + b.size());
      out_->append(in_.substr(0, kept_));
    }
    out_->append(b);
    return b.size();
  }
  std::string_view result() const {
    return changed_ ? std::string_view(*out_) : in_.substr(0, kept_);
  }

 private:
  std::string_view path_;
  std::string_view in_;
  std::string* out_;
  size_t kept_ = 0;  // the input's first bytes, written back as they are
  bool changed_ = false;
};

// Whether the view lies in the string's storage (appending to it could then move the view's
// bytes).
bool inside(std::string_view v, const std::string& s) {
  const auto p = reinterpret_cast<std::uintptr_t>(v.data());
  const auto b = reinterpret_cast<std::uintptr_t>(s.data());
  return p >= b && p <= b + s.capacity();
}

}  // namespace

chain NewChain(std::vector<link> links) { return chain(std::move(links)); }

base::Status chain::Apply(std::string& out, std::string_view in, std::string_view path) const {
  if (links_.empty()) {
    out.append(in);
    return base::OkStatus();
  }
  if (links_.size() == 1 && !inside(in, out)) {
    // One link writes its result straight into the output: no copy of the input, and no
    // second buffer. The output mostly has the input's length, so room for that is made first.
    out.reserve(out.size() + in.size());
    inToOut io(path, in, out);
    links_[0](io);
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

std::string_view chain::Run(std::string& scratch, std::string_view in,
                            std::string_view path) const {
  if (links_.empty()) return in;
  if (inside(in, scratch)) {
    // The input lies in the scratch buffer, which is about to be emptied.
    std::string out;
    (void)Apply(out, in, path);
    scratch = std::move(out);
    return scratch;
  }
  scratch.clear();
  if (links_.size() > 1) {
    (void)Apply(scratch, in, path);
    return scratch;
  }
  inUnlessChanged io(path, in, scratch);
  links_[0](io);
  return io.result();
}

}  // namespace vorn::transform

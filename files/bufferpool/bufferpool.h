// One process-wide pool of growable byte buffers, so the many short-lived
// buffers of a build (per page, shortcode, template execution) reuse their
// storage. A buffer is owned by exactly one caller between GetBuffer and
// PutBuffer; whatever must outlive PutBuffer is copied out first.
//
//   bufferpool::Borrowed buf;          // taken here, returned on every way out
//   buf->append(header);
//   out = *buf;                        // copy what is kept
//
// Both calls are safe from any number of threads at once.
#pragma once

#include <memory>
#include <string>

namespace vorn::bufferpool {

using Buffer = std::string;

// An empty buffer for the caller's sole use; it may come with storage
// already grown.
std::unique_ptr<Buffer> GetBuffer();

// Empties the buffer (keeping its storage) and gives it back. The pool may
// drop it instead (very large buffers, or a full pool). A null pointer is
// ignored.
void PutBuffer(std::unique_ptr<Buffer> buf);

// A buffer taken at construction and returned at destruction.
class Borrowed {
 public:
  Borrowed() : buf_(GetBuffer()) {}
  ~Borrowed() { PutBuffer(std::move(buf_)); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;

  Buffer& operator*() { return *buf_; }
  Buffer* operator->() { return buf_.get(); }
  Buffer& get() { return *buf_; }

 private:
  std::unique_ptr<Buffer> buf_;
};

}  // namespace vorn::bufferpool

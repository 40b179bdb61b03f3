// SHA-1 and MD5 digests (internal to the helpers module): the highlight
// cache names its files by SHA-1, Md5String uses MD5.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::helpers::digest {

class Sha1 {
 public:
  Sha1();
  void update(std::string_view data);
  std::array<uint8_t, 20> finish();

 private:
  void block(const uint8_t* p);
  uint32_t h_[5];
  uint8_t buf_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

std::array<uint8_t, 16> md5(std::string_view data);

// Lower-case hexadecimal digits of the bytes.
std::string hex(const uint8_t* p, size_t n);
template <size_t N>
std::string hex(const std::array<uint8_t, N>& a) {
  return hex(a.data(), N);
}

}  // namespace vorn::helpers::digest

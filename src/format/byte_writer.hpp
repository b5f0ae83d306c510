// Bytes appended to a buffer as a WAV file lays them out: four-character
// tags, text in fixed fields, and little-endian numbers written byte by byte,
// so that the host's byte order never matters. The header and the metadata
// chunks are both written with it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace wavwrap {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::byte>& out) : out_(out) {}

  void tag(std::string_view four) { text(four); }
  void text(std::string_view s) {
    for (char c : s) out_.push_back(static_cast<std::byte>(c));
  }
  // `s` in a field of `width` bytes, cut at a character boundary, zero-padded.
  void field(std::string_view s, std::size_t width) {
    std::size_t n = std::min(s.size(), width);
    // Never end within a UTF-8 sequence: back off over continuation bytes.
    if (n < s.size()) {
      while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    text(s.substr(0, n));
    zeros(width - n);
  }
  void bytes(std::span<const std::byte> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, std::byte{0}); }
  void u8(std::uint8_t v) { le(v, 1); }
  void u16(std::uint16_t v) { le(v, 2); }
  void u32(std::uint32_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }

 private:
  void le(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<std::byte>(v >> (8 * i)));
  }

  std::vector<std::byte>& out_;
};

}  // namespace wavwrap

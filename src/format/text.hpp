// Text built into a fixed buffer, without the heap: cut short rather than
// overrun. `Self` is the class that adds to it, so that << chains keep it.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wavwrap {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The same letters, in any case: names typed by users and written by programs.
constexpr bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

template <typename Self>
class TextWriter {
 public:
  TextWriter(char* out, std::size_t size) : out_(out), size_(size) {}

  Self& operator<<(std::string_view text) {
    const std::size_t n = std::min(text.size(), size_ - length_);
    std::copy_n(text.data(), n, out_ + length_);
    length_ += n;
    return self();
  }
  Self& operator<<(std::uint64_t number) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    return *this << std::string_view(digits.data(), end);
  }
  // Spaces up to `column`, for tables.
  Self& pad_to(std::size_t column) {
    while (length_ < std::min(column, size_)) out_[length_++] = ' ';
    return self();
  }

  [[nodiscard]] std::size_t length() const { return length_; }

 private:
  Self& self() { return static_cast<Self&>(*this); }

  char* out_;
  std::size_t size_;
  std::size_t length_ = 0;
};

}  // namespace wavwrap

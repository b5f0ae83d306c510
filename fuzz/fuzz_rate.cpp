// The rate parser against a reference written another way, on the digits as
// text: optional C white space, one optional '+', decimal digits, an optional
// fraction, an optional k, M or G or a power of ten (e or E, a sign, digits),
// and nothing else, with a whole value from 1 to 2147483647 once the point is
// moved by the suffix.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/rate.hpp"

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool reference(std::string_view text, std::uint64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  std::string digits;  // whole and fraction, without the point
  std::size_t whole = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) digits += text[i];
  whole = digits.size();
  if (whole == 0) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t before = digits.size();
    for (; i < text.size() && is_digit(text[i]); ++i) digits += text[i];
    if (digits.size() == before) return false;
  }
  long shift = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size() || !is_digit(text[i])) return false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      shift = shift * 10 + (text[i] - '0');
      if (shift > 1000) shift = 1000;  // far past any rate either way
    }
    if (negative) shift = -shift;
  } else if (i < text.size()) {
    if (text[i] == 'k')
      shift = 3;
    else if (text[i] == 'M')
      shift = 6;
    else if (text[i] == 'G')
      shift = 9;
    else
      return false;
    ++i;
  }
  if (i != text.size()) return false;
  // The point moves right by `shift`: what is left after it must be zeros.
  const long moved = static_cast<long>(whole) + shift;
  if (moved < 0) return false;  // every digit after the point: zero, or not whole
  const auto point = static_cast<std::size_t>(moved);
  while (digits.size() < point) digits += '0';
  if (digits.find_first_not_of('0', point) != std::string::npos) return false;
  digits.resize(point);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return false;  // zero
  digits.erase(0, first);
  if (digits.size() > 10 || (digits.size() == 10 && digits > "2147483647")) return false;
  value = std::stoull(digits);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t expected = 0;
  const bool accepted = reference(text, expected);
  const auto parsed = wavwrap::parse_rate(text);
  if (parsed.has_value() != accepted) __builtin_trap();
  if (accepted && *parsed != expected) __builtin_trap();
  return 0;
}

#include "format/rate.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <system_error>

namespace wavwrap {
namespace {

// The C locale's white space, as strtol skips it.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Where the digits start, as strtol finds them: after white space and one sign.
std::size_t skip_blanks_and_sign(std::string_view text, bool& negative) {
  std::size_t at = 0;
  while (at < text.size() && is_space(text[at])) ++at;
  negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  return at;
}

bool digit_at(std::string_view text, std::size_t i) {
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// The power of ten after the digits, from `at` on: a k, M or G, or an
// exponent as in 2.4e6 (none: 0).
std::expected<long, NumberError> read_power_of_ten(std::string_view text, std::size_t& at) {
  const auto is_digit = [&](std::size_t i) { return digit_at(text, i); };
  long exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    const bool below = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!is_digit(at)) return std::unexpected(NumberError::trailing_text);
    while (is_digit(at)) {
      exponent = std::min(exponent * 10 + (text[at] - '0'), 1000L);
      ++at;
    }
    if (below) exponent = -exponent;
  } else if (at < text.size()) {
    switch (text[at]) {
      case 'k':
        exponent = 3;
        break;
      case 'M':
        exponent = 6;
        break;
      case 'G':
        exponent = 9;
        break;
      default:
        return std::unexpected(NumberError::trailing_text);
    }
    ++at;
  }
  return exponent;
}

// Exact decimal arithmetic on the digits, whole and fraction as one, with
// the point moved `exponent` places right: the digits it leaves past the
// point must be zeros.
std::expected<std::uint64_t, NumberError> whole_of_digits(std::string_view whole,
                                                          std::string_view fraction,
                                                          long exponent) {
  const long shift = exponent - static_cast<long>(fraction.size());
  std::string_view kept_whole = whole;
  std::string_view kept_fraction = fraction;
  if (shift < 0) {
    // The last `drop` digits go, fraction first: each must be a zero.
    auto drop = static_cast<std::size_t>(-shift);
    for (std::string_view* digits : {&kept_fraction, &kept_whole}) {
      const std::size_t gone = std::min(drop, digits->size());
      if (digits->substr(digits->size() - gone).find_first_not_of('0') != std::string_view::npos)
        return std::unexpected(NumberError::not_whole);
      digits->remove_suffix(gone);
      drop -= gone;
    }
  }
  // Far above any limit asked for, and far below where 64 bits overflow.
  constexpr std::uint64_t k_limit = 1'000'000'000'000'000'000ULL;
  std::uint64_t value = 0;
  bool too_large = false;
  const auto push = [&](char digit) {
    if (value > k_limit) {
      too_large = true;
      return;
    }
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
  };
  for (char c : kept_whole) push(c);
  for (char c : kept_fraction) push(c);
  for (long i = 0; i < shift && !too_large; ++i) push('0');
  if (too_large) return std::unexpected(NumberError::out_of_range);
  return value;
}

}  // namespace

std::expected<std::uint32_t, NumberError> parse_whole_number(std::string_view text,
                                                             std::uint32_t max) {
  bool negative = false;
  const std::size_t at = skip_blanks_and_sign(text, negative);
  std::string_view digits = text;
  digits.remove_prefix(at);  // at <= size, and unlike substr this cannot throw
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
    return std::unexpected(NumberError::no_digits);
  }

  std::uint64_t value = 0;
  const char* const end = digits.data() + digits.size();
  const auto [stop, ec] = std::from_chars(digits.data(), end, value, 10);
  // from_chars consumes every digit even when the value overflows.
  if (stop != end) return std::unexpected(NumberError::trailing_text);
  if (ec == std::errc::result_out_of_range || negative || value == 0 || value > max) {
    return std::unexpected(NumberError::out_of_range);
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<std::uint64_t, NumberError> parse_hertz(std::string_view text, std::uint64_t least,
                                                      std::uint64_t max) {
  bool negative = false;
  std::size_t at = skip_blanks_and_sign(text, negative);
  const auto is_digit = [&](std::size_t i) { return digit_at(text, i); };
  if (!is_digit(at)) return std::unexpected(NumberError::no_digits);
  const std::size_t whole_start = at;
  while (is_digit(at)) ++at;
  const std::string_view whole = text.substr(whole_start, at - whole_start);
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    while (is_digit(at)) ++at;
    fraction = text.substr(first, at - first);
    if (fraction.empty()) return std::unexpected(NumberError::trailing_text);
  }
  const auto exponent = read_power_of_ten(text, at);
  if (!exponent) return std::unexpected(exponent.error());
  if (at != text.size()) return std::unexpected(NumberError::trailing_text);
  const auto value = whole_of_digits(whole, fraction, *exponent);
  if (!value) return std::unexpected(value.error());
  if (negative || *value < least || *value > max) return std::unexpected(NumberError::out_of_range);
  return *value;
}

std::expected<std::uint32_t, RateError> parse_rate(std::string_view text) {
  const auto hertz = parse_hertz(text, 1, k_max_sample_rate);
  if (!hertz) return std::unexpected(hertz.error());
  return static_cast<std::uint32_t>(*hertz);
}

std::expected<std::uint64_t, NumberError> parse_frequency(std::string_view text) {
  return parse_hertz(text, 0, k_max_frequency);
}

}  // namespace wavwrap

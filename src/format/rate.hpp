// Whole numbers on the command line: the sample rate, the channel count,
// the centre frequency.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace wavwrap {

inline constexpr std::uint32_t k_max_sample_rate = 2'147'483'647;

enum class NumberError {
  no_digits,      // empty, blanks only, a sign alone, or not a number at all
  trailing_text,  // digits followed by anything: "300Hz", "44.1", "8k", "0x10"
  out_of_range,   // zero, negative, or above k_max_sample_rate
  not_whole,      // a fraction left after the suffix: "44.1", "2.4000001M"
};

using RateError = NumberError;

// Accepts leading white space, one optional '+', then decimal digits and
// nothing else, with a value from 1 to `max`.
[[nodiscard]] std::expected<std::uint32_t, NumberError> parse_whole_number(std::string_view text,
                                                                           std::uint32_t max);

// A number of hertz as the radio field writes it: digits, an optional
// fraction, and an optional k, M or G (2.4M is 2400000) or a power of ten
// (2.4e6, 4.8E4). The result must be a whole number of hertz, from `least`
// to `max`.
[[nodiscard]] std::expected<std::uint64_t, NumberError> parse_hertz(std::string_view text,
                                                                    std::uint64_t least,
                                                                    std::uint64_t max);

// A whole number of hertz from 1 to k_max_sample_rate: 48000, 2.4M, 250k.
[[nodiscard]] std::expected<std::uint32_t, RateError> parse_rate(std::string_view text);

// The largest centre frequency taken: a petahertz, well past any radio.
inline constexpr std::uint64_t k_max_frequency = 1'000'000'000'000'000;

// A centre frequency in hertz, from 0 to k_max_frequency: 137.1M, 7100k.
[[nodiscard]] std::expected<std::uint64_t, NumberError> parse_frequency(std::string_view text);

}  // namespace wavwrap

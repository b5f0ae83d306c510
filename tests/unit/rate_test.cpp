/*
 * Pins down which texts are taken as a sample rate or a frequency, and which error the others
 * give. Tables of text and expected result run through parse_rate, and a handful of single calls
 * cover parse_frequency, which shares the suffixes and the error codes but has a wider range that
 * includes zero. Where a text has more than one thing wrong with it, the tables also settle which
 * error is reported.
 */
#include "format/rate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using wavwrap::parse_rate;
using wavwrap::RateError;

TEST(Rate, AcceptsWholeDecimalNumbersInRange) {
  // The value must be whole only after the suffix or exponent is applied: 44.1k is 44100 and
  // 48000e-3 is 48. 2147483647, the largest rate taken, is reached in plain, suffixed and exponent
  // form.
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"8000", 8000},
      {"1", 1},
      {"2147483647", 2147483647},
      {"+300", 300},
      {"  +300", 300},
      {"\t44100", 44100},
      {"0008000", 8000},
      {"2.4M", 2400000},
      {"250k", 250000},
      {"44.1k", 44100},
      {"1G", 1000000000},
      {"2.048M", 2048000},
      {"1.5000k", 1500},
      {"2.147483647G", 2147483647},
      // Powers of ten, as rtl_sdr -s takes them.
      {"2.4e6", 2400000},
      {"4.8E4", 48000},
      {"1e0", 1},
      {"48000e-3", 48},
      {"2.5e+3", 2500},
      {"0.000048e9", 48000},
      {"2.147483647e9", 2147483647},
  };
  for (const auto& [text, rate] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_rate(text);
    // Stops the test before a missing value is read below.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, rate);
  }
}

TEST(Rate, RefusesEverythingElseAndSaysWhy) {
  // Bad syntax comes before range: the overlong number ending in x is trailing_text, not
  // out_of_range. Zero counts as whole, so 0.000k and 0e5 are out_of_range. 18446744073709551619
  // is 2^64 + 3 and would pass as 3 if the sum wrapped. The literal with the NUL is in two pieces
  // because \000 would be read as one octal escape.
  const std::pair<std::string, RateError> cases[] = {
      {"", RateError::no_digits},
      {"   ", RateError::no_digits},
      {"abc", RateError::no_digits},
      {"+", RateError::no_digits},
      {"++5", RateError::no_digits},
      {"300Hz", RateError::trailing_text},
      {"44.1", RateError::not_whole},
      {"2.4000001M", RateError::not_whole},
      {"0.000k", RateError::out_of_range},
      {"8K", RateError::trailing_text},
      {"2.4m", RateError::trailing_text},
      {"8kHz", RateError::trailing_text},
      {"2.M", RateError::trailing_text},
      {".5k", RateError::no_digits},
      {"1.5kk", RateError::trailing_text},
      {"3G", RateError::out_of_range},
      {"18446744073709551619", RateError::out_of_range},
      {"0x10", RateError::trailing_text},
      {"8000 ", RateError::trailing_text},
      {std::string("80\0"
                   "00",
                   5),
       RateError::trailing_text},
      {"99999999999999999999999x", RateError::trailing_text},
      {"0", RateError::out_of_range},
      {"-5", RateError::out_of_range},
      {"-0", RateError::out_of_range},
      {"2147483648", RateError::out_of_range},
      {"4294967295", RateError::out_of_range},
      {"99999999999999999999999", RateError::out_of_range},
      {"2.45e1", RateError::not_whole},
      {"48001e-3", RateError::not_whole},
      {"1e-1", RateError::not_whole},
      {"5e-7000", RateError::not_whole},
      {"0e5", RateError::out_of_range},
      {"1e10", RateError::out_of_range},
      {"1e99999999999999999999", RateError::out_of_range},
      {"2e", RateError::trailing_text},
      {"2e+", RateError::trailing_text},
      {"2e6k", RateError::trailing_text},
      {"2.4e6.0", RateError::trailing_text},
  };
  for (const auto& [text, why] : cases) {
    // The quotes make the empty text and the blanks visible in a failure message.
    SCOPED_TRACE("\"" + text + "\"");
    const auto parsed = parse_rate(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), why);
  }
}

TEST(Frequency, TakesZeroAndSuffixesUpToAPetahertz) {
  EXPECT_EQ(wavwrap::parse_frequency("137.1M"), 137100000U);
  EXPECT_EQ(wavwrap::parse_frequency("7100k"), 7100000U);
  EXPECT_EQ(wavwrap::parse_frequency("2.4G"), 2400000000U);
  EXPECT_EQ(wavwrap::parse_frequency("0"), 0U);
  // More than 32 bits can hold, so a frequency needs a wider type than a rate.
  EXPECT_EQ(wavwrap::parse_frequency("10.368G"), 10368000000U);
  // 1000001G is 1.000001e15, just past a petahertz.
  EXPECT_EQ(wavwrap::parse_frequency("1000001G").error(), RateError::out_of_range);
  EXPECT_EQ(wavwrap::parse_frequency("-1M").error(), RateError::out_of_range);
  EXPECT_EQ(wavwrap::parse_frequency("7100.5").error(), RateError::not_whole);
}

}  // namespace

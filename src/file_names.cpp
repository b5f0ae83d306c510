/*
 * Works out a recording's sample format, rate, frequency and start time from its file name alone,
 * without opening the file. The suffix is looked up in a table, then the rest of the name is split
 * into words that are tested against three programs' fixed layouts. Two of those layouts give
 * their values by position and return at once. The third sets the start and perhaps the format,
 * then joins names of no known layout in a word-by-word search for numbers with units. What can't
 * be read is left unset.
 */
#include "file_names.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "rate.hpp"
#include "text.hpp"

namespace wavwrap {
namespace {

// One row of the suffix table: `suffix` is without its point and is compared whole, `format` is a
// name for find_sample_format, and `from` becomes the layout's `rule`.
struct SuffixRule {
  std::string_view suffix;
  std::string_view format;
  std::string_view from;
};

// No byte order in a name means little-endian: the programs read their
// host's order, and their hosts are little-endian.
constexpr auto k_suffixes = std::to_array<SuffixRule>({
    {"cu8", "cu8", "rtl_433, SDR tools"},
    {"uc8", "cu8", "SDR tools"},
    {"complex16u", "cu8", "inspectrum"},
    {"cs8", "cs8", "rtl_433, SDR tools"},
    {"sc8", "cs8", "SDR tools"},
    {"c8", "cs8", "SDR tools"},
    {"complex16s", "cs8", "inspectrum"},
    {"cs16", "cs16le", "rtl_433, SDR tools"},
    {"sc16", "cs16le", "UHD, SDR tools"},
    {"c16", "cs16le", "SDR tools"},
    {"complex32s", "cs16le", "inspectrum"},
    {"cs32", "cs32le", "SDR tools"},
    {"sc32", "cs32le", "SDR tools"},
    {"c32", "cs32le", "SDR tools"},
    {"cf32", "cf32le", "rtl_433, SDR tools"},
    {"fc32", "cf32le", "UHD, SDR tools"},
    {"cfile", "cf32le", "GNU Radio"},
    {"complex", "cf32le", "inspectrum"},
    {"cf64", "cf64le", "SDR tools"},
    {"fc64", "cf64le", "UHD"},
    // sox's raw file types: real samples, the channels from the bytes.
    {"s8", "s8", "sox"},
    {"sb", "s8", "sox"},
    {"u8", "u8", "sox"},
    {"ub", "u8", "sox"},
    {"s16", "s16le", "sox"},
    {"sw", "s16le", "sox"},
    {"u16", "u16le", "sox"},
    {"uw", "u16le", "sox"},
    {"s24", "s24le", "sox"},
    {"u24", "u24le", "sox"},
    {"s32", "s32le", "sox"},
    {"sl", "s32le", "sox"},
    {"u32", "u32le", "sox"},
    {"f32", "f32le", "sox"},
    {"f64", "f64le", "sox"},
    {"ul", "mulaw", "sox"},
    {"al", "alaw", "sox"},
});

// The size test must come first: without it the unsigned subtraction would wrap for a text shorter
// than `end`.
bool ends_with_text(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && same_letters(text.substr(text.size() - end.size()), end);
}

// Empty text is refused explicitly, since all_of is true of an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Words of the name, split on anything but letters, digits and a point
// between digits (433.92M is one word).
std::vector<std::string_view> words_of(std::string_view name) {
  // These are views into `name`, so they hold only as long as the caller's text does.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  const auto is_part = [&](std::size_t i) {
    const char c = name[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c == '.' && i > 0 && i + 1 < name.size() && name[i - 1] >= '0' && name[i - 1] <= '9' &&
           name[i + 1] >= '0' && name[i + 1] <= '9';
  };
  // Runs one past the last character, so that the end of the name closes the last word as a
  // separator would.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && is_part(i)) continue;
    // Separators in a row make no empty words, which matters because the layouts are told by their
    // word count.
    if (i > start) words.push_back(name.substr(start, i - start));
    start = i + 1;
  }
  return words;
}

// A number of hertz with its unit's scale: "433.92M" as written, or with
// Hz or sps after the scale.
std::optional<std::uint64_t> hertz(std::string_view number, std::string_view scale) {
  std::string text(number);
  text += scale;
  const auto value = parse_hertz(text, 1, k_max_frequency);
  if (!value) return std::nullopt;
  return *value;
}

// A word that is a rate or a frequency, as rtl_433, SatDump and the like
// write them: 250k (a rate in kHz), 433.92M (a frequency in MHz), 2400000sps,
// 433920000Hz, 2.4Msps, 100MHz.
void read_word(std::string_view word, NamedLayout& named) {
  std::size_t digits = 0;
  while (digits < word.size() && ((word[digits] >= '0' && word[digits] <= '9') || word[digits] == '.'))
    ++digits;
  // A bare number is passed over, so a date such as 20241020 is never taken for a frequency.
  if (digits == 0 || digits == word.size()) return;
  const std::string_view number = word.substr(0, digits);
  const std::string_view unit = word.substr(digits);
  struct Unit {
    std::string_view text;
    std::string_view scale;
    bool rate;
  };
  // The whole unit is compared, so "hz" does not match "khz" and the order of the rows doesn't
  // matter.
  static constexpr std::array<Unit, 9> k_units = {{{"hz", "", false},
                                                   {"khz", "k", false},
                                                   {"mhz", "M", false},
                                                   {"ghz", "G", false},
                                                   {"sps", "", true},
                                                   {"ksps", "k", true},
                                                   {"msps", "M", true},
                                                   {"M", "M", false},
                                                   {"k", "k", true}}};
  for (const Unit& u : k_units) {
    // M and k alone are as rtl_433 writes them, in that case only.
    const bool alone = u.text == "M" || u.text == "k";
    if (alone ? unit != u.text : !same_letters(unit, u.text)) continue;
    const auto value = hertz(number, u.scale);
    if (!value) return;
    if (u.rate) {
      // The first rate in the name stays. The limit is tested before the cast, which would
      // otherwise cut a large value to 32 bits. "250k" splits into "250" and "k" and gives 250000.
      if (!named.rate && *value <= k_max_sample_rate) named.rate = static_cast<std::uint32_t>(*value);
    } else if (!named.frequency) {
      named.frequency = *value;
    }
    return;
  }
}

// "20241020" and "101112" (or "101112Z") as a moment in UTC.
std::optional<Moment> moment_of(std::string_view date, std::string_view time) {
  // The sizes tested next leave no room for the Z, and it is added back below: "20241020" and
  // "101112Z" become "2024-10-20T10:11:12Z".
  if (time.ends_with('Z') || time.ends_with('z')) time.remove_suffix(1);
  if (date.size() != 8 || time.size() != 6 || !all_digits(date) || !all_digits(time))
    return std::nullopt;
  std::string text;
  text.append(date.substr(0, 4)).append("-").append(date.substr(4, 2)).append("-");
  text.append(date.substr(6, 2)).append("T").append(time.substr(0, 2)).append(":");
  text.append(time.substr(2, 2)).append(":").append(time.substr(4, 2)).append("Z");
  return parse_moment(text);
}

// For fields known by position: digits only, with no point, scale or unit.
std::optional<std::uint64_t> whole_hertz(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  const auto value = parse_hertz(text, 1, k_max_frequency);
  if (!value) return std::nullopt;
  return *value;
}

// Unlike read_word this replaces a rate already there; a missing or too large value leaves it as
// it was.
void take_rate(std::optional<std::uint64_t> value, NamedLayout& named) {
  if (value && *value <= k_max_sample_rate) named.rate = static_cast<std::uint32_t>(*value);
}

}  // namespace

NamedLayout layout_from_name(std::string_view path) {
  NamedLayout named;
  if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  std::string_view stem = path;
  std::string_view suffix;
  // A point at the very start is no suffix: ".cu8" is all stem.
  if (const auto dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) {
    stem = path.substr(0, dot);
    suffix = path.substr(dot + 1);
  }
  for (const SuffixRule& rule : k_suffixes) {
    if (same_letters(suffix, rule.suffix)) {
      named.format = find_sample_format(rule.format);
      named.rule = rule.from;
      break;
    }
  }
  const std::vector<std::string_view> words = words_of(stem);
  // gqrx: gqrx_DATE_TIME_FREQUENCY_RATE_fc.raw
  if (words.size() == 6 && same_letters(words[0], "gqrx") && same_letters(words[5], "fc")) {
    // Replaces whatever the suffix gave; "raw" has no row in the table. A field that can't be read
    // leaves only its own value unset.
    named.format = find_sample_format("cf32le");
    named.start = moment_of(words[1], words[2]);
    named.frequency = whole_hertz(words[3]);
    take_rate(whole_hertz(words[4]), named);
    named.rule = "gqrx";
    return named;
  }
  // SigDigger: sigdigger_DATE_TIMEZ_RATE_FREQUENCY_float32_iq.raw
  if (words.size() == 7 && same_letters(words[0], "sigdigger") && same_letters(words[5], "float32") &&
      same_letters(words[6], "iq")) {
    named.format = find_sample_format("cf32le");
    named.start = moment_of(words[1], words[2]);
    // Here the rate comes before the frequency, the reverse of gqrx. Both are bare digits, so only
    // their position tells them apart.
    take_rate(whole_hertz(words[3]), named);
    named.frequency = whole_hertz(words[4]);
    named.rule = "SigDigger";
    return named;
  }
  // SatDump: YYYY-MM-DD_HH-MM-SS[-mmm]_RATESPS_FREQUENCYHz.EXT, where .f32,
  // .s16, .s8 and .u8 are I/Q too.
  if (words.size() >= 8 && words[0].size() == 4 && all_digits(words[0]) &&
      ends_with_text(words.back(), "hz") && ends_with_text(words[words.size() - 2], "sps")) {
    // The dashes split date and time into three words each. Milliseconds may add a ninth word,
    // which is why the test above counts the last two from the end.
    const std::string date = std::string(words[0]).append(words[1]).append(words[2]);
    const std::string time = std::string(words[3]).append(words[4]).append(words[5]);
    named.start = moment_of(date, time);
    // Only a valid moment confirms the layout; otherwise ".f32" keeps the real format from the
    // table.
    if (named.start) {
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> k_iq = {
          {{"f32", "cf32le"}, {"s16", "cs16le"}, {"s8", "cs8"}, {"u8", "cu8"}}};
      for (const auto& [real, iq] : k_iq) {
        if (same_letters(suffix, real)) named.format = find_sample_format(iq);
      }
      named.rule = "SatDump";
    }
  }
  // Also reads SatDump's rate and frequency, by their units. In "g001_433.92M_250k.cu8", "g001" is
  // skipped for its leading letter, and the others give 433920000 and 250000.
  for (const std::string_view word : words) read_word(word, named);
  // A rule set by the suffix or by SatDump stays. If it is still empty after this, the name told
  // nothing.
  if (named.rule.empty() && (named.rate || named.frequency)) named.rule = "rtl_433 and the like";
  return named;
}

}  // namespace wavwrap

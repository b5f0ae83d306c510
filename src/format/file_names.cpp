#include "format/file_names.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "format/rate.hpp"
#include "format/sigmf.hpp"
#include "format/text.hpp"

namespace wavwrap {
namespace {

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

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Words of the name, split on anything but letters, digits and a point
// between digits (433.92M is one word).
std::vector<std::string_view> words_of(std::string_view name) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  const auto is_part = [&](std::size_t i) {
    const char c = name[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c == '.' && i > 0 && i + 1 < name.size() && name[i - 1] >= '0' && name[i - 1] <= '9' &&
           name[i + 1] >= '0' && name[i + 1] <= '9';
  };
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && is_part(i)) continue;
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
  while (digits < word.size() &&
         ((word[digits] >= '0' && word[digits] <= '9') || word[digits] == '.'))
    ++digits;
  if (digits == 0 || digits == word.size()) return;
  const std::string_view number = word.substr(0, digits);
  const std::string_view unit = word.substr(digits);
  struct Unit {
    std::string_view text;
    std::string_view scale;
    bool rate;
  };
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
      if (!named.rate && *value <= k_max_sample_rate)
        named.rate = static_cast<std::uint32_t>(*value);
    } else if (!named.frequency) {
      named.frequency = *value;
    }
    return;
  }
}

// "20241020" and "101112" (or "101112Z") as a moment in UTC.
std::optional<Moment> moment_of(std::string_view date, std::string_view time) {
  if (time.ends_with('Z') || time.ends_with('z')) time.remove_suffix(1);
  if (date.size() != 8 || time.size() != 6 || !all_digits(date) || !all_digits(time))
    return std::nullopt;
  std::string text;
  text.append(date.substr(0, 4)).append("-").append(date.substr(4, 2)).append("-");
  text.append(date.substr(6, 2)).append("T").append(time.substr(0, 2)).append(":");
  text.append(time.substr(2, 2)).append(":").append(time.substr(4, 2)).append("Z");
  return parse_moment(text);
}

std::optional<std::uint64_t> whole_hertz(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  const auto value = parse_hertz(text, 1, k_max_frequency);
  if (!value) return std::nullopt;
  return *value;
}

void take_rate(std::optional<std::uint64_t> value, NamedLayout& named) {
  if (value && *value <= k_max_sample_rate) named.rate = static_cast<std::uint32_t>(*value);
}

// A recorder's names as a pattern of words (the name's stem split on
// anything but letters and digits, as words_of splits it): a word as it
// stands, in any letter case, or a field in braces that says what the word
// means. Adding a program is a row.
//   {date} 20241020    {time} 101112 or 101112Z
//   {year} {month} {day} {hour} {minute} {second} {millis}: parts of a moment
//   {frequency} {rate}: whole hertz; {frequency:unit} {rate:unit}: with a
//   unit, as 137100000Hz, 7100kHz, 2400000sps
//   {any}: a word that says nothing here
struct SuffixFormat {
  std::string_view suffix;
  std::string_view format;
};

struct NameRule {
  std::string_view program;
  std::string_view pattern;
  std::string_view format;                 // what every such file holds, or nothing
  std::span<const SuffixFormat> suffixes;  // where the suffix says it instead
};

// SatDump's baseband suffixes are I/Q, whatever the same suffix means to sox.
constexpr auto k_satdump_suffixes = std::to_array<SuffixFormat>(
    {{"f32", "cf32le"}, {"s16", "cs16le"}, {"s8", "cs8"}, {"u8", "cu8"}});

constexpr auto k_name_rules = std::to_array<NameRule>({
    // gqrx's I/Q recorder: gqrx_DATE_TIME_FREQUENCY_RATE_fc.raw
    {"gqrx", "gqrx_{date}_{time}_{frequency}_{rate}_fc", "cf32le", {}},
    // SigDigger: sigdigger_DATE_TIMEZ_RATE_FREQUENCY_float32_iq.raw
    {"SigDigger", "sigdigger_{date}_{time}_{rate}_{frequency}_float32_iq", "cf32le", {}},
    // SatDump: YYYY-MM-DD_HH-MM-SS[-mmm]_RATEsps_FREQUENCYHz.EXT
    {"SatDump",
     "{year}_{month}_{day}_{hour}_{minute}_{second}_{millis}_{rate:unit}_{frequency:unit}",
     {},
     k_satdump_suffixes},
    {"SatDump",
     "{year}_{month}_{day}_{hour}_{minute}_{second}_{rate:unit}_{frequency:unit}",
     {},
     k_satdump_suffixes},
    // SDR++'s baseband recorder: baseband_FREQUENCYHz_HH-MM-SS_DD-MM-YYYY
    {"SDR++", "baseband_{frequency:unit}_{hour}_{minute}_{second}_{day}_{month}_{year}", {}, {}},
    // HDSDR: HDSDR_DATE_TIMEZ_FREQUENCY_RF (or _AF)
    {"HDSDR", "hdsdr_{date}_{time}_{frequency:unit}_{any}", {}, {}},
});

// What the words of one name make of a rule's fields, where they all fit.
struct Fields {
  std::string date, time;  // as moment_of takes them
  std::string_view year, month, day;
  std::optional<std::uint64_t> frequency, rate;
};

bool fits_field(std::string_view field, std::string_view word, Fields& out) {
  const auto digits = [&](std::size_t count) { return word.size() == count && all_digits(word); };
  if (field == "any") return true;
  if (field == "date") {
    out.date = word;
    return digits(8);
  }
  if (field == "time") {
    out.time = word;
    return digits(6) || (word.size() == 7 && all_digits(word.substr(0, 6)) &&
                         (word[6] == 'Z' || word[6] == 'z'));
  }
  if (field == "year" || field == "month" || field == "day") {
    (field == "year" ? out.year : field == "month" ? out.month : out.day) = word;
    return digits(field == "year" ? 4 : 2);
  }
  if (field == "hour" || field == "minute" || field == "second") {
    out.time += word;
    return digits(2);
  }
  if (field == "millis") return digits(3);
  if (field == "frequency" || field == "rate") {
    (field == "rate" ? out.rate : out.frequency) = whole_hertz(word);
    return (field == "rate" ? out.rate : out.frequency).has_value();
  }
  if (field == "frequency:unit" || field == "rate:unit") {
    NamedLayout read;
    read_word(word, read);
    if (field == "rate:unit") {
      if (read.rate) out.rate = *read.rate;
      return read.rate.has_value();
    }
    out.frequency = read.frequency;
    return read.frequency.has_value();
  }
  return false;
}

// The rule's reading of the words, where every word fits its place.
std::optional<Fields> match(const NameRule& rule, const std::vector<std::string_view>& words) {
  Fields fields;
  std::size_t i = 0;
  std::string_view rest = rule.pattern;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('_'), rest.size());
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (i >= words.size()) return std::nullopt;
    const std::string_view word = words[i++];
    if (token.starts_with('{')) {
      if (!fits_field(token.substr(1, token.size() - 2), word, fields)) return std::nullopt;
    } else if (!same_letters(token, word)) {
      return std::nullopt;
    }
  }
  if (i != words.size()) return std::nullopt;
  if (!fields.year.empty())
    fields.date = std::string(fields.year).append(fields.month).append(fields.day);
  return fields;
}

}  // namespace

NamedLayout layout_from_name(std::string_view path) {
  NamedLayout named;
  if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  std::string_view stem = path;
  std::string_view suffix;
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
  for (const NameRule& rule : k_name_rules) {
    const auto fields = match(rule, words);
    if (!fields) continue;
    named.rule = rule.program;
    if (!rule.format.empty()) named.format = find_sample_format(rule.format);
    for (const SuffixFormat& pair : rule.suffixes) {
      if (same_letters(suffix, pair.suffix)) named.format = find_sample_format(pair.format);
    }
    if (!fields->date.empty()) named.start = moment_of(fields->date, fields->time);
    named.frequency = fields->frequency;
    take_rate(fields->rate, named);
    return named;
  }
  for (const std::string_view word : words) read_word(word, named);
  if (named.rule.empty() && (named.rate || named.frequency)) named.rule = "rtl_433 and the like";
  return named;
}

std::string output_stem(std::string_view name) {
  if (sigmf_file(name) != SigmfFile::none) return sigmf_sibling(name, "");
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace wavwrap

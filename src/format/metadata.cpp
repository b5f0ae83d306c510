/*
 * Turns a recording's tags, start time and centre frequency into the bytes of RIFF chunks, and
 * converts between calendar text and UTC seconds. metadata_chunks drives the writing: it appends
 * auxi, bext, LIST and the SigMF chunk, in that order, to one buffer through a ByteWriter, and
 * ChunkSet selects those that go before or after the samples. Each chunk states its length before
 * its contents, so the sizes worked out here have to agree with the bytes written after them.
 * Times stay as whole seconds since 1970 plus nanoseconds, and become calendar fields only when
 * written out.
 */
#include "format/metadata.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "format/byte_writer.hpp"

namespace wavwrap {
namespace {

struct InfoKey {
  std::string_view key;
  std::string_view id;
};

// Searched in both directions by info_id and info_key, so keys and ids must each stay unique. A
// key added here also has to be added to the text in info_keys, which is written by hand.
constexpr std::array<InfoKey, 11> k_info_keys = {{
    {"title", "INAM"},
    {"artist", "IART"},
    {"album", "IPRD"},
    {"comment", "ICMT"},
    {"date", "ICRD"},
    {"genre", "IGNR"},
    {"copyright", "ICOP"},
    {"source", "ISRC"},
    {"software", "ISFT"},
    {"engineer", "IENG"},
    {"keywords", "IKEY"},
}};

// The four-byte tag and the 32-bit size, which that size does not count.
constexpr std::size_t k_chunk_preamble = 8;
constexpr std::size_t k_bext_fixed = 602;  // the fields before the coding history

// RIFF chunks start on even offsets, so an odd length takes one more byte: 5 gives 6, and 6 stays
// 6.
std::size_t even(std::size_t n) {
  return n + (n & 1);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that the leap day is the last day of a year and shifts no month
  // after it. January and February belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1, not 0, and yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * months since March + 2) / 5 gives the days before a month: 0 for March, 31 for April,
  // 306 for January.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 itself: era 4, yoe 369, doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// The inverse of days_from_civil, with the time of day split off first.
Civil civil_from(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t of_day = seconds % 86400;
  // Times before 1970 leave a negative remainder, so a day is borrowed: -1 becomes day -1 at 86399
  // s, which is 1969-12-31 23:59:59.
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day, 146096, which would otherwise come out as year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const auto s = static_cast<unsigned>(of_day);
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2),
          month,
          day,
          s / 3600,
          s / 60 % 60,
          s % 60};
}

bool leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the array; parse_moment tests it earlier in the same
// condition.
unsigned days_in(std::int64_t year, unsigned month) {
  constexpr std::array<unsigned, 12> k_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : k_days[month - 1];
}

// Exactly `width` decimal digits at `at`, moved past them.
std::optional<unsigned> digits(std::string_view text, std::size_t& at, std::size_t width) {
  // On failure `at` stays where it was, as it moves only once all the digits have been read.
  if (text.size() < at + width) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  at += width;
  return value;
}

// Takes one character if it is any of those in `any_of`, and leaves `at` alone otherwise, which
// lets a caller treat a separator as optional.
bool expect(std::string_view text, std::size_t& at, std::string_view any_of) {
  if (at >= text.size() || any_of.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

// The view returned points into `buffer`, so it has to be copied or appended before the next call
// with the same buffer. N must be at least `width`; the 24 characters used here hold the 20 digits
// of the largest 64-bit value.
template <std::size_t N>
std::string_view number_text(std::array<char, N>& buffer, std::uint64_t value, int width = 0) {
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + N, value);
  std::string_view s(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  if (static_cast<int>(s.size()) >= width) return s;
  // Leading zeros, for dates.
  const std::size_t pad = static_cast<std::size_t>(width) - s.size();
  // The digits move right over themselves, so they are copied from the back. With width 2, "7"
  // becomes "07".
  std::copy_backward(buffer.data(), end, end + pad);
  std::fill_n(buffer.data(), pad, '0');
  return {buffer.data(), static_cast<std::size_t>(width)};
}

// For 16-bit stereo at 48000 Hz this gives "A=PCM,F=48000,W=16,M=stereo,T=wavwrap" and a line end,
// 39 bytes.
std::string coding_history(const Layout& layout) {
  std::array<char, 24> n{};
  std::string h = "A=";
  switch (layout.encoding) {
    case Encoding::alaw:
      h += "G.711A";
      break;
    case Encoding::mulaw:
      h += "G.711U";
      break;
    default:
      h += "PCM";
      break;
  }
  h += ",F=";
  h += number_text(n, layout.sample_rate);
  h += ",W=";
  h += number_text(n, std::uint64_t{layout.sample_bytes} * 8);
  h += ",M=";
  h += layout.channels == 1 ? "mono" : layout.channels == 2 ? "stereo" : "multichannel";
  h += ",T=wavwrap\r\n";
  return h;
}

void write_bext(ByteWriter& w, const Metadata& metadata, const Layout& layout, Moment start) {
  const std::string history = coding_history(layout);
  // The padding is counted in the chunk's size here, unlike in the LIST and SigMF chunks. A
  // history of 39 bytes makes 641, so the body is 642 and ends in one zero.
  const std::size_t body = even(k_bext_fixed + history.size());
  const auto tag_text = [&](std::string_view id) -> std::string_view {
    const std::string* value = metadata.find(id);
    return value ? std::string_view(*value) : std::string_view();
  };
  const Civil c = civil_from(start.seconds);
  std::array<char, 24> n{};
  w.tag("bext");
  w.u32(static_cast<std::uint32_t>(body));
  w.field(tag_text("ICMT"), 256);  // description
  w.field(tag_text("ISRC"), 32);   // originator: the equipment
  w.field({}, 32);                 // originator reference
  std::string date;
  // Clamped before the cast, as a negative year would become a huge unsigned number and one above
  // 9999 would overrun the ten-character date.
  date += number_text(n, static_cast<std::uint64_t>(std::clamp<std::int64_t>(c.year, 0, 9999)), 4);
  date += '-';
  date += number_text(n, c.month, 2);
  date += '-';
  date += number_text(n, c.day, 2);
  w.field(date, 10);
  std::string time;
  time += number_text(n, c.hour, 2);
  time += ':';
  time += number_text(n, c.minute, 2);
  time += ':';
  time += number_text(n, c.second, 2);
  w.field(time, 8);
  // Samples since midnight, as two 32-bit halves, low first.
  const std::uint64_t of_day = std::uint64_t{c.hour} * 3600 + c.minute * 60 + c.second;
  // The part of a second is multiplied before it is divided, to keep its precision; a 32-bit rate
  // times less than 10^9 fits in 64 bits. At 48000 Hz, 1.5 s after midnight gives 48000 + 24000 =
  // 72000.
  const std::uint64_t reference = of_day * layout.sample_rate + std::uint64_t{start.nanoseconds} *
                                                                    layout.sample_rate /
                                                                    1'000'000'000;
  w.u32(static_cast<std::uint32_t>(reference));
  w.u32(static_cast<std::uint32_t>(reference >> 32));
  w.u16(2);                                   // version
  w.zeros(64);                                // UMID
  for (int i = 0; i < 5; ++i) w.u16(0x7FFF);  // loudness fields: not given
  // Reserved bytes, which bring the fields since the size to the 602 of k_bext_fixed. A change to
  // any field's width has to keep that sum.
  w.zeros(180);
  w.text(history);
  w.zeros(body - k_bext_fixed - history.size());
}

// Windows' SYSTEMTIME, in UTC: year, month, day of the week (0 is Sunday),
// day, hour, minute, second and millisecond, each 16 bits.
void write_system_time(ByteWriter& w, Moment moment) {
  const Civil c = civil_from(moment.seconds);
  // Rounds down to the day as civil_from does, so that the weekday and the date agree before 1970.
  std::int64_t days = moment.seconds / 86400;
  if (moment.seconds % 86400 < 0) --days;
  // The second remainder brings negative days into 0 to 6: day -1 gives 3, a Wednesday.
  const std::int64_t weekday = ((days + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  // The years a SYSTEMTIME can hold; the other fields are kept as they are when the year is
  // clamped.
  w.u16(static_cast<std::uint16_t>(std::clamp<std::int64_t>(c.year, 1601, 30827)));
  w.u16(static_cast<std::uint16_t>(c.month));
  w.u16(static_cast<std::uint16_t>(weekday));
  w.u16(static_cast<std::uint16_t>(c.day));
  w.u16(static_cast<std::uint16_t>(c.hour));
  w.u16(static_cast<std::uint16_t>(c.minute));
  w.u16(static_cast<std::uint16_t>(c.second));
  w.u16(static_cast<std::uint16_t>(moment.nanoseconds / 1'000'000));
}

// The auxi chunk as SpectraVue, SDR#, HDSDR and SDRangel read it.
void write_auxi(ByteWriter& w, double frequency, const Layout& layout, Moment start,
                std::optional<std::uint64_t> frames) {
  w.tag("auxi");
  // What follows comes to 164 bytes: two times of 16, five 32-bit values, 16 unused and 96 for the
  // name. k_auxi_length has to equal that.
  w.u32(static_cast<std::uint32_t>(k_auxi_length));
  write_system_time(w, start);
  // The stop time; where the number of frames is not known, it repeats the start.
  write_system_time(w, frames ? moment_after(start, *frames, layout.sample_rate) : start);
  // Tested before rounding, so a frequency that is negative, too large or NaN is written as 0.
  w.u32(auxi_holds(frequency) ? static_cast<std::uint32_t>(std::llround(frequency)) : 0);
  w.u32(layout.sample_rate);  // A/D frequency: the rate, where nothing better is known
  w.u32(0);                   // IF frequency
  w.u32(layout.sample_rate);  // bandwidth
  w.u32(0);                   // IQ offset
  w.zeros(4 * 4);             // unused
  w.zeros(96);                // the next file's name: none
}

// The whole LIST chunk with its preamble, or 0 without tags, when none is written. Each value
// counts a terminating zero and is then made even: one tag of four characters takes 12 + 8 + 6 =
// 26 bytes. The loop in metadata_chunks has to write exactly this much.
std::size_t info_size(const Metadata& metadata) {
  if (metadata.tags.empty()) return 0;
  std::size_t size = k_chunk_preamble + 4;  // "LIST" size "INFO"
  for (const Tag& tag : metadata.tags) size += k_chunk_preamble + even(tag.value.size() + 1);
  return size;
}

}  // namespace

// Reads a date and time with fixed-width fields, an optional fraction and an optional zone, from
// left to right through one shared position. Text without a zone is taken as UTC, and anything
// malformed or out of range gives nullopt.
std::optional<Moment> parse_moment(std::string_view text) {
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !expect(text, at, "-")) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !expect(text, at, "-")) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || !expect(text, at, "T ")) return std::nullopt;
  const auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ":")) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ":")) return std::nullopt;
  const auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  // The month is tested before days_in uses it. Second 60 passes, for leap seconds.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60)
    return std::nullopt;
  Moment moment;
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    // The weight of the next digit: ".25" adds 200,000,000 and 50,000,000. After nine digits it
    // reaches 0, so further digits are read but add nothing, and the sum stays below one second.
    std::uint32_t scale = 100'000'000;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      moment.nanoseconds += static_cast<std::uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const bool east = text[at++] == '+';
    const auto hours = digits(text, at, 2);
    if (!hours) return std::nullopt;
    // The result is ignored because the colon is optional: "+05:30" and "+0530" read alike.
    expect(text, at, ":");
    const auto minutes = digits(text, at, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // Zones east of Greenwich are ahead of UTC, so their offset is positive and is subtracted
    // below: 12:00+05:30 has offset 19800 and becomes 06:30 UTC.
    offset = (std::int64_t{*hours} * 60 + *minutes) * 60 * (east ? 1 : -1);
  }
  // Anything left over makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  // A leap second counts as the last second of its minute.
  moment.seconds = days_from_civil(*year, *month, *day) * 86400 + std::int64_t{*hour} * 3600 +
                   std::int64_t{*minute} * 60 + std::min(*second, 59u) - offset;
  return moment;
}

// The start of a recording that ends at `end`. A rate of 0 gives no duration, so `end` comes back
// unchanged.
Moment moment_before(Moment end, std::uint64_t frames, std::uint32_t rate) {
  if (rate == 0) return end;
  const auto whole = static_cast<std::int64_t>(frames / rate);
  const auto part = static_cast<std::uint32_t>(frames % rate * 1'000'000'000 / rate);
  Moment m{.seconds = end.seconds - whole, .nanoseconds = end.nanoseconds};
  // Borrows a second when the fraction would go below zero, which the unsigned field cannot hold.
  // From 10.25 s, 72000 frames at 48000 Hz take off 1.5 s: 9 s becomes 8 s, and 1.25 - 0.5 leaves
  // 0.75.
  if (m.nanoseconds < part) {
    m.nanoseconds += 1'000'000'000;
    --m.seconds;
  }
  m.nanoseconds -= part;
  return m;
}

// Written in UTC in a form parse_moment reads back, with a fraction only where there is one. Years
// outside 0 to 9999 are clamped to keep four digits.
std::string moment_text(Moment moment) {
  const Civil c = civil_from(moment.seconds);
  std::array<char, 24> n{};
  std::string text;
  text += number_text(n, static_cast<std::uint64_t>(std::clamp<std::int64_t>(c.year, 0, 9999)), 4);
  for (const auto& [separator, value] :
       {std::pair{'-', c.month}, std::pair{'-', c.day}, std::pair{'T', c.hour},
        std::pair{':', c.minute}, std::pair{':', c.second}}) {
    text += separator;
    text += number_text(n, value, 2);
  }
  if (moment.nanoseconds != 0) {
    // Padded to nine digits first, so that leading zeros keep their place: 5,000,000 ns is
    // "005000000", then "005". As the value is not zero, at least three digits remain.
    std::string fraction(number_text(n, moment.nanoseconds, 9));
    // In milli-, micro- or nanoseconds, as times are usually written.
    while (fraction.ends_with("000")) fraction.resize(fraction.size() - 3);
    text += '.';
    text += fraction;
  }
  text += 'Z';
  return text;
}

Moment moment_after(Moment start, std::uint64_t frames, std::uint32_t rate) {
  if (rate == 0) return start;
  Moment m{.seconds = start.seconds + static_cast<std::int64_t>(frames / rate),
           .nanoseconds = start.nanoseconds +
                          static_cast<std::uint32_t>(frames % rate * 1'000'000'000 / rate)};
  // Both parts are below one second, given a normalized start, so one carry is enough.
  if (m.nanoseconds >= 1'000'000'000) {
    m.nanoseconds -= 1'000'000'000;
    ++m.seconds;
  }
  return m;
}

// Fixed notation without a precision gives the shortest digits that read back as the same double,
// and no exponent: 1e8 becomes "100000000". The buffer is large because the largest doubles have
// 309 digits and the smallest more than 300 zeros after the point.
std::string decimal_text(double value) {
  std::array<char, 400> buffer{};
  const auto end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed)
          .ptr;
  return {buffer.data(), end};
}

// From 4294967295.5 on, llround would give 2^32, one more than fits. NaN fails both comparisons.
bool auxi_holds(double frequency) {
  // What rounds to a whole number of hertz in 32 bits.
  return frequency >= 0 && frequency < 4294967295.5;
}

std::optional<std::string_view> info_id(std::string_view key) {
  for (const InfoKey& k : k_info_keys) {
    if (k.key == key) return k.id;
  }
  return std::nullopt;
}

std::optional<std::string_view> info_key(std::string_view id) {
  for (const InfoKey& k : k_info_keys) {
    if (k.id == id) return k.key;
  }
  return std::nullopt;
}

std::string_view info_keys() {
  return "title, artist, album, comment, date, genre, copyright, source, software, engineer, "
         "keywords";
}

// Keeps one tag per id: a repeated id replaces the value in its old place, and a new one goes
// last. That order is the order in the file.
void Metadata::set(std::string_view id, std::string value) {
  for (Tag& tag : tags) {
    if (tag.id == id) {
      tag.value = std::move(value);
      return;
    }
  }
  tags.push_back({id, std::move(value)});
}

// The pointer is to the stored value, so it should not be kept across a later set, which can
// replace or move it.
const std::string* Metadata::find(std::string_view id) const {
  for (const Tag& tag : tags) {
    if (tag.id == id) return &tag.value;
  }
  return nullptr;
}

// An upper estimate when there is a bext chunk, as its history is shorter than the 64 bytes
// allowed. It covers the chunks of both halves together, before and after the samples.
std::size_t Metadata::size() const {
  // The coding history is at most 60 bytes or so; count the fixed part and a generous history.
  return info_size(*this) + (bext ? k_chunk_preamble + k_bext_fixed + 64 : 0) +
         (frequency ? k_chunk_preamble + k_auxi_length : 0) +
         (sigmf.empty() ? 0 : k_chunk_preamble + even(sigmf.size()));
}

std::vector<std::byte> metadata_chunks(const Metadata& metadata, const Layout& layout,
                                       Moment origination, std::optional<std::uint64_t> frames,
                                       ChunkSet which) {
  std::vector<std::byte> out;
  ByteWriter w(out);
  // An auxi chunk with a centre frequency goes in front of the samples,
  // where the strict radio readers look for it. One that only says the
  // samples are I/Q (baseband, 0 Hz) follows them with the tags, where they
  // go there: one pair's header then stays the 44 bytes SDR++ reads.
  const bool baseband = metadata.frequency == 0.0;
  // The second comparison sends a nonzero frequency to before_samples and a zero one to
  // after_samples, so a caller that asks for each half once gets one auxi chunk in total.
  if (metadata.frequency &&
      (which == ChunkSet::all || (which == ChunkSet::after_samples) == baseband))
    write_auxi(w, *metadata.frequency, layout, origination, frames);
  if (which == ChunkSet::before_samples) return out;
  if (metadata.bext) write_bext(w, metadata, layout, origination);
  if (!metadata.tags.empty()) {
    w.tag("LIST");
    // The size leaves out the tag and the size field but counts "INFO": for one tag of four
    // characters, 26 - 8 = 18.
    w.u32(static_cast<std::uint32_t>(info_size(metadata) - k_chunk_preamble));
    w.tag("INFO");
    for (const Tag& tag : metadata.tags) {
      w.tag(tag.id);
      w.u32(static_cast<std::uint32_t>(tag.value.size() + 1));
      w.text(tag.value);
      // Writes the terminating zero and, if needed, the pad byte; the size above counts only the
      // first. A value of four characters gets two zeros, one of five gets one.
      w.zeros(even(tag.value.size() + 1) - tag.value.size());
    }
  }
  if (!metadata.sigmf.empty()) {
    w.tag(k_sigmf_chunk);
    // The size is that of the text alone, with no terminating zero; a pad byte after an odd length
    // is not counted.
    w.u32(static_cast<std::uint32_t>(metadata.sigmf.size()));
    w.text(metadata.sigmf);
    w.zeros(even(metadata.sigmf.size()) - metadata.sigmf.size());
  }
  return out;
}

}  // namespace wavwrap

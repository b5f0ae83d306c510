#include "layout_guess.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "sample_value.hpp"

namespace wavwrap {
namespace {

constexpr std::uint16_t k_most_channels = 8;
// Frames a window holds: each window is coded on its own, so that loud and
// quiet stretches each cost what they cost.
constexpr std::size_t k_window = 1024;
// What one candidate reads at most, from all the pieces together.
constexpr std::size_t k_bytes_per_candidate = 512 * 1024;
// A Gaussian's entropy is log2(sigma) plus this, in bits.
const double k_gauss_bits = 0.5 * std::log2(2 * 3.14159265358979 * 2.718281828459045);

struct Sums {
  double n = 0, x = 0, xx = 0, d1 = 0, d2 = 0;
};

// What a layout's reading of the pieces costs, and what its channels show.
struct Reading {
  double saved = 0;  // share of the stored bits that prediction saves
  bool valid = true;
  // Over the whole sample, per channel: for the I/Q test and the notes.
  std::array<double, k_most_channels> mean{}, power{};
  double correlation = 1;  // of the first two channels
  // Two channels, over the windows weighed by their power: how much the
  // size of the pair varies (near 0 for a steady carrier or FM, about 0.43
  // for two independent noises), and how smooth each channel is (the
  // correlation of neighbouring samples: near 1 for audio).
  double envelope = 0, smooth = 0;
  std::uint64_t varying = 0;        // the integers' bits that differ from the first's
  std::uint32_t low_bits_used = 0;  // OR of the integers' bits (for 12 in 16, 24 in 32)
  double largest = 0;
};

// The bits a window's samples cost, per sample, given the best of three
// predictions: the mean, the last sample, the line through the last two.
// Integers: `plain` is the step all the channel's values are multiples of,
// their low bits unused. Floats and G.711: the bits a sample costs before
// any prediction, from how the channel's exponents or codes spread.
double window_bits(const Sums& s, const SampleFormat& format, double width_bits, double plain) {
  const double mean = s.x / s.n;
  const double variance = std::max(0.0, s.xx / s.n - mean * mean);
  const double residual = std::min({variance, s.d1 / s.n, s.d2 / s.n});
  double bits = 0;
  if (format.encoding == Encoding::pcm) {
    bits = 0.5 * std::log2(std::max(residual / (plain * plain), 1.0 / 12)) + k_gauss_bits;
  } else {
    // What predicting the value saves, relative to its size.
    const double scale = s.xx / s.n;
    if (scale <= 0) return 0;
    const double gain = std::max(0.0, -0.5 * std::log2(std::max(residual / scale, 1e-30)));
    bits = plain - std::min(gain, plain * 0.75);
  }
  return std::clamp(bits, 0.0, width_bits);
}

double entropy_bits(std::span<const std::uint32_t> counts) {
  double total = 0;
  for (std::uint32_t c : counts) total += c;
  double bits = 0;
  for (std::uint32_t c : counts) {
    if (c != 0) bits -= c / total * std::log2(c / total);
  }
  return bits;
}

// Reads the pieces as one layout, sample by sample, and sums what the
// reading needs: each channel's windows, the whole, the pair's envelope.
class LayoutReading {
 public:
  LayoutReading(const SampleFormat& format, std::uint16_t channels)
      : format_(format),
        channels_(channels),
        frame_(std::size_t{format.bytes} * channels),
        kernel_(kernel_for(format.conversion)),
        padded_(format.conversion == Conversion::low_24_in_32_le   ? 1
                : format.conversion == Conversion::low_24_in_32_be ? 2
                                                                   : 0),
        // Floats' exponents, G.711 codes: how each channel's spread.
        kinds_(format.encoding == Encoding::ieee_float ? (format.bytes == 4 ? 256 : 2048)
               : format.encoding == Encoding::pcm      ? 0
                                                       : 256),
        spread_(kinds_ * channels) {}

  // Every piece from its first whole frame, each its share of the budget.
  // False where a sample is no sample of this layout.
  bool read(std::span<const FilePiece> pieces) {
    std::size_t budget = k_bytes_per_candidate;
    const std::size_t share =
        std::max<std::size_t>(frame_ * k_window, budget / std::max<std::size_t>(pieces.size(), 1));
    for (const FilePiece& piece : pieces) {
      const std::size_t skip = static_cast<std::size_t>((frame_ - piece.offset % frame_) % frame_);
      if (piece.bytes.size() <= skip) continue;
      std::size_t frames = (piece.bytes.size() - skip) / frame_;
      frames = std::min(frames, std::min(share, budget) / frame_);
      budget -= std::min(budget, frames * frame_);
      for (std::size_t f = 0; f < frames; ++f) {
        if (!take_frame(piece.bytes.data() + skip + f * frame_)) return false;
        if (++in_window_ == k_window) close_window();
      }
      close_window();
    }
    return true;
  }

  // What the sums say; invalid where they say it is no layout of these bytes.
  Reading finish() {
    if (!score_channels()) return invalid();
    if (pair_power_ > 0) {
      reading_.envelope /= pair_power_;
      reading_.smooth /= pair_power_;
    } else {
      reading_.envelope = 1;
    }
    for (std::uint16_t c = 0; c < channels_; ++c) {
      const Sums& t = whole_[c];
      if (t.n == 0) continue;
      reading_.mean[c] = t.x / t.n;
      reading_.power[c] = std::max(0.0, t.xx / t.n - reading_.mean[c] * reading_.mean[c]);
    }
    if (channels_ > 1 && levels_apart()) return invalid();
    if (channels_ >= 2) {
      const double covariance = cross_ / whole_[0].n - reading_.mean[0] * reading_.mean[1];
      const double scale = std::sqrt(reading_.power[0] * reading_.power[1]);
      reading_.correlation = scale > 0 ? covariance / scale : 1;
    }
    return reading_;
  }

  Reading invalid() {
    reading_.valid = false;
    return reading_;
  }

 private:
  bool take_frame(const std::byte* at) {
    std::array<double, 2> first_two{};
    for (std::uint16_t c = 0; c < channels_; ++c) {
      const auto v = take_sample(c, at + std::size_t{c} * format_.bytes);
      if (!v) return false;
      if (c < 2) first_two[c] = *v;
    }
    cross_ += first_two[0] * first_two[1];
    if (channels_ == 2) {
      const double squares = first_two[0] * first_two[0] + first_two[1] * first_two[1];
      size_sum_ += std::sqrt(squares);
      size_squares_ += squares;
    }
    return true;
  }

  // One sample of channel `c`: its value, or nothing where no sample of
  // this layout has these bytes.
  std::optional<double> take_sample(std::uint16_t c, const std::byte* at) {
    std::array<std::byte, 8> sample{};
    std::memcpy(sample.data(), at, format_.bytes);
    // 24 bits in 32: the byte the conversion drops must say nothing,
    // zero or the sign of the 24 bits.
    if (padded_ != 0) {
      const unsigned top = std::to_integer<unsigned>(sample[padded_ == 1 ? 3 : 0]);
      const unsigned sign = std::to_integer<unsigned>(sample[padded_ == 1 ? 2 : 1]) >> 7;
      if (top != 0 && top != (sign != 0 ? 0xFFU : 0U)) return std::nullopt;
    }
    if (kernel_ != nullptr) kernel_({sample.data(), format_.bytes});
    const std::uint64_t bits = bits_of(sample.data(), format_.bytes);
    const double v = wav_value(format_, bits);
    // Floats far outside what samples hold, or below what they reach, are
    // another layout's bytes.
    const double size = std::fabs(v);
    if (format_.encoding == Encoding::ieee_float &&
        (!std::isfinite(v) || size > 1e9 ||
         (v != 0 && size < (format_.bytes == 4 ? 1e-30 : 1e-60))))
      return std::nullopt;
    count_bits(c, bits, v);
    reading_.largest = std::max(reading_.largest, size);
    add_to_sums(c, v);
    return v;
  }

  // Which bits the channel uses, and how its exponents or codes spread.
  void count_bits(std::uint16_t c, std::uint64_t bits, double v) {
    if (format_.encoding == Encoding::pcm) {
      const auto value_bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
      if (!first_value_) first_value_ = value_bits;
      reading_.varying |= value_bits ^ *first_value_;
      reading_.low_bits_used |= static_cast<std::uint32_t>(value_bits);
      bits_used_[c] |= value_bits;
    } else if (format_.encoding == Encoding::ieee_float) {
      // The mantissa bits in use: a float made from 16-bit integers leaves
      // the low ones zero.
      bits_used_[c] |= bits & (format_.bytes == 4 ? 0x7FFFFFULL : 0xFFFFFFFFFFFFFULL);
      const auto exponent =
          static_cast<std::size_t>(format_.bytes == 4 ? (bits >> 23) & 0xFF : (bits >> 52) & 0x7FF);
      ++spread_[c * kinds_ + exponent];
    } else {
      ++spread_[c * kinds_ + static_cast<std::size_t>(bits)];
    }
  }

  void add_to_sums(std::uint16_t c, double v) {
    Sums& w = window_[c];
    w.n += 1;
    w.x += v;
    w.xx += v * v;
    if (in_window_ >= 1) w.d1 += (v - last_[c]) * (v - last_[c]);
    if (in_window_ >= 2) {
      const double e = v - 2 * last_[c] + before_[c];
      w.d2 += e * e;
    } else if (in_window_ == 1) {
      w.d2 += (v - last_[c]) * (v - last_[c]);
    }
    Sums& t = whole_[c];
    t.n += 1;
    t.x += v;
    t.xx += v * v;
    before_[c] = last_[c];
    last_[c] = v;
  }

  void close_window() {
    // Two channels: how steady their joint size is in the window, and how
    // smooth each, against the window's power.
    if (channels_ == 2 && window_[0].n >= 3) {
      const double n = window_[0].n;
      double power = 0, change = 0;
      for (std::size_t c = 0; c < 2; ++c) {
        const double mean = window_[c].x / n;
        power += std::max(0.0, window_[c].xx / n - mean * mean) / 2;
        change += window_[c].d1 / (n - 1) / 4;
      }
      const double size_mean = size_sum_ / n;
      reading_.envelope += std::max(0.0, size_squares_ / n - size_mean * size_mean);
      reading_.smooth += power - change;
      pair_power_ += power;
    }
    size_sum_ = size_squares_ = 0;
    for (std::uint16_t c = 0; c < channels_; ++c) {
      if (window_[c].n >= 3) windows_[c].push_back(window_[c]);
      window_[c] = {};
    }
    in_window_ = 0;
  }

  // The share of its stored bits that prediction saves in channel `c`.
  double saving(std::uint16_t c) const {
    const int unused = std::min<int>(std::countr_zero(bits_used_[c]), 8 * format_.bytes);
    double step = std::ldexp(1.0, unused);
    if (format_.encoding == Encoding::ieee_float) {
      // A sign, the exponent as the channel spreads them, and the mantissa
      // bits in use: a float made from 16-bit integers leaves the low ones zero.
      const int mantissa = format_.bytes == 4 ? 23 : 52;
      step = 1 + entropy_bits({spread_.data() + c * kinds_, kinds_}) + mantissa -
             std::min(unused, mantissa);
    } else if (format_.encoding != Encoding::pcm) {
      // G.711: all 8 bits, less what the prediction of the value saves. (A
      // count of the codes would credit it with the zeros of a wider format
      // read byte by byte.)
      step = 8;
    }
    const double width_bits = 8.0 * format_.bytes;
    double cost = 0;
    double coded = 0;
    for (const Sums& w : windows_[c]) {
      cost += window_bits(w, format_, width_bits, step) * w.n;
      coded += w.n;
    }
    return 1.0 - cost / coded / width_bits;
  }

  // Each channel's share of bits saved; the score weighs the channel that
  // saves least as much as all of them together, since a wrong width read
  // as more channels makes some of them noise (the low bytes) and others
  // free (the padding). False where no channel had a window.
  bool score_channels() {
    double total = 0;
    double least = 1;
    std::uint16_t counted = 0;
    for (std::uint16_t c = 0; c < channels_; ++c) {
      if (windows_[c].empty()) continue;
      const double saved = saving(c);
      total += saved;
      least = std::min(least, saved);
      ++counted;
    }
    if (counted == 0) return false;
    reading_.saved = (total / counted + 3 * least) / 4;
    return true;
  }

  // Channels that are each nearly constant, at levels apart, are a periodic
  // signal read in as many channels as its period: no recording's channels
  // differ more in their levels than they vary.
  bool levels_apart() const {
    double mean_of_means = 0;
    double within = 0;
    for (std::uint16_t c = 0; c < channels_; ++c) {
      mean_of_means += reading_.mean[c] / channels_;
      within += reading_.power[c] / channels_;
    }
    double between = 0;
    for (std::uint16_t c = 0; c < channels_; ++c)
      between +=
          (reading_.mean[c] - mean_of_means) * (reading_.mean[c] - mean_of_means) / channels_;
    return between > within;
  }

  const SampleFormat& format_;
  const std::uint16_t channels_;
  const std::size_t frame_;
  const SampleKernel kernel_;
  const int padded_;
  const std::size_t kinds_;
  Reading reading_;
  std::array<Sums, k_most_channels> window_{}, whole_{};
  std::array<double, k_most_channels> last_{}, before_{};
  std::array<std::vector<Sums>, k_most_channels> windows_;
  std::array<std::uint64_t, k_most_channels> bits_used_{};
  std::vector<std::uint32_t> spread_;
  std::optional<std::uint64_t> first_value_;
  double cross_ = 0;  // the sum of the first two channels' products
  double size_sum_ = 0, size_squares_ = 0, pair_power_ = 0;  // of the first two channels as one
  std::size_t in_window_ = 0;
};

Reading read_as(std::span<const FilePiece> pieces, const SampleFormat& format,
                std::uint16_t channels) {
  LayoutReading reading(format, channels);
  if (!reading.read(pieces)) return reading.invalid();
  return reading.finish();
}

// Whether the samples come in twos: read as 2n channels, how far each
// frame's second n samples are from its first n, against how far the next
// frame's first n are from them. One recording read in too few channels
// moves as much within a frame as across; two channels that are equal or
// nearly so barely move within it. The share, 0 for equal channels, about 1
// where nothing repeats; nothing where too few frames were read.
std::optional<double> repeat_share(std::span<const FilePiece> pieces, const SampleFormat& format,
                                   std::uint16_t channels) {
  const std::size_t half = std::size_t{format.bytes} * channels;
  const std::size_t frame = 2 * half;
  const SampleValue value(format);
  double within = 0, across = 0;
  std::size_t counted = 0;
  std::size_t budget = k_bytes_per_candidate;
  for (const FilePiece& piece : pieces) {
    const std::size_t skip = static_cast<std::size_t>((frame - piece.offset % frame) % frame);
    if (piece.bytes.size() <= skip + frame) continue;
    std::size_t frames = (piece.bytes.size() - skip) / frame;
    frames = std::min(frames, budget / frame);
    budget -= frames * frame;
    for (std::size_t f = 0; f + 1 < frames; ++f) {
      const std::byte* at = piece.bytes.data() + skip + f * frame;
      for (std::size_t c = 0; c < half; c += format.bytes) {
        const double first = value(at + c);
        const double second = value(at + half + c);
        const double next = value(at + frame + c);
        within += (second - first) * (second - first);
        across += (next - second) * (next - second);
      }
      ++counted;
    }
  }
  if (counted < 256 || across <= 0) return std::nullopt;
  return within / across;
}

// How far two channels are a delayed copy of each other rather than I and
// Q: I and Q of a radio signal correlate at a lag k as much as, with the
// opposite sign, at -k (the signal turns one way); a sound that reaches two
// microphones at different times correlates at one lag only. The largest
// even part of the cross-correlation over lags 1 to k_lags, 0 to 1.
constexpr std::size_t k_lags = 32;

double delayed_copy_share(std::span<const FilePiece> pieces, const SampleFormat& format) {
  const std::size_t frame = std::size_t{format.bytes} * 2;
  const SampleValue value(format);
  std::array<double, 2 * k_lags + 1> cross{};  // sum of ch0(t) ch1(t + lag), lag from -k_lags
  std::array<double, 2> sum{}, squares{};
  double pairs = 0;
  std::size_t budget = k_bytes_per_candidate;
  std::vector<std::array<double, 2>> values;
  for (const FilePiece& piece : pieces) {
    const std::size_t skip = static_cast<std::size_t>((frame - piece.offset % frame) % frame);
    if (piece.bytes.size() <= skip) continue;
    std::size_t frames = std::min((piece.bytes.size() - skip) / frame, budget / frame);
    budget -= frames * frame;
    values.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      const std::byte* at = piece.bytes.data() + skip + f * frame;
      values[f] = {value(at), value(at + format.bytes)};
      for (std::size_t c = 0; c < 2; ++c) {
        sum[c] += values[f][c];
        squares[c] += values[f][c] * values[f][c];
      }
    }
    for (std::size_t f = k_lags; f + k_lags < frames; ++f) {
      for (std::size_t k = 0; k <= 2 * k_lags; ++k)
        cross[k] += values[f][0] * values[f + k - k_lags][1];
      pairs += 1;
    }
  }
  if (pairs < 1024) return 0;
  const double n = std::max(
      1.0, static_cast<double>(k_bytes_per_candidate - budget) / static_cast<double>(frame));
  std::array<double, 2> mean{}, power{};
  for (std::size_t c = 0; c < 2; ++c) {
    mean[c] = sum[c] / n;
    power[c] = squares[c] / n - mean[c] * mean[c];
  }
  if (power[0] <= 0 || power[1] <= 0) return 0;
  const double scale = std::sqrt(power[0] * power[1]);
  double most = 0;
  for (std::size_t k = 1; k <= k_lags; ++k) {
    const double ahead = (cross[k_lags + k] / pairs - mean[0] * mean[1]) / scale;
    const double behind = (cross[k_lags - k] / pairs - mean[0] * mean[1]) / scale;
    most = std::max(most, std::fabs(ahead + behind) / 2);
  }
  return most;
}

// Above this even part, two channels are a delayed copy, not I and Q.
constexpr double k_delayed_copy = 0.3;

// Below this share, the samples come in twos: two channels, equal or
// nearly; below the second, surely so. A recording in one channel gives
// about 1, whatever it holds.
constexpr double k_repeats = 0.5;
constexpr double k_surely_repeats = 0.2;

// Whether two channels are I and Q: of equal power, and not correlated, as
// the two channels of one recording are.
bool looks_like_iq(const Reading& r) {
  const double p = r.power[0], q = r.power[1];
  if (p <= 0 || q <= 0) return false;
  const double balance = p / q;
  return balance > 0.6 && balance < 1 / 0.6 && std::fabs(r.correlation) < 0.2;
}

std::optional<SampleFormat> iq_twin(const SampleFormat& format) {
  if (format.iq) return std::nullopt;
  std::string name = "c";
  name += format.name;
  return find_sample_format(name);
}

// The same samples with the 24 bits in the low bytes: s32 -> s24_32.
std::optional<SampleFormat> low_24_twin(const SampleFormat& format) {
  if (format.name == "s32le") return find_sample_format("s24_32le");
  if (format.name == "s32be") return find_sample_format("s24_32be");
  return std::nullopt;
}

// The same width in the other byte order: s16le and s16be or u16be.
bool other_byte_order(const SampleFormat& a, const SampleFormat& b) {
  const auto order = [](const SampleFormat& f) { return f.name.substr(f.name.size() - 2); };
  const bool packed =
      a.conversion != Conversion::low_24_in_32_le && a.conversion != Conversion::low_24_in_32_be &&
      b.conversion != Conversion::low_24_in_32_le && b.conversion != Conversion::low_24_in_32_be;
  return packed && a.name.size() > 2 && b.name.size() > 2 && order(a) != order(b) &&
         (order(a) == "le" || order(a) == "be") && (order(b) == "le" || order(b) == "be");
}

bool same_bytes_everywhere(std::span<const FilePiece> pieces) {
  std::optional<std::byte> first;
  for (const FilePiece& piece : pieces) {
    for (std::byte b : piece.bytes) {
      if (!first) first = b;
      if (b != *first) return false;
    }
  }
  return true;
}

// How far ahead the best must be of the next layout to be sure of it, and
// the least it must save: below that the bytes look like noise.
constexpr double k_sure_margin = 0.03;
constexpr double k_least_saved = 0.04;
// How close the I/Q reading of a format must come to a best in other
// channels for the channels to be in doubt.
constexpr double k_pair_margin = 0.1;
// Above this correlation of neighbours, channels are as smooth as audio;
// below this variance of a pair's size (against its power) it is steady.
constexpr double k_audio_smooth = 0.95;
constexpr double k_steady_size = 0.15;

}  // namespace

std::string describe_layout(const GuessedLayout& layout) {
  std::string text(layout.format.name);
  text += ", ";
  text += std::to_string(layout.channels);
  if (layout.format.iq) {
    text += layout.channels == 1 ? " pair" : " pairs";
  } else {
    text += layout.channels == 1 ? " channel" : " channels";
  }
  return text;
}

std::string layout_options(const GuessedLayout& layout) {
  std::string text = "-f ";
  text += layout.format.name;
  if (layout.channels != 1) text += " -c " + std::to_string(layout.channels);
  return text;
}

std::vector<PiecePlace> places_to_read(std::uint64_t length, std::size_t budget) {
  constexpr std::size_t k_piece = 256 * 1024;
  std::vector<PiecePlace> places;
  if (length <= budget) {
    places.push_back({0, static_cast<std::size_t>(length)});
    return places;
  }
  const std::size_t count = std::max<std::size_t>(budget / k_piece, 1);
  // Blocks start at multiples of 4096: whole frames of any width keep
  // their alignment from the file's start only where the frame divides it,
  // which each reading works out from the offset.
  const std::uint64_t stride = (length - k_piece) / std::max<std::size_t>(count - 1, 1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t at = i * stride / 4096 * 4096;
    places.push_back({at, static_cast<std::size_t>(std::min<std::uint64_t>(k_piece, length - at))});
  }
  return places;
}

Guess guess_layout(std::span<const FilePiece> pieces, const GuessLimits& limits) {
  Guess guess;
  std::size_t total = 0;
  for (const FilePiece& piece : pieces) total += piece.bytes.size();
  if (total < 64) {
    guess.reason = "cannot tell: too few bytes to judge";
    return guess;
  }
  if (same_bytes_everywhere(pieces)) {
    guess.reason = "cannot tell: every byte is the same (silence, or a constant)";
    return guess;
  }
  struct Scored {
    GuessedLayout layout;
    Reading reading;
  };
  std::vector<Scored> scored;
  // A fixed I/Q format is read as its real format in pairs of channels.
  const std::optional<SampleFormat> fixed =
      limits.format && limits.format->iq
          ? find_sample_format(std::string(limits.format->name.substr(1)))
          : limits.format;
  const bool pairs = limits.format && limits.format->iq;
  const std::uint16_t per = pairs ? 2 : 1;
  const std::uint16_t lowest = static_cast<std::uint16_t>(limits.channels.value_or(1) * per);
  const std::uint16_t highest =
      limits.channels ? lowest : static_cast<std::uint16_t>(k_most_channels);
  for (const SampleFormat& format : sample_formats()) {
    if (format.iq || (fixed && format.name != fixed->name)) continue;
    for (std::uint16_t channels = lowest; channels <= highest; channels += per) {
      if (channels > k_most_channels) break;
      const std::uint64_t frame = std::uint64_t{format.bytes} * channels;
      if (limits.file_length && *limits.file_length % frame != 0) continue;
      Reading reading = read_as(pieces, format, channels);
      if (!reading.valid) continue;
      scored.push_back({{format, channels, reading.saved}, reading});
    }
  }
  if (scored.empty()) {
    guess.reason = "cannot tell: no layout reads these bytes as samples";
    return guess;
  }
  std::ranges::stable_sort(
      scored, [](const Scored& a, const Scored& b) { return a.layout.score > b.layout.score; });
  const Scored best = scored.front();
  if (best.layout.score < k_least_saved) {
    guess.reason = "cannot tell: the bytes look like noise (random, compressed or encrypted)";
    return guess;
  }
  // Noise-like I/Q reads as well in one channel as in two: where the two
  // channels of the best format pair as I and Q and read about as well as
  // the best, they are the layout.
  // Samples of which only one byte varies read as well in either byte
  // order: in the low byte of one, the top byte of the other. Converters
  // and conversions scale samples to the top, so that reading leads, and
  // the byte order is not sure.
  const Scored* lead = &scored.front();
  const Scored* low_aligned = nullptr;
  if (const SampleFormat& f = lead->layout.format;
      f.encoding == Encoding::pcm && f.bytes >= 2 && (lead->reading.varying >> 8) == 0) {
    for (const Scored& s : scored) {
      const SampleFormat& g = s.layout.format;
      if (s.layout.channels != lead->layout.channels || g.bytes != f.bytes ||
          g.encoding != Encoding::pcm || !other_byte_order(f, g) ||
          std::countr_zero(s.reading.varying | 1ULL << 63) < 8 * (g.bytes - 1))
        continue;
      if (low_aligned == nullptr || s.layout.score > lead->layout.score) {
        low_aligned = &scored.front();
        lead = &s;
      }
    }
  }
  const Scored* chosen = lead;
  bool iq = false;
  if (pairs) {
    // The fewest pairs that read about as well as the best.
    for (const Scored& s : scored) {
      if (lead->layout.score - s.layout.score < 0.01 && s.layout.channels < chosen->layout.channels)
        chosen = &s;
    }
    iq = true;
  }
  for (const Scored& s : scored) {
    if (pairs) break;
    if (s.layout.format.name == lead->layout.format.name && s.layout.channels == 2 &&
        lead->layout.score - s.layout.score < 0.01 && iq_twin(s.layout.format) &&
        looks_like_iq(s.reading)) {
      chosen = &s;
      iq = true;
      break;
    }
  }
  // Two smooth channels that do not correlate are I and Q of a narrow
  // signal, or a stereo recording of two sources: only a steady size (a
  // carrier, FM) tells the pair. Such channels are not surely either.
  bool iq_or_stereo = false;
  if (iq && !pairs && chosen->reading.envelope > k_steady_size &&
      (chosen->reading.smooth > k_audio_smooth ||
       delayed_copy_share(pieces, chosen->layout.format) > k_delayed_copy)) {
    iq = false;
    iq_or_stereo = true;
  }
  // Equal or nearly equal channels read best as one channel of twice the
  // length: every sample repeats its neighbour. Where they do, the channels
  // are twice as many.
  bool twins = false;
  bool twins_sure = false;
  if (!iq && !limits.channels && chosen->layout.channels * 2 <= k_most_channels) {
    const std::uint16_t doubled = static_cast<std::uint16_t>(chosen->layout.channels * 2);
    const auto share = repeat_share(pieces, chosen->layout.format, chosen->layout.channels);
    if (share && *share < k_repeats) {
      for (const Scored& s : scored) {
        if (s.layout.format.name == chosen->layout.format.name && s.layout.channels == doubled) {
          chosen = &s;
          twins = true;
          twins_sure = *share < k_surely_repeats;
          break;
        }
      }
    }
  }
  GuessedLayout top = chosen->layout;
  const Reading& reading = chosen->reading;
  // 24-bit samples in the low bytes of 32-bit words read as s32 as well as
  // s24_32 does: the words' top bytes copy the sign, so s24_32 is meant.
  const bool low_24 = top.format.conversion == Conversion::low_24_in_32_le ||
                      top.format.conversion == Conversion::low_24_in_32_be;
  if (const auto twin = low_24_twin(top.format); twin && reading.largest < 8388608.0) {
    top.format = *twin;
    guess.note = "24-bit samples in the low bytes of 32-bit words";
  } else if (low_24) {
    // Read with the 24 bits moved up: their low byte is the padding's.
    guess.note = "24-bit samples in the low bytes of 32-bit words";
  } else if (top.format.bytes == 4 && top.format.encoding == Encoding::pcm &&
             (reading.low_bits_used & 0xFFFFU) == 0) {
    guess.note = "16-bit samples in the top bytes of 32-bit words";
  } else if (top.format.bytes == 4 && top.format.encoding == Encoding::pcm &&
             (reading.low_bits_used & 0xFFU) == 0) {
    guess.note = "24-bit samples in the top bytes of 32-bit words";
  } else if (top.format.bytes == 2 && top.format.encoding == Encoding::pcm) {
    if ((reading.low_bits_used & 0x0FU) == 0) {
      guess.note = "12-bit readings in the top bits of 16-bit words";
    } else if (reading.largest <= 2048) {
      guess.note = "12-bit readings in the low bits of 16-bit words";
    }
  }
  const GuessedLayout real = top;
  if (iq) top = {*iq_twin(top.format), static_cast<std::uint16_t>(top.channels / 2), top.score};
  // The best, then the real reading of an I/Q best, then the other layouts.
  std::vector<GuessedLayout> ranked{top};
  if (iq) ranked.push_back(real);
  // The first other layout of a format other than the best's, and of the
  // best's format in other channels that reads nearly as well.
  double other_format = 0;
  double other_channels = 0;
  for (const Scored& s : scored) {
    if (&s == chosen) continue;
    if (ranked.size() < 5) ranked.push_back(s.layout);
    if (s.layout.format.name == real.format.name ||
        s.layout.format.name == lead->layout.format.name) {
      other_channels = std::max(other_channels, s.layout.score);
    } else {
      other_format = std::max(other_format, s.layout.score);
    }
  }
  // Sure: no other format comes close, and the channels are plain, or pair
  // as I and Q (which no count of real channels does).
  // Other channel counts of a format that pairs as I and Q: a radio's
  // capture that is no ideal pair (a strong carrier near the centre, coarse
  // steps, a narrow signal) reads as well in one or four channels.
  const Scored* pair_reading = nullptr;
  if (!iq && !twins && !pairs && top.channels != 2 && iq_twin(top.format)) {
    for (const Scored& s : scored) {
      if (s.layout.format.name == top.format.name && s.layout.channels == 2 &&
          top.score - s.layout.score < k_pair_margin && looks_like_iq(s.reading))
        pair_reading = &s;
    }
  }
  const bool format_clear = top.score - other_format >= k_sure_margin;
  const bool channels_clear =
      iq ||
      (twins ? twins_sure : pair_reading == nullptr && top.score - other_channels >= k_sure_margin);
  guess.sure = format_clear && channels_clear && low_aligned == nullptr;
  guess.format_sure = guess.sure || (format_clear && low_aligned == nullptr);
  if (low_aligned != nullptr && std::ranges::none_of(ranked, [&](const GuessedLayout& l) {
        return l.format.name == low_aligned->layout.format.name &&
               l.channels == low_aligned->layout.channels;
      }))
    ranked.insert(ranked.begin() + 1, low_aligned->layout);
  if (iq_or_stereo) {
    guess.sure = false;
    ranked.insert(ranked.begin() + 1, GuessedLayout{*iq_twin(top.format), 1, top.score});
  }
  if (pair_reading != nullptr) {
    const GuessedLayout pair{*iq_twin(top.format), 1, pair_reading->layout.score};
    std::erase_if(ranked, [&](const GuessedLayout& l) {
      return l.format.name == top.format.name && l.channels == 2;
    });
    // A pair that reads nearly as well is the likelier: no recording's
    // channels pair so.
    ranked.insert(ranked.begin(), pair);
  }
  guess.candidates = ranked;
  const GuessedLayout& first = guess.candidates.front();
  if (twins) {
    guess.note = guess.note.empty() ? "" : guess.note + "; ";
    guess.note += top.channels == 2 ? "the two channels are nearly the same"
                                    : "the channels are nearly the same in pairs";
  }
  if (iq_or_stereo) {
    guess.reason = "not sure: " + describe_layout(first) + ", or " +
                   describe_layout(guess.candidates[1]) +
                   ": the two channels read as a stereo recording's as well as I and Q";
  } else if (low_aligned != nullptr) {
    guess.reason =
        "not sure: only one byte of each sample varies, so the byte order cannot be told; " +
        std::string(first.format.name) + " holds it in the top byte, " +
        std::string(low_aligned->layout.format.name) + " in the low byte";
  } else if (twins && guess.sure) {
    guess.reason =
        describe_layout(first) + ": each sample nearly repeats its neighbour in the frame";
  } else if (twins) {
    guess.reason = "not sure: " + describe_layout(first) +
                   ", nearly the same, or one channel of a smooth recording";
  } else if (pair_reading != nullptr && format_clear) {
    guess.reason = "not sure: " + describe_layout(first) + ", or " +
                   describe_layout(guess.candidates[1]) + ", which reads a little better";
  } else if (guess.sure) {
    guess.reason = describe_layout(first) + " reads the bytes far better than any other layout";
    if (iq) guess.reason += "; its two channels pair as I and Q";
  } else if (guess.candidates.size() > 1) {
    guess.reason = "not sure: " + describe_layout(first) + " and " +
                   describe_layout(guess.candidates[1]) + " read the bytes about as well";
  } else {
    guess.reason = "not sure: " + describe_layout(first) + " reads the bytes only a little";
  }
  return guess;
}

}  // namespace wavwrap

#include "format/layout_guess.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <numbers>
#include <tuple>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "format/sample_value.hpp"

namespace wavwrap {
namespace {

constexpr std::uint16_t k_most_channels = 8;
// Frames a window holds: each window is coded on its own, so that loud and
// quiet stretches each cost what they cost.
constexpr std::size_t k_window = 1024;
// What one candidate reads at most, from all the pieces together.
constexpr std::size_t k_bytes_per_candidate = 512 * 1024;

// The guess's thresholds, each with its reason. The paired test's figures
// were chosen on the tuning set (the share of sure answers that are wrong
// at each confidence is in the guess document).
struct Thresholds {
  // Below this share of bits saved, the best reading is no better than
  // random, compressed or encrypted bytes read as samples.
  double least_saved;
  // I/Q: the two-channel reading of the best format within this of the best,
  // of equal power (power ratio within pair_balance and its inverse) and
  // uncorrelated (|r| below pair_correlation), as no two channels of one
  // recording are, and of alike spectra (each channel's second differences
  // against its power within pair_spectra times the other's), as I and Q of
  // one signal are and two tones of different pitch are not.
  double pair_margin, pair_balance, pair_correlation, pair_spectra;
  // A pair among other counts: a capture that is no ideal pair (a carrier
  // near the centre, coarse steps) reads within this of one or four channels.
  double pair_nearby;
  // Above this correlation of neighbours, channels are as smooth as audio;
  // below this variance of a pair's size (against its power) it is steady
  // (a carrier, FM); above this even part of their cross-correlation, two
  // channels are a delayed copy (two microphones), not I and Q.
  double audio_smooth, steady_size, delayed_copy;
  // Below this share of change within a frame against across frames, the
  // samples come in twos: equal or nearly equal channels (1 for one channel).
  double repeats;
  // The paired test. Each block of the file is scored under every reading;
  // the best is sure over a rival that writes a different file where it has
  // at least least_blocks blocks in common with it, wins in least_wins of
  // those the two do not tie, by a mean margin of at least least_margin, and
  // with a paired t (the mean margin over its standard error) of least_t or
  // more: one-sided p below 0.002 at 6 blocks, were the blocks independent.
  // On the tuning set no sure answer was wrong from a t of 1; 5 keeps a
  // wide berth.
  std::size_t least_blocks;
  double least_wins, least_margin, least_t;
  // A window is cut at a block's edge once it holds this many frames, so
  // that small files still have blocks to compare.
  std::size_t least_window;
  // Blocks: a 32nd of what is read, from 256 bytes to 64 KiB (1024 frames of
  // the widest layout, so that large files keep whole windows).
  std::size_t blocks_per_reading, least_block, most_block;
  // Samples at both ends of an integer format's range, each end holding at
  // least this share, are a converter's clipping: that format's reading is
  // put before one that reads up to pair_nearby better.
  double clipped;
  // Bytes repeat with a period of at most longest_period where the change
  // between bytes a period apart is below period_change of the change at
  // other distances: no reading is sure of them.
  // Only readings whose frame holds this many bytes or more, and divides
  // the period, are doubted for it: a tone read as narrower samples is as
  // sure as its blocks make it.
  std::size_t longest_period, wide_frame;
  double period_change;
  // Readings that save less than tone_low are doubted for it whatever
  // their frame: a sine at a high exact fraction of the rate (a quarter,
  // an eighth) is barely predicted from its last two samples, so that its
  // own reading saves little more than the others'. (No answer of the tuning
  // set moves for any value up to 0.3; its tones save 0.05 at most.)
  double tone_low;
  // A tone's readings are told apart by how nearly each channel is a
  // sinusoid, where a period holds tone_frames frames or more (fewer fit
  // anything); within tone_tie of the most, the narrowest and fewest lead.
  // Halves of samples that correlate above halves_alike are two equal
  // channels' narrower samples.
  // A reading is a tone's where its channels are sinusoids to tone_pure.
  // A cycle of tone_cycle frames or fewer is no tone's: the bytes of up
  // to that many lanes read as one channel.
  std::size_t tone_frames, tone_cycle;
  double tone_pure, tone_tie, halves_alike;
  // Reported confidence where the margin never varies.
  double most_confidence;
  // The race: where more than race_least layouts are to be read, each first
  // reads every race_every-th block; one behind the leader by race_behind or
  // more in every one of them (a margin 30 times least_margin, beyond every
  // rule's nearness) is read no further and counts as beaten.
  // The race_keep best of the sample go on whatever their margins.
  std::size_t race_least, race_every, race_keep;
  double race_behind;
};

constexpr Thresholds k_thresholds{
    .least_saved = 0.04,
    .pair_margin = 0.01,
    .pair_balance = 0.6,
    .pair_correlation = 0.2,
    .pair_spectra = 2,
    .pair_nearby = 0.1,
    .audio_smooth = 0.95,
    .steady_size = 0.15,
    .delayed_copy = 0.3,
    .repeats = 0.5,
    .least_blocks = 6,
    .least_wins = 0.9,
    .least_margin = 0.005,
    .least_t = 5,
    .least_window = 16,
    .blocks_per_reading = 32,
    .least_block = 256,
    .most_block = 64 * 1024,
    .clipped = 0.02,
    .longest_period = 256,
    .wide_frame = 8,
    .period_change = 0.25,
    .tone_low = 0.15,
    .tone_frames = 8,
    .tone_cycle = 4,
    .tone_pure = 0.99,
    .tone_tie = 0.001,
    .halves_alike = 0.95,
    .most_confidence = 100,
    .race_least = 4,
    .race_every = 8,
    .race_keep = 5,
    .race_behind = 0.15,
};
// A Gaussian's entropy is log2(sigma) plus this, in bits.
const double k_gauss_bits = 0.5 * std::log2(2 * 3.14159265358979 * 2.718281828459045);

struct Sums {
  double n = 0, x = 0, xx = 0, d1 = 0, d2 = 0;
};

// One channel's part of a window in one block of the file: the block, and
// the window it is part of.
struct Window {
  Sums sums;
  std::uint64_t block = 0;
  std::uint32_t whole = 0;
};

// What a reading saves in one block of the file.
struct BlockScore {
  std::uint64_t block = 0;
  double saved = 0;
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
  // Two channels, each over its windows: the second differences' power
  // against the channel's, which a channel's spectrum sets (a tone's
  // frequency, noise's colour). I and Q of one signal share it.
  std::array<double, 2> pair_change{}, pair_level{};
  std::uint64_t varying = 0;        // the integers' bits that differ from the first's
  std::uint32_t low_bits_used = 0;  // OR of the integers' bits (for 12 in 16, 24 in 32)
  bool fits_24 = true, fits_12 = true;  // no integer beyond 24 bits, or 12
  double clipped = 0;  // the share of samples at the fewer-held end of an integer format's range
  std::vector<BlockScore> blocks;  // by block, in the file's order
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

// An array filled once, up to a size known at the start: no element is
// set twice.
template <class T>
class Filled {
 public:
  void reserve(std::size_t n) { items_.reset(new T[n]); }
  void push_back(const T& item) { items_[size_++] = item; }
  [[nodiscard]] const T& back() const { return items_[size_ - 1]; }
  [[nodiscard]] const T& operator[](std::size_t i) const { return items_[i]; }
  [[nodiscard]] const T* data() const { return items_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::unique_ptr<T[]> items_;
  std::size_t size_ = 0;
};

// A format's samples, decoded once for every channel count that reads them:
// each piece's whole samples from its first, up to one that is no sample of
// the format.
struct Decoded {
  struct Piece {
    std::uint64_t offset = 0;  // of the piece in the file
    std::size_t size = 0;      // its bytes
    std::size_t skip = 0;      // before its first whole sample
    std::size_t first = 0;     // that sample's index in `values`
    std::size_t valid = 0;     // samples decoded from it
    bool cut = false;          // the next is no sample of the format
  };
  std::vector<Piece> pieces;
  Filled<double> values;
  // Integers: the value's bits; floats: their bits; G.711: the code.
  Filled<std::uint64_t> bits;
  // Integers, counted up to each sample (one more than the samples): at the
  // low end of the range, at the top 8-bit step (where 8-bit samples
  // widened to 16 or 32 bits clip), beyond 24 bits, beyond 12 bits.
  using Counts = std::array<std::uint32_t, 4>;
  Filled<Counts> counts;
};

// Whether a float is one that samples hold: finite, not far beyond full
// scale, not below what they reach.
bool sample_float(const SampleFormat& format, double v) {
  const double size = std::fabs(v);
  return std::isfinite(v) && size <= 1e9 && (v == 0 || size >= (format.bytes == 4 ? 1e-30 : 1e-60));
}

// 24 bits in 32: the byte the conversion drops must say nothing, zero or
// the sign of the 24 bits.
bool padding_says_nothing(const std::byte* stored, Conversion conversion) {
  const bool le = conversion == Conversion::low_24_in_32_le;
  const unsigned top = std::to_integer<unsigned>(stored[le ? 3 : 0]);
  const unsigned sign = std::to_integer<unsigned>(stored[le ? 2 : 1]) >> 7;
  return top == 0 || top == (sign != 0 ? 0xFFU : 0U);
}

// The pieces' samples in the WAV form's bits, little-endian, W bytes each.
template <unsigned W>
std::uint64_t load(const std::byte* p) {
  std::uint64_t bits = 0;
  for (unsigned i = W; i-- > 0;) bits = bits << 8 | std::to_integer<std::uint64_t>(p[i]);
  return bits;
}

template <unsigned W>
void decode_piece(const SampleFormat& format, const std::byte* stored, std::span<const std::byte> converted,
                  Decoded& d, Decoded::Piece& p) {
  const bool padded = format.conversion == Conversion::low_24_in_32_le ||
                      format.conversion == Conversion::low_24_in_32_be;
  const std::size_t n = converted.size() / W;
  std::size_t i = 0;
  if (format.encoding == Encoding::pcm) {
    const double lowest = -std::ldexp(1.0, 8 * W - 1);
    const double highest = -lowest - std::ldexp(1.0, 8 * (W - 1));
    Decoded::Counts counts = d.counts.back();
    for (; i < n; ++i) {
      if (padded && !padding_says_nothing(stored + i * W, format.conversion)) break;
      const std::uint64_t bits = load<W>(converted.data() + i * W);
      double v = 0;
      if constexpr (W == 1) {
        v = static_cast<double>(bits) - 128;
      } else if constexpr (W <= 4) {
        constexpr unsigned unused = 32U - 8U * W;
        v = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits) << unused) >>
                                unused);
      }
      const double size = std::fabs(v);
      d.values.push_back(v);
      d.bits.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
      counts[0] += v <= lowest ? 1 : 0;
      counts[1] += v >= highest ? 1 : 0;
      counts[2] += size >= 8388608.0 ? 1 : 0;
      counts[3] += size > 2048.0 ? 1 : 0;
      d.counts.push_back(counts);
    }
  } else {
    for (; i < n; ++i) {
      const std::uint64_t bits = load<W>(converted.data() + i * W);
      const double v = wav_value(format, bits);
      if (format.encoding == Encoding::ieee_float && !sample_float(format, v)) break;
      d.values.push_back(v);
      d.bits.push_back(bits);
    }
  }
  p.cut = i < n;
  p.valid = i;
}

Decoded decode(std::span<const FilePiece> pieces, const SampleFormat& format) {
  const std::size_t width = format.bytes;
  const SampleKernel kernel = kernel_for(format.conversion);
  Decoded d;
  std::size_t total = 0;
  for (const FilePiece& piece : pieces) {
    total += std::min(piece.bytes.size(), k_bytes_per_candidate + 64) / width;
  }
  d.values.reserve(total);
  d.bits.reserve(total);
  if (format.encoding == Encoding::pcm) {
    d.counts.reserve(total + 1);
    d.counts.push_back({});
  }
  std::vector<std::byte> buffer;
  for (const FilePiece& piece : pieces) {
    Decoded::Piece p{.offset = piece.offset, .size = piece.bytes.size(),
                     .skip = static_cast<std::size_t>((width - piece.offset % width) % width),
                     .first = d.values.size()};
    if (p.size > p.skip) {
      // No reading takes more than its budget and a frame from one piece.
      const std::size_t n = std::min((p.size - p.skip) / width, (k_bytes_per_candidate + 64) / width);
      const std::byte* stored = piece.bytes.data() + p.skip;
      std::span<const std::byte> converted{stored, n * width};
      if (kernel != nullptr) {
        buffer.assign(stored, stored + n * width);
        kernel(buffer);
        converted = buffer;
      }
      switch (width) {
        case 1: decode_piece<1>(format, stored, converted, d, p); break;
        case 2: decode_piece<2>(format, stored, converted, d, p); break;
        case 3: decode_piece<3>(format, stored, converted, d, p); break;
        case 4: decode_piece<4>(format, stored, converted, d, p); break;
        default: decode_piece<8>(format, stored, converted, d, p); break;
      }
    }
    d.pieces.push_back(p);
  }
  return d;
}

// The sums of a run of frames of C channels, none of them a whole window's
// first two: kept in registers, one pass.
template <std::uint16_t C>
struct Kernel {
  static void run(const double* v, const std::uint64_t* b, std::size_t frames,
                  std::array<Sums, k_most_channels>& window, std::array<double, k_most_channels>& last,
                  std::array<double, k_most_channels>& before, std::array<std::uint64_t, k_most_channels>& any,
                  std::array<std::uint64_t, k_most_channels>& all, double& cross, double& size_sum,
                  double& size_squares) {
    std::array<double, C> x{}, xx{}, d1{}, d2{}, l{}, p{};
    std::array<std::uint64_t, C> o{}, a{};
    for (std::uint16_t k = 0; k < C; ++k) {
      l[k] = last[k];
      p[k] = before[k];
      o[k] = any[k];
      a[k] = all[k];
    }
    double cr = 0, ss = 0, sq = 0;
    for (std::size_t f = 0; f < frames; ++f) {
      const double* at = v + f * C;
      const std::uint64_t* bt = b + f * C;
      for (std::uint16_t k = 0; k < C; ++k) {
        const double s = at[k];
        x[k] += s;
        xx[k] += s * s;
        const double d = s - l[k];
        d1[k] += d * d;
        const double e = d - (l[k] - p[k]);
        d2[k] += e * e;
        p[k] = l[k];
        l[k] = s;
        o[k] |= bt[k];
        a[k] &= bt[k];
      }
      if constexpr (C >= 2) cr += at[0] * at[1];
      if constexpr (C == 2) {
        const double squares = at[0] * at[0] + at[1] * at[1];
        ss += std::sqrt(squares);
        sq += squares;
      }
    }
    for (std::uint16_t k = 0; k < C; ++k) {
      Sums& w = window[k];
      w.n += static_cast<double>(frames);
      w.x += x[k];
      w.xx += xx[k];
      w.d1 += d1[k];
      w.d2 += d2[k];
      last[k] = l[k];
      before[k] = p[k];
      any[k] = o[k];
      all[k] = a[k];
    }
    cross += cr;
    size_sum += ss;
    size_squares += sq;
  }
};

// Reads a format's decoded samples as one layout, a run of frames at a
// time, and sums what the reading needs: each channel's windows, the
// whole, the pair's envelope.
class LayoutReading {
 public:
  LayoutReading(const SampleFormat& format, std::uint16_t channels, std::size_t block_bytes)
      : format_(format),
        block_bytes_(block_bytes),
        channels_(channels),
        frame_(std::size_t{format.bytes} * channels),
        // Floats' exponents, G.711 codes: how each channel's spread.
        kinds_(format.encoding == Encoding::ieee_float ? (format.bytes == 4 ? 256 : 2048)
               : format.encoding == Encoding::pcm      ? 0
                                                       : 256) {
    any_.fill(0);
    all_.fill(~std::uint64_t{0});
  }

  // Every piece from its first whole frame, each its share of the budget.
  // False where a sample is no sample of this layout.
  bool read(const Decoded& d) {
    std::size_t budget = k_bytes_per_candidate;
    const std::size_t share = std::max<std::size_t>(
        frame_ * k_window, budget / std::max<std::size_t>(d.pieces.size(), 1));
    for (const Decoded::Piece& piece : d.pieces) {
      const std::size_t skip = static_cast<std::size_t>((frame_ - piece.offset % frame_) % frame_);
      if (piece.size <= skip) continue;
      std::size_t frames = (piece.size - skip) / frame_;
      frames = std::min(frames, std::min(share, budget) / frame_);
      budget -= std::min(budget, frames * frame_);
      const std::size_t from = (skip - piece.skip) / format_.bytes;
      if (from + frames * channels_ > piece.valid) {
        if (piece.cut) return false;
        frames = (piece.valid - std::min(from, piece.valid)) / channels_;
      }
      if (frames == 0) continue;
      take_piece(d, piece.first + from, piece.offset + skip, frames);
      close_window(true);
    }
    return true;
  }

  // What the sums say; invalid where they say it is no layout of these bytes.
  Reading finish() {
    std::array<Sums, k_most_channels> whole{};
    for (std::uint16_t c = 0; c < channels_; ++c) {
      for (std::size_t i = c; i < windows_.size(); i += channels_) {
        const Window& w = windows_[i];
        Sums& t = whole[c];
        t = {t.n + w.sums.n, t.x + w.sums.x, t.xx + w.sums.xx, 0, 0};
      }
    }
    if (!score_channels()) return invalid();
    reading_.clipped = samples_ > 0 ? std::min(at_low_, at_high_) / samples_ : 0;
    reading_.fits_24 = beyond_24_ == 0;
    reading_.fits_12 = beyond_12_ == 0;
    if (pair_power_ > 0) {
      reading_.envelope /= pair_power_;
      reading_.smooth /= pair_power_;
    } else {
      reading_.envelope = 1;
    }
    for (std::uint16_t c = 0; c < channels_; ++c) {
      const Sums& t = whole[c];
      if (t.n == 0) continue;
      reading_.mean[c] = t.x / t.n;
      reading_.power[c] = std::max(0.0, t.xx / t.n - reading_.mean[c] * reading_.mean[c]);
    }
    if (format_.encoding == Encoding::pcm) {
      std::uint64_t any = 0, all = ~std::uint64_t{0};
      for (std::uint16_t c = 0; c < channels_; ++c) {
        any |= any_[c];
        all &= all_[c];
      }
      // The bits that differ from the first sample's somewhere.
      reading_.varying = (any & ~first_) | (~all & first_);
      reading_.low_bits_used = static_cast<std::uint32_t>(any);
    }
    if (channels_ > 1 && levels_apart()) return invalid();
    if (channels_ >= 2) {
      const double covariance = cross_ / whole[0].n - reading_.mean[0] * reading_.mean[1];
      const double scale = std::sqrt(reading_.power[0] * reading_.power[1]);
      reading_.correlation = scale > 0 ? covariance / scale : 1;
    }
    return std::move(reading_);
  }

  Reading invalid() {
    reading_.valid = false;
    return std::move(reading_);
  }

 private:
  // `frames` frames from sample `at` of the decoded samples, the first at
  // `offset` in the file: in runs that end where a window closes or is cut
  // at a block's edge.
  void take_piece(const Decoded& d, std::size_t at, std::uint64_t offset, std::size_t frames) {
    const std::size_t samples = frames * channels_;
    if (format_.encoding == Encoding::pcm) {
      if (samples_ == 0) first_ = d.bits[at];
      const Decoded::Counts& from = d.counts[at];
      const Decoded::Counts& to = d.counts[at + samples];
      at_low_ += to[0] - from[0];
      at_high_ += to[1] - from[1];
      beyond_24_ += to[2] - from[2];
      beyond_12_ += to[3] - from[3];
    } else {
      count_spread(d.bits.data() + at, frames);
    }
    samples_ += static_cast<double>(samples);
    for (std::size_t f = 0; f < frames;) {
      const std::uint64_t position = offset + f * frame_;
      const std::uint64_t block = position / block_bytes_;
      if (in_window_ >= k_thresholds.least_window && block != window_block_) close_window(false);
      if (in_window_ == 0) window_block_ = block;
      // Frames until the block's edge, the window's end or its cut.
      const std::uint64_t to_edge = ((block + 1) * block_bytes_ - position + frame_ - 1) / frame_;
      std::size_t run = std::min<std::size_t>(
          {frames - f, k_window - in_full_, static_cast<std::size_t>(to_edge)});
      if (block != window_block_) run = std::min(run, k_thresholds.least_window - in_window_);
      take_run(d.values.data() + at + f * channels_, d.bits.data() + at + f * channels_, run);
      f += run;
      in_window_ += run;
      in_full_ += run;
      if (in_full_ == k_window) close_window(true);
    }
  }

  // A window's first two frames have no difference, or only the first.
  void take_run(const double* v, const std::uint64_t* b, std::size_t frames) {
    while (frames > 0 && in_full_ + taken_ < 2) {
      for (std::uint16_t c = 0; c < channels_; ++c) {
        const double s = v[c];
        Sums& w = window_[c];
        w.n += 1;
        w.x += s;
        w.xx += s * s;
        if (in_full_ + taken_ == 1) {
          w.d1 += (s - last_[c]) * (s - last_[c]);
          w.d2 += (s - last_[c]) * (s - last_[c]);
        }
        before_[c] = last_[c];
        last_[c] = s;
        any_[c] |= b[c];
        all_[c] &= b[c];
      }
      if (channels_ >= 2) cross_ += v[0] * v[1];
      if (channels_ == 2) {
        const double squares = v[0] * v[0] + v[1] * v[1];
        size_sum_ += std::sqrt(squares);
        size_squares_ += squares;
      }
      v += channels_;
      b += channels_;
      --frames;
      ++taken_;
    }
    taken_ = 0;
    if (frames == 0) return;
    switch (channels_) {
      case 1: return kernel<1>(v, b, frames);
      case 2: return kernel<2>(v, b, frames);
      case 3: return kernel<3>(v, b, frames);
      case 4: return kernel<4>(v, b, frames);
      case 5: return kernel<5>(v, b, frames);
      case 6: return kernel<6>(v, b, frames);
      case 7: return kernel<7>(v, b, frames);
      default: return kernel<8>(v, b, frames);
    }
  }

  template <std::uint16_t C>
  void kernel(const double* v, const std::uint64_t* b, std::size_t frames) {
    Kernel<C>::run(v, b, frames, window_, last_, before_, any_, all_, cross_, size_sum_,
                   size_squares_);
  }

  // Floats: the mantissa bits in use (a float made from 16-bit integers
  // leaves the low ones zero) and how the exponents spread; G.711: how the
  // codes spread.
  void count_spread(const std::uint64_t* bits, std::size_t frames) {
    const bool single = format_.bytes == 4;
    if (spread_.empty()) spread_.assign(kinds_ * channels_, 0);
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::uint16_t c = 0; c < channels_; ++c) {
        const std::uint64_t b = bits[f * channels_ + c];
        if (format_.encoding == Encoding::ieee_float) {
          mantissa_[c] |= b & (single ? 0x7FFFFFULL : 0xFFFFFFFFFFFFFULL);
          ++spread_[c * kinds_ + static_cast<std::size_t>(single ? (b >> 23) & 0xFF : (b >> 52) & 0x7FF)];
        } else {
          ++spread_[c * kinds_ + static_cast<std::size_t>(b)];
        }
      }
    }
  }

  // A window is coded whole; its parts, cut at the blocks' edges, are what
  // each block costs. `whole`: the window ends here.
  void close_window(bool whole) {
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
      for (std::size_t c = 0; c < 2; ++c) {
        const double mean = window_[c].x / n;
        reading_.pair_level[c] += std::max(0.0, window_[c].xx - n * mean * mean);
        reading_.pair_change[c] += window_[c].d2;
      }
    }
    size_sum_ = size_squares_ = 0;
    for (std::uint16_t c = 0; c < channels_; ++c) {
      if (window_[c].n >= 3) windows_.push_back({window_[c], window_block_, whole_window_});
      window_[c] = {};
    }
    in_window_ = 0;
    if (whole) {
      in_full_ = 0;
      ++whole_window_;
    }
  }

  // The bits channel `c` uses: integers' values, floats' mantissas.
  std::uint64_t used(std::uint16_t c) const {
    return format_.encoding == Encoding::ieee_float ? mantissa_[c] : any_[c];
  }

  // The step channel `c` is coded in: integers' unused low bits are free;
  // floats cost a sign, the exponents as the channel spreads them and the
  // mantissa bits in use; G.711 all 8 bits, less what the prediction of the
  // value saves (a count of the codes would credit it with the zeros of a
  // wider format read byte by byte).
  double step(std::uint16_t c) const {
    const int unused = std::min<int>(std::countr_zero(used(c)), 8 * format_.bytes);
    if (format_.encoding == Encoding::ieee_float) {
      const int mantissa = format_.bytes == 4 ? 23 : 52;
      const double spread =
          spread_.empty() ? 0 : entropy_bits({spread_.data() + c * kinds_, kinds_});
      return 1 + spread + mantissa -
             std::min(unused, mantissa);
    }
    if (format_.encoding != Encoding::pcm) return 8;
    return std::ldexp(1.0, unused);
  }

  // Each channel's share of bits saved, over all and block by block; a score
  // weighs the channel that saves least as much as all of them together,
  // since a wrong width read as more channels makes some of them noise (the
  // low bytes) and others free (the padding). False where no channel had a
  // window. The channels' windows are the same frames, so they line up.
  bool score_channels() {
    const double width_bits = 8.0 * format_.bytes;
    std::array<double, k_most_channels> steps{}, cost{}, coded{}, block_cost{}, block_coded{};
    std::array<Sums, k_most_channels> whole{};
    for (std::uint16_t c = 0; c < channels_; ++c) steps[c] = step(c);
    const auto score = [&](const auto& costs, const auto& counts) {
      double total = 0, least = 1;
      for (std::uint16_t c = 0; c < channels_; ++c) {
        const double saved = 1.0 - costs[c] / counts[c] / width_bits;
        total += saved;
        least = std::min(least, saved);
      }
      return (total / channels_ + 3 * least) / 4;
    };
    const std::size_t windows = windows_.size() / channels_;
    const auto window = [&](std::size_t i, std::uint16_t c) -> const Window& {
      return windows_[i * channels_ + c];
    };
    if (windows == 0) return false;
    for (std::size_t i = 0; i < windows; ++i) {
      const bool window_ends = i + 1 == windows || window(i + 1, 0).whole != window(i, 0).whole;
      for (std::uint16_t c = 0; c < channels_; ++c) {
        const Sums& w = window(i, c).sums;
        block_cost[c] += window_bits(w, format_, width_bits, steps[c]) * w.n;
        block_coded[c] += w.n;
        Sums& all = whole[c];
        all = {all.n + w.n, all.x + w.x, all.xx + w.xx, all.d1 + w.d1, all.d2 + w.d2};
        if (window_ends) {
          cost[c] += window_bits(all, format_, width_bits, steps[c]) * all.n;
          coded[c] += all.n;
          all = {};
        }
      }
      const std::uint64_t block = window(i, 0).block;
      if (i + 1 == windows || window(i + 1, 0).block != block) {
        reading_.blocks.push_back({block, score(block_cost, block_coded)});
        block_cost = {};
        block_coded = {};
      }
    }
    reading_.saved = score(cost, coded);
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
  const std::uint64_t block_bytes_;
  const std::uint16_t channels_;
  const std::size_t frame_;
  const std::size_t kinds_;
  Reading reading_;
  std::array<Sums, k_most_channels> window_{};
  std::array<double, k_most_channels> last_{}, before_{};
  std::vector<Window> windows_;  // each window's channels in turn
  // Each channel's integers ORed and ANDed, floats' mantissa bits ORed.
  std::array<std::uint64_t, k_most_channels> any_{}, all_{}, mantissa_{};
  std::vector<std::uint32_t> spread_;
  std::uint64_t first_ = 0;  // the first integer's bits
  double cross_ = 0;  // the sum of the first two channels' products
  double size_sum_ = 0, size_squares_ = 0, pair_power_ = 0;  // of the first two channels as one
  std::size_t in_window_ = 0;  // frames in this part of the window
  std::size_t in_full_ = 0;    // in the whole window
  std::size_t taken_ = 0;      // of a run's first frames, taken one by one
  std::uint64_t window_block_ = 0;
  std::uint32_t whole_window_ = 0;
  // Integer samples read, at either end of the range, beyond 24 and 12 bits.
  double samples_ = 0, at_low_ = 0, at_high_ = 0;
  std::uint64_t beyond_24_ = 0, beyond_12_ = 0;
};

Reading read_as(const Decoded& decoded, const SampleFormat& format, std::uint16_t channels,
                std::size_t block_bytes) {
  LayoutReading reading(format, channels, block_bytes);
  if (!reading.read(decoded)) return reading.invalid();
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
  const std::size_t half = channels;  // samples
  const std::size_t frame = 2 * half;
  const std::size_t frame_bytes = frame * format.bytes;
  const Decoded d = decode(pieces, format);
  double within = 0, across = 0;
  std::size_t counted = 0;
  std::size_t budget = k_bytes_per_candidate;
  for (const Decoded::Piece& piece : d.pieces) {
    const std::size_t skip =
        static_cast<std::size_t>((frame_bytes - piece.offset % frame_bytes) % frame_bytes);
    if (piece.size <= skip + frame_bytes) continue;
    std::size_t frames = (piece.size - skip) / frame_bytes;
    frames = std::min(frames, budget / frame_bytes);
    budget -= frames * frame_bytes;
    const std::size_t from = std::min((skip - piece.skip) / format.bytes, piece.valid);
    frames = std::min(frames, (piece.valid - from) / frame);
    const double* v = d.values.data() + piece.first + from;
    for (std::size_t f = 0; f + 1 < frames; ++f) {
      for (std::size_t c = 0; c < half; ++c) {
        const double first = v[f * frame + c];
        const double second = v[f * frame + half + c];
        const double next = v[(f + 1) * frame + c];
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

// Whether the two channels' spectra are alike, as I's and Q's of one
// signal are (each holds the power of both its sides): two tones of
// different pitch, or two microphones' unlike sounds, are not.
bool spectra_alike(const Reading& r) {
  std::array<double, 2> shape{};
  for (std::size_t c = 0; c < 2; ++c) {
    if (r.pair_level[c] <= 0) return true;  // nothing to tell by
    shape[c] = r.pair_change[c] / r.pair_level[c];
  }
  const double low = std::min(shape[0], shape[1]), high = std::max(shape[0], shape[1]);
  return high <= low * k_thresholds.pair_spectra;
}

// Whether two channels are I and Q: of equal power, not correlated, as
// the two channels of one recording are, and of alike spectra.
bool looks_like_iq(const Reading& r) {
  const double p = r.power[0], q = r.power[1];
  if (p <= 0 || q <= 0) return false;
  const double balance = p / q;
  return balance > k_thresholds.pair_balance && balance < 1 / k_thresholds.pair_balance &&
         std::fabs(r.correlation) < k_thresholds.pair_correlation && spectra_alike(r);
}

// The same samples with the 24 bits in the low bytes: s32 -> s24_32.
std::optional<SampleFormat> low_24_twin(const SampleFormat& format) {
  if (format.name == "s32le") return find_sample_format("s24_32le");
  if (format.name == "s32be") return find_sample_format("s24_32be");
  return std::nullopt;
}

bool low_24(const SampleFormat& format) {
  return format.conversion == Conversion::low_24_in_32_le ||
         format.conversion == Conversion::low_24_in_32_be;
}

// The same width in the other byte order: s16le and s16be or u16be.
bool other_byte_order(const SampleFormat& a, const SampleFormat& b) {
  const auto order = [](const SampleFormat& f) { return f.name.substr(f.name.size() - 2); };
  return !low_24(a) && !low_24(b) && a.name.size() > 2 && b.name.size() > 2 &&
         order(a) != order(b) && (order(a) == "le" || order(a) == "be") &&
         (order(b) == "le" || order(b) == "be");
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

struct Scored {
  GuessedLayout layout;
  Reading reading;
  // Far behind the leader in every block of the race's sample: read on the
  // sample alone, and beaten.
  bool raced_out = false;
};

// Bytes that repeat with a short period (a test tone at an exact fraction of
// the rate) read alike in every layout whose frame divides the period, and
// the blocks, each a copy of the others, agree on whatever reading wins: the
// period, where they repeat. The change between bytes a period apart is
// small against the change at other distances, and stays so at twice and
// three times the period, where a smooth signal's grows with the distance.
std::optional<std::size_t> byte_period(std::span<const FilePiece> pieces) {
  if (pieces.empty()) return std::nullopt;
  const std::span<const std::byte> bytes =
      pieces.front().bytes.first(std::min<std::size_t>(pieces.front().bytes.size(), 4096));
  const std::size_t most = std::min<std::size_t>(k_thresholds.longest_period, bytes.size() / 4);
  if (most < 2) return std::nullopt;
  // The mean change at one lag, over the same bytes at every lag; each
  // measured once, and the lags beyond `most` only where asked.
  const std::size_t count = bytes.size() - 3 * most;
  std::vector<double> change(3 * most + 1, -1);
  const auto change_at = [&](std::size_t lag) {
    if (change[lag] < 0) {
      std::uint32_t sum = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const int d = std::to_integer<int>(bytes[i]) - std::to_integer<int>(bytes[i + lag]);
        sum += static_cast<std::uint32_t>(d < 0 ? -d : d);
      }
      change[lag] = static_cast<double>(sum) / static_cast<double>(count);
    }
    return change[lag];
  };
  double all = 0;
  for (std::size_t lag = 1; lag <= most; ++lag) all += change_at(lag) / static_cast<double>(most);
  if (all <= 0) return std::nullopt;
  for (std::size_t lag = 2; lag <= most; ++lag) {
    const double c = change_at(lag);
    if (c < k_thresholds.period_change * all && change_at(2 * lag) <= 1.3 * c + 0.5 &&
        change_at(3 * lag) <= 1.3 * c + 0.5)
      return lag;
  }
  return std::nullopt;
}

// The size of the blocks the paired test compares, for `total` bytes read.
std::size_t block_bytes_for(std::size_t total) {
  const std::size_t read = std::min(total, k_bytes_per_candidate);
  return std::bit_floor(std::clamp(read / k_thresholds.blocks_per_reading, k_thresholds.least_block, k_thresholds.most_block));
}

// The race's sample: every race_every-th block of what the readings read
// (each piece's first share of the budget), from the middle of the first
// run, so that no header at the file's start decides it alone; nothing where
// too few blocks are read for a sample to save anything.
std::vector<FilePiece> race_sample(std::span<const FilePiece> pieces, std::size_t block_bytes) {
  const std::size_t share = k_bytes_per_candidate / std::max<std::size_t>(pieces.size(), 1);
  std::vector<FilePiece> cuts;
  for (const FilePiece& piece : pieces) {
    const std::size_t read = std::min(piece.bytes.size(), share);
    for (std::size_t at = 0; at < read;) {
      const std::uint64_t offset = piece.offset + at;
      const std::size_t length = static_cast<std::size_t>(
          std::min<std::uint64_t>(read - at, (offset / block_bytes + 1) * block_bytes - offset));
      cuts.push_back({offset, piece.bytes.subspan(at, length)});
      at += length;
    }
  }
  const std::size_t every = k_thresholds.race_every;
  std::vector<FilePiece> sample;
  if (cuts.size() < 2 * every) return sample;
  for (std::size_t i = every / 2; i < cuts.size(); i += every) sample.push_back(cuts[i]);
  return sample;
}

// Whether `rival` reads every block of the sample worse than `leader` by
// race_behind or more.
bool behind_everywhere(const Reading& leader, const Reading& rival) {
  std::size_t compared = 0;
  for (const BlockScore& b : rival.blocks) {
    const auto it = std::ranges::find(leader.blocks, b.block, &BlockScore::block);
    if (it == leader.blocks.end()) continue;
    if (it->saved - b.saved < k_thresholds.race_behind) return false;
    ++compared;
  }
  return compared > 0;
}

bool same_layout(const GuessedLayout& a, const GuessedLayout& b) {
  return a.format.name == b.format.name && a.channels == b.channels;
}

// The layouts read, each format's samples decoded once for all its channel
// counts (the layouts come by format).
std::vector<Scored> read_all(std::span<const FilePiece> pieces, std::span<const GuessedLayout> layouts,
                             std::size_t block_bytes) {
  std::vector<Scored> read;
  std::optional<Decoded> decoded;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    const GuessedLayout& l = layouts[i];
    if (i == 0 || layouts[i - 1].format.name != l.format.name) decoded = decode(pieces, l.format);
    Reading reading = read_as(*decoded, l.format, l.channels, block_bytes);
    if (reading.valid) read.push_back({{l.format, l.channels, reading.saved}, std::move(reading)});
  }
  return read;
}

// The race's losers read on every block, in place: where the answer is to
// be sure, it is measured against every rival, never granted by a sample.
void finish_race(std::span<const FilePiece> pieces, std::vector<Scored>& scored, std::size_t total) {
  std::vector<Scored*> losers;
  for (Scored& s : scored) {
    if (s.raced_out) losers.push_back(&s);
  }
  std::ranges::stable_sort(losers, [](const Scored* a, const Scored* b) {
    return a->layout.format.name < b->layout.format.name;
  });
  std::vector<GuessedLayout> layouts;
  for (const Scored* s : losers) layouts.push_back(s->layout);
  std::vector<Scored> read = read_all(pieces, layouts, block_bytes_for(total));
  std::size_t next = 0;
  // One that is no layout of the bytes after all stays out.
  for (Scored* s : losers) {
    if (next < read.size() && same_layout(read[next].layout, s->layout)) {
      s->raced_out = false;
      s->layout.score = read[next].layout.score;
      s->reading = std::move(read[next++].reading);
    }
  }
}

// The race: every layout reads the sample; those far behind its leader in
// every block of it are read no further (marked raced out), the rest read
// every piece. Advice stops at a sample that reads as noise.
std::vector<Scored> race(std::span<const FilePiece> pieces, std::span<const FilePiece> sample,
                         std::span<const GuessedLayout> layouts, std::size_t block_bytes,
                         bool advisory) {
  std::vector<Scored> heats = read_all(sample, layouts, block_bytes);
  std::ranges::stable_sort(
      heats, [](const Scored& a, const Scored& b) { return a.layout.score > b.layout.score; });
  // Advice on bytes that read as noise in every layout of the sample: no word, and no more
  // reading to say none.
  if (advisory && (heats.empty() || heats.front().layout.score < k_thresholds.least_saved))
    return heats;
  std::vector<Scored> scored;
  std::vector<GuessedLayout> finalists;
  for (std::size_t i = 0; i < heats.size(); ++i) {
    Scored& s = heats[i];
    // The first few go on whatever their margins, so that the closest
    // rivals are measured on every block.
    if (i >= k_thresholds.race_keep && behind_everywhere(heats.front().reading, s.reading)) {
      s.raced_out = true;
      scored.push_back(std::move(s));
    } else {
      finalists.push_back(s.layout);
    }
  }
  std::vector<Scored> final = read_all(pieces, finalists, block_bytes);
  // A sample unlike the rest (its leader reads the whole far worse than
  // the sample) says nothing of who is behind: every layout is read.
  double best = 0;
  for (const Scored& f : final) best = std::max(best, f.layout.score);
  if (best < heats.front().layout.score - k_thresholds.race_behind)
    return read_all(pieces, layouts, block_bytes);
  std::ranges::move(final, std::back_inserter(scored));
  return scored;
}

// Read: every layout the limits allow, scored, best first. A fixed I/Q
// format is read as its real format in pairs of channels. Where there are
// many, they race: each reads a sample of the blocks first, and those far
// behind the leader in every one of them are read no further.
std::vector<Scored> read_layouts(std::span<const FilePiece> pieces, const GuessLimits& limits,
                                 std::size_t total) {
  const std::optional<SampleFormat> fixed =
      limits.format && limits.format->iq ? iq_twin(*limits.format) : limits.format;
  const std::uint16_t per = limits.format && limits.format->iq ? 2 : 1;
  const std::uint16_t lowest = static_cast<std::uint16_t>(limits.channels.value_or(1) * per);
  const std::uint16_t highest = limits.channels ? lowest : k_most_channels;
  const std::size_t block_bytes = block_bytes_for(total);
  std::vector<GuessedLayout> layouts;
  for (const SampleFormat& format : sample_formats()) {
    if (format.iq || (fixed && format.name != fixed->name)) continue;
    for (std::uint16_t channels = lowest; channels <= highest; channels += per) {
      if (channels > k_most_channels) break;  // -c beyond what a reading holds
      const std::uint64_t frame = std::uint64_t{format.bytes} * channels;
      if (limits.file_length && *limits.file_length % frame != 0) continue;
      layouts.push_back({format, channels});
    }
  }
  const std::vector<FilePiece> sample = layouts.size() > k_thresholds.race_least
                                            ? race_sample(pieces, block_bytes)
                                            : std::vector<FilePiece>{};
  std::vector<Scored> scored =
      sample.empty() ? read_all(pieces, layouts, block_bytes)
                     : race(pieces, sample, layouts, block_bytes, limits.advisory);
  std::ranges::stable_sort(
      scored, [](const Scored& a, const Scored& b) { return a.layout.score > b.layout.score; });
  return scored;
}

// The paired test: how far `best` reads better than `rival` block by block.
struct Paired {
  std::size_t blocks = 0;  // in common
  double margin = 0;       // the mean of the blocks' margins
  double spread = 0;       // their standard deviation
  double wins = 0;         // the share of blocks `best` reads better
  double confidence = 0;   // the paired t; 0 where too few blocks, wins or margin
  bool sure = false;
};

Paired paired_test(const Reading& best, const Reading& rival) {
  Paired p;
  double sum = 0, squares = 0, wins = 0, ties = 0;
  auto a = best.blocks.begin();
  auto b = rival.blocks.begin();
  while (a != best.blocks.end() && b != rival.blocks.end()) {
    if (a->block < b->block) {
      ++a;
    } else if (b->block < a->block) {
      ++b;
    } else {
      const double d = a->saved - b->saved;
      sum += d;
      squares += d * d;
      wins += d > 0 ? 1 : 0;
      ties += d == 0 ? 1 : 0;
      ++p.blocks;
      ++a;
      ++b;
    }
  }
  if (p.blocks == 0) return p;
  const auto n = static_cast<double>(p.blocks);
  p.margin = sum / n;
  // Blocks both read alike (silence) are no contest.
  p.wins = n > ties ? wins / (n - ties) : 0;
  p.spread = p.blocks > 1 ? std::sqrt(std::max(0.0, (squares - n * p.margin * p.margin) / (n - 1)))
                          : 0;
  // Too few blocks, too few won or too small a margin: no confidence at all.
  if (p.blocks >= k_thresholds.least_blocks && p.wins >= k_thresholds.least_wins &&
      p.margin >= k_thresholds.least_margin) {
    p.confidence = p.spread > 0
                       ? std::min(p.margin / p.spread * std::sqrt(n), k_thresholds.most_confidence)
                       : k_thresholds.most_confidence;
  }
  p.sure = p.confidence >= k_thresholds.least_t;
  return p;
}

// What the rules make of the scores. Each may add a candidate, reorder, add
// a note or take "sure" away; none makes an answer sure.
struct Ranking {
  const Scored* lead = nullptr;         // the best reading, or its top-byte twin
  const Scored* chosen = nullptr;       // the layout named, as real channels
  const Scored* low_aligned = nullptr;  // the other byte order, where one byte varies
  const Scored* pair_reading = nullptr; // a pair that reads nearly as well as the best
  bool iq = false;                      // the chosen channels are I/Q pairs
  bool iq_or_stereo = false;            // or a stereo recording's, alike
  bool twins = false;                   // the channels are nearly the same, in pairs
  bool clipped = false;                 // put first for its clipping, not its score
  std::optional<std::size_t> period;    // the bytes repeat every so many
};

// Samples piled at both ends of an integer format's range are a converter's
// clipping, which no other reading of the bytes shows: that reading leads
// where it is near the best.
void prefer_clipped(const std::vector<Scored>& scored, Ranking& r) {
  const auto clipped = [](const Scored& s) {
    return s.layout.format.encoding == Encoding::pcm &&
           s.reading.clipped >= k_thresholds.clipped;
  };
  if (clipped(*r.lead)) return;
  for (const Scored& s : scored) {
    if (r.lead->layout.score - s.layout.score >= k_thresholds.pair_nearby) return;
    if (clipped(s)) {
      r.lead = &s;
      r.clipped = true;
      return;
    }
  }
}

// Readings of one format that tie (noise) read alike in any count of
// channels: the fewest are what recorders write.
void prefer_fewest_channels(const std::vector<Scored>& scored, Ranking& r) {
  for (const Scored& s : scored) {
    if (s.layout.format.name == r.lead->layout.format.name &&
        s.layout.channels < r.lead->layout.channels &&
        scored.front().layout.score - s.layout.score < k_thresholds.pair_margin)
      r.lead = &s;
  }
}

// Samples of which only one byte varies read as well in either byte order:
// in the low byte of one, the top byte of the other. Converters and
// conversions scale samples to the top, so that reading leads.
void prefer_top_byte(const std::vector<Scored>& scored, Ranking& r) {
  const SampleFormat& f = r.lead->layout.format;
  if (f.encoding != Encoding::pcm || f.bytes < 2 || (r.lead->reading.varying >> 8) != 0) return;
  const Scored* const best = r.lead;
  for (const Scored& s : scored) {
    const SampleFormat& g = s.layout.format;
    if (s.layout.channels != r.lead->layout.channels || g.bytes != f.bytes ||
        g.encoding != Encoding::pcm || !other_byte_order(f, g) ||
        std::countr_zero(s.reading.varying | 1ULL << 63) < 8 * (g.bytes - 1))
      continue;
    if (r.low_aligned == nullptr || s.layout.score > r.lead->layout.score) {
      r.low_aligned = best;
      r.lead = &s;
    }
  }
}

// Noise-like I/Q reads as well in one channel as in two: where the two
// channels of the best format pair as I and Q and read about as well as the
// best, they are named first. Two smooth channels that do not correlate are
// I and Q of a narrow signal, or a stereo recording of two sources: only a
// steady size (a carrier, FM) tells the pair.
void find_pairs(std::span<const FilePiece> pieces, const std::vector<Scored>& scored, bool pairs,
                Ranking& r) {
  if (pairs) {
    // The fewest pairs that read about as well as the best.
    for (const Scored& s : scored) {
      if (r.lead->layout.score - s.layout.score < k_thresholds.pair_margin &&
          s.layout.channels < r.chosen->layout.channels)
        r.chosen = &s;
    }
    r.iq = true;
    return;
  }
  for (const Scored& s : scored) {
    if (s.layout.format.name == r.lead->layout.format.name && s.layout.channels == 2 &&
        r.lead->layout.score - s.layout.score < k_thresholds.pair_margin && iq_twin(s.layout.format) &&
        looks_like_iq(s.reading)) {
      r.chosen = &s;
      r.iq = true;
      break;
    }
  }
  if (r.iq && r.chosen->reading.envelope > k_thresholds.steady_size &&
      (r.chosen->reading.smooth > k_thresholds.audio_smooth ||
       delayed_copy_share(pieces, r.chosen->layout.format) > k_thresholds.delayed_copy)) {
    r.iq = false;
    r.iq_or_stereo = true;
  }
}

// Equal or nearly equal channels read best as one channel of twice the
// length: every sample repeats its neighbour. Where they do, the channels
// are twice as many. A capture that is no ideal pair (a carrier near the
// centre, coarse steps, an oversampled signal) reads about as well in one or
// four channels as in its pair: the pair comes first.
void find_twins_and_pair(std::span<const FilePiece> pieces, const std::vector<Scored>& scored,
                         const GuessLimits& limits, bool pairs, Ranking& r) {
  const GuessedLayout& chosen = r.chosen->layout;
  if (!r.iq && !limits.channels && chosen.channels * 2 <= k_most_channels) {
    const auto share = repeat_share(pieces, chosen.format, chosen.channels);
    for (const Scored& s : scored) {
      if (share && *share < k_thresholds.repeats && s.layout.format.name == chosen.format.name &&
          s.layout.channels == chosen.channels * 2) {
        r.chosen = &s;
        r.twins = true;
        break;
      }
    }
  }
  const GuessedLayout& top = r.chosen->layout;
  if (r.iq || r.twins || pairs || top.channels == 2 || !iq_twin(top.format)) return;
  for (const Scored& s : scored) {
    if (s.layout.format.name == top.format.name && s.layout.channels == 2 &&
        top.score - s.layout.score < k_thresholds.pair_nearby && looks_like_iq(s.reading))
      r.pair_reading = &s;
  }
}

// How nearly each channel of a reading is one sinusoid over a period of
// `frames` frames: the share of its power (the periods averaged) at one
// frequency, the channel's strongest (a period of several tones holds a
// whole number of cycles of each) of cycles longer than tone_cycle frames
// (the bytes of 2, 3 or 4 lanes taken as one channel make a pattern of
// that length), the least over the channels;
// 0 where a channel does not vary or fewer than two periods were read.
double sinusoid_share(const Decoded& d, std::uint16_t channels, std::size_t frames) {
  if (d.pieces.empty()) return 0;
  const Decoded::Piece& piece = d.pieces.front();
  const std::size_t periods = piece.valid / (frames * channels);
  if (periods < 2) return 0;
  const double* v = d.values.data() + piece.first;
  std::vector<double> cosine(frames), sine(frames);
  for (std::size_t j = 0; j < frames; ++j) {
    const double angle = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(frames);
    cosine[j] = std::cos(angle);
    sine[j] = std::sin(angle);
  }
  double least = 1;
  std::vector<double> mean_at(frames);
  for (std::uint16_t c = 0; c < channels; ++c) {
    double mean = 0;
    for (std::size_t j = 0; j < frames; ++j) {
      double sum = 0;
      for (std::size_t p = 0; p < periods; ++p) sum += v[(p * frames + j) * channels + c];
      mean_at[j] = sum / static_cast<double>(periods);
      mean += mean_at[j] / static_cast<double>(frames);
    }
    double power = 0;
    for (const double a : mean_at) power += (a - mean) * (a - mean);
    if (power <= 0) return 0;
    double most = 0;
    for (std::size_t k = 1; k * k_thresholds.tone_cycle < frames; ++k) {
      double re = 0, im = 0;
      for (std::size_t j = 0; j < frames; ++j) {
        const std::size_t at = j * k % frames;
        re += (mean_at[j] - mean) * cosine[at];
        im -= (mean_at[j] - mean) * sine[at];
      }
      // Parseval: the frequency and its mirror, against the power.
      most = std::max(most, 2 * (re * re + im * im) / static_cast<double>(frames) / power);
    }
    least = std::min(least, most);
  }
  return least;
}

// Whether the two halves of each sample of a format (in its byte order)
// move together, as a sample made of two equal channels' narrower samples
// does: their correlation over the first bytes.
bool halves_alike(std::span<const std::byte> bytes, const SampleFormat& format) {
  const std::size_t width = format.bytes;
  if (width < 2 || width % 2 != 0 || format.name.size() < 2) return false;
  const bool big = format.name.ends_with("be");
  const std::size_t half = width / 2;
  // Each half as an unsigned and as a signed number: narrower samples that
  // are nearly equal may straddle either's wrap.
  const auto value = [&](const std::byte* at, bool sign) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < half; ++i)
      v = v << 8 | std::to_integer<std::uint64_t>(at[big ? i : half - 1 - i]);
    const double top = std::ldexp(1.0, static_cast<int>(8 * half));
    const auto x = static_cast<double>(v);
    return sign && x >= top / 2 ? x - top : x;
  };
  for (const bool sign : {false, true}) {
    double n = 0, a = 0, b = 0, aa = 0, bb = 0, ab = 0;
    for (std::size_t at = 0; at + width <= std::min<std::size_t>(bytes.size(), 4096); at += width) {
      const double x = value(bytes.data() + at, sign);
      const double y = value(bytes.data() + at + half, sign);
      n += 1;
      a += x;
      b += y;
      aa += x * x;
      bb += y * y;
      ab += x * y;
    }
    if (n < 2) return false;
    const double va = aa / n - (a / n) * (a / n), vb = bb / n - (b / n) * (b / n);
    if (va > 0 && vb > 0 &&
        (ab / n - (a / n) * (b / n)) / std::sqrt(va * vb) > k_thresholds.halves_alike)
      return true;
  }
  return false;
}

// A steady tone reads alike in every layout whose frame divides its period;
// the layout it was made in makes each channel a sinusoid, where the other
// readings of its bytes (halves of two samples taken as one float, low
// bytes taken as a channel) scatter its power over many frequencies. Of the
// readings with at least tone_frames frames in a period, the one most
// nearly a sinusoid leads where it is one. It stays not sure: a
// preference, not a finding.
void prefer_sinusoid(std::span<const FilePiece> pieces, const std::vector<Scored>& scored,
                     Ranking& r) {
  const Scored* best = nullptr;
  double best_share = 0;
  std::optional<Decoded> decoded;
  std::string_view decoded_name;
  std::vector<std::pair<const Scored*, double>> shares;
  for (const Scored& s : scored) {
    const std::size_t frame = std::size_t{s.layout.format.bytes} * s.layout.channels;
    if (*r.period % frame != 0 || *r.period / frame < k_thresholds.tone_frames) continue;
    if (decoded_name != s.layout.format.name) {
      decoded = decode(pieces.first(1), s.layout.format);
      decoded_name = s.layout.format.name;
    }
    // A float tone half a period apart is the same but for its sign bits:
    // the bytes' period may be half the tone's.
    const std::size_t frames = *r.period / frame;
    const double share = std::max(sinusoid_share(*decoded, s.layout.channels, frames),
                                  sinusoid_share(*decoded, s.layout.channels, 2 * frames));
    shares.emplace_back(&s, share);
    if (share > best_share) {
      best_share = share;
      best = &s;
    }
  }
  // Bytes that repeat but make no reading a sinusoid (smooth wide samples
  // whose lanes barely change, a waveform of many tones) are left as read.
  if (best == nullptr || best_share < k_thresholds.tone_pure) return;
  // Among the readings as near a sinusoid as the best: the shortest frame,
  // then, of one frame, the narrowest samples. A wide reading of narrower
  // samples is a sinusoid where its top part is one (the rest is too small
  // to show), while a narrow reading of wide samples is none (its low parts
  // scatter); and a sample whose halves are alike is two narrower samples of
  // equal channels.
  const auto rank_of = [&](const Scored* s) {
    const std::size_t bytes = s->layout.format.bytes;
    return std::tuple(halves_alike(pieces.front().bytes, s->layout.format),
                      bytes * s->layout.channels, bytes);
  };
  for (const auto& [s, share] : shares) {
    if (best_share - share <= k_thresholds.tone_tie && rank_of(s) < rank_of(best)) best = s;
  }
  r.lead = r.chosen = best;
  r.iq = r.iq_or_stereo = r.twins = false;
  r.pair_reading = r.low_aligned = nullptr;
}

Ranking rank(std::span<const FilePiece> pieces, const std::vector<Scored>& scored,
             const GuessLimits& limits, std::optional<std::size_t> period) {
  const bool pairs = limits.format && limits.format->iq;
  Ranking r{.lead = &scored.front(), .chosen = &scored.front()};
  prefer_clipped(scored, r);
  prefer_fewest_channels(scored, r);
  prefer_top_byte(scored, r);
  r.chosen = r.lead;
  find_pairs(pieces, scored, pairs, r);
  find_twins_and_pair(pieces, scored, limits, pairs, r);
  // A tone's period in frames of 8 bytes or more: a wide reading of
  // narrower samples, as likely as not. One whose frame does not divide a
  // longer period is no layout of the tone at all (each of its channels
  // sees the tone folded to another pitch), and is doubted as much; a
  // period shorter than the frame is a pattern within it (the constant top
  // bytes of quiet unsigned samples), no tone.
  // A reading that saves little is doubted whatever its frame (a tone at
  // a high fraction of the rate is barely predicted in any reading).
  // `period`: the bytes' where the caller found one (no reading predicts
  // them); then a tone read as narrower samples is doubted too.
  const std::size_t frame = std::size_t{r.chosen->layout.format.bytes} * r.chosen->layout.channels;
  if (period || frame >= k_thresholds.wide_frame ||
      r.chosen->layout.score < k_thresholds.tone_low) {
    r.period = period ? period : byte_period(pieces);
    // Bytes no reading predicts keep their period whatever the frame: their
    // blocks are copies, and a paired test of copies measures nothing.
    if (!period && r.period && *r.period % frame != 0 && *r.period < frame) r.period.reset();
    if (r.period) prefer_sinusoid(pieces, scored, r);
  }
  return r;
}

// Whether two readings write the same file: the same reading, or s32 and
// s24_32 of samples whose top bytes copy the sign (the note tells them).
bool same_file(const Scored& a, const Scored& b) {
  if (&a == &b) return true;
  if (a.layout.channels != b.layout.channels) return false;
  const auto twin = [](const Scored& x, const Scored& y) {
    const auto low = low_24_twin(x.layout.format);
    return low && low->name == y.layout.format.name;
  };
  return twin(a, b) || twin(b, a);
}

// Test: the chosen reading against every rival that writes a different
// file; the closest rival is the one it is least sure over.
struct Verdict {
  bool sure = false;         // over every rival
  bool format_sure = false;  // over every rival of another format
  Paired closest;
  const Scored* rival = nullptr;
};

Verdict test(const std::vector<Scored>& scored, const Ranking& r) {
  Verdict v{.sure = true, .format_sure = true};
  v.closest.confidence = k_thresholds.most_confidence;
  const Scored& chosen = *r.chosen;
  for (const Scored& s : scored) {
    if (same_file(chosen, s) || s.raced_out) continue;
    const Paired p = paired_test(chosen.reading, s.reading);
    if (!p.sure) {
      v.sure = false;
      if (s.layout.format.name != chosen.layout.format.name) v.format_sure = false;
    }
    if (v.rival == nullptr || p.confidence < v.closest.confidence ||
        (p.confidence == v.closest.confidence && p.margin < v.closest.margin)) {
      v.closest = p;
      v.rival = &s;
    }
  }
  // Nothing to measure it against: nothing measured.
  if (v.rival == nullptr) v = {};
  // The rules that find the readings alike take it away.
  if (r.period) v.format_sure = false;
  if (r.low_aligned != nullptr || r.iq_or_stereo || r.twins || r.pair_reading != nullptr ||
      r.clipped || r.period) {
    v.sure = false;
    v.closest.confidence = 0;
  }
  if (r.low_aligned != nullptr) v.format_sure = false;
  return v;
}

// What the bytes show beyond the layout: how wide the samples are in their
// words. Where an s32 reading's values all fit in 24 bits, s24_32 is meant.
std::string width_note(GuessedLayout& top, const Reading& reading) {
  if (const auto twin = low_24_twin(top.format); twin && reading.fits_24) {
    top.format = *twin;
    return "24-bit samples in the low bytes of 32-bit words";
  }
  if (low_24(top.format)) return "24-bit samples in the low bytes of 32-bit words";
  if (top.format.encoding != Encoding::pcm) return "";
  if (top.format.bytes == 4 && (reading.low_bits_used & 0xFFFFU) == 0)
    return "16-bit samples in the top bytes of 32-bit words";
  if (top.format.bytes == 4 && (reading.low_bits_used & 0xFFU) == 0)
    return "24-bit samples in the top bytes of 32-bit words";
  if (top.format.bytes == 2 && (reading.low_bits_used & 0xFFU) == 0)
    return "8-bit samples in the top bytes of 16-bit words";
  if (top.format.bytes == 2 && (reading.low_bits_used & 0x0FU) == 0)
    return "12-bit readings in the top bits of 16-bit words";
  if (top.format.bytes == 2 && reading.fits_12)
    return "12-bit readings in the low bits of 16-bit words";
  return "";
}

// The candidates, best first, each with its margin over the chosen reading
// (the chosen's over its closest rival), and what the rules put forward.
std::vector<GuessedLayout> candidates(const std::vector<Scored>& scored, const Ranking& r,
                                      const Verdict& v, const GuessedLayout& top) {
  GuessedLayout real = top;
  real.format = r.chosen->layout.format;
  real.channels = r.chosen->layout.channels;
  std::vector<GuessedLayout> ranked{top};
  ranked.front().margin = v.closest.margin;
  if (r.iq) ranked.push_back(real);
  const auto add = [&](const Scored& s, std::size_t at) {
    GuessedLayout l = s.layout;
    l.margin = paired_test(s.reading, r.chosen->reading).margin;
    if (std::ranges::none_of(ranked, [&](const GuessedLayout& x) { return same_layout(x, l); }))
      ranked.insert(ranked.begin() + static_cast<std::ptrdiff_t>(std::min(at, ranked.size())), l);
  };
  if (!v.sure && v.rival != nullptr) add(*v.rival, ranked.size());
  for (const Scored& s : scored) {
    if (ranked.size() >= 5) break;
    if (!same_file(s, *r.chosen)) add(s, ranked.size());
  }
  if (r.low_aligned != nullptr) add(*r.low_aligned, 1);
  if (r.iq_or_stereo) {
    ranked.insert(ranked.begin() + 1, GuessedLayout{*iq_twin(top.format), 1, top.score, 0});
  }
  if (r.pair_reading != nullptr) {
    const GuessedLayout pair{*iq_twin(top.format), 1, r.pair_reading->layout.score,
                             paired_test(r.pair_reading->reading, r.chosen->reading).margin};
    std::erase_if(ranked, [&](const GuessedLayout& l) {
      return l.format.name == top.format.name && l.channels == 2;
    });
    // A pair that reads nearly as well is the likelier: no recording's
    // channels pair so.
    ranked.insert(ranked.begin(), pair);
  }
  return ranked;
}

std::string fixed(double value, int decimals) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  return text.data();
}

// Word: why the answer is sure, or what it cannot tell apart.
std::string reason(const Guess& guess, const Ranking& r, const Verdict& v) {
  const GuessedLayout& first = guess.candidates.front();
  const std::string second =
      guess.candidates.size() > 1 ? describe_layout(guess.candidates[1]) : "";
  if (r.period)
    return "not sure: the bytes repeat every " + std::to_string(*r.period) +
           " bytes (a steady tone), which every layout whose frame divides that reads alike; " +
           describe_layout(first) + ", or " + second;
  if (r.iq_or_stereo)
    return "not sure: " + describe_layout(first) + ", or " + second +
           ": the two channels read as a stereo recording's as well as I and Q";
  if (r.low_aligned != nullptr)
    return "not sure: only one byte of each sample varies, so the byte order cannot be told; " +
           std::string(first.format.name) + " holds it in the top byte, " +
           std::string(r.low_aligned->layout.format.name) + " in the low byte";
  if (r.twins)
    return "not sure: " + describe_layout(first) +
           ", nearly the same, or one channel of a smooth recording";
  if (r.pair_reading != nullptr)
    return "not sure: " + describe_layout(first) + ", or " + second + ", which reads a little better";
  if (r.clipped)
    return "not sure: " + describe_layout(first) + ", whose samples are clipped at its range, or " +
           second + ", which reads a little better";
  if (guess.sure && v.rival == nullptr)
    return describe_layout(first) + ": the only layout the format and channels given leave";
  if (guess.sure)
    return describe_layout(first) + " reads the bytes better than any other layout, block by " +
           "block (paired t " + fixed(v.closest.confidence, 1) + " or more)";
  if (v.rival == nullptr || second.empty())
    return "not sure: " + describe_layout(first) + " reads the bytes only a little";
  if (v.closest.blocks < k_thresholds.least_blocks)
    return "not sure: too few bytes to measure " + describe_layout(first) + " against " + second;
  if (r.iq && v.rival->layout.format.name == r.chosen->layout.format.name)
    return "not sure: an I/Q pair, or one channel of noise-like samples";
  return "not sure: " + describe_layout(first) + " and " + second + " read the bytes about as well";
}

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

namespace {

// What the bytes cannot tell before any reading: too few, or all the same;
// and for the default wrap's word, which is said only where a format is
// sure, fewer blocks than the paired test needs. Empty where they may tell.
std::string_view untellable(std::span<const FilePiece> pieces, std::size_t total,
                            const GuessLimits& limits) {
  if (total < 64) return "cannot tell: too few bytes to judge";
  if (same_bytes_everywhere(pieces))
    return "cannot tell: every byte is the same (silence, or a constant)";
  const std::size_t block = block_bytes_for(total);
  if (limits.advisory && (total + block - 1) / block < k_thresholds.least_blocks)
    return "cannot tell: too few bytes to judge";
  return {};
}

// Word: the chosen layout, the verdict and the candidates as the guess
// says them.
Guess word(const std::vector<Scored>& scored, const Ranking& ranking, const Verdict& verdict,
           const GuessLimits& limits) {
  Guess guess;
  GuessedLayout top = ranking.chosen->layout;
  guess.note = width_note(top, ranking.chosen->reading);
  if (ranking.iq) {
    top.format = *iq_twin(top.format);
    top.channels = static_cast<std::uint16_t>(top.channels / 2);
  }
  guess.sure = verdict.sure;
  guess.format_sure = verdict.format_sure;
  // The name's format and the caller's channels leave one layout: stated,
  // not guessed.
  if (verdict.rival == nullptr && limits.format && limits.channels)
    guess.sure = guess.format_sure = true;
  guess.confidence = verdict.closest.confidence;
  guess.candidates = candidates(scored, ranking, verdict, top);
  if (ranking.twins) {
    guess.note = guess.note.empty() ? "" : guess.note + "; ";
    guess.note += top.channels == 2 ? "the two channels are nearly the same"
                                    : "the channels are nearly the same in pairs";
  }
  guess.reason = reason(guess, ranking, verdict);
  return guess;
}

}  // namespace

Guess guess_layout(std::span<const FilePiece> pieces, const GuessLimits& limits) {
  Guess guess;
  std::size_t total = 0;
  for (const FilePiece& piece : pieces) total += piece.bytes.size();
  if (const std::string_view why = untellable(pieces, total, limits); !why.empty()) {
    guess.reason = why;
    return guess;
  }
  std::vector<Scored> scored = read_layouts(pieces, limits, total);
  if (scored.empty()) {
    guess.reason = "cannot tell: no layout reads these bytes as samples";
    return guess;
  }
  // Bytes no reading predicts may still repeat: a tone at a high exact
  // fraction of the rate, which prediction from the last samples barely
  // reads, yet is no noise. Its readings are ranked as a tone's, none sure.
  std::optional<std::size_t> period;
  if (scored.front().layout.score < k_thresholds.least_saved) {
    if (!limits.advisory) period = byte_period(pieces);
    if (!period) {
      guess.reason = "cannot tell: the bytes look like noise (random, compressed or encrypted)";
      return guess;
    }
  }
  const Ranking ranking = rank(pieces, scored, limits, period);
  Verdict verdict = test(scored, ranking);
  if ((verdict.sure || verdict.format_sure) && !limits.advisory &&
      std::ranges::any_of(scored, &Scored::raced_out)) {
    finish_race(pieces, scored, total);
    verdict = test(scored, ranking);
  }
  return word(scored, ranking, verdict, limits);
}

}  // namespace wavwrap

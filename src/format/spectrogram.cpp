/*
 * Turns interleaved samples into rows of spectral power in decibels against full scale. Settings
 * and layout are checked first, as the transform and the divisions rely on them. Each row then
 * sums the power of several windowed, possibly overlapping transforms, and takes the mean before
 * converting it to decibels. The transform's tables and the window are made once per call and
 * shared by its rows. The small functions for bins and rows give the sizes by which a caller can
 * make room for the output.
 */
#include "format/spectrogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "format/sample_value.hpp"

namespace wavwrap {
namespace {

// Clearing the lowest set bit leaves nothing of a power of two: 8 & 7 is 0, but 6 & 5 is 4. Zero
// would pass that test, so it is ruled out first.
bool power_of_two(std::uint32_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

// An in-place radix-2 transform of one size, its twiddles and order computed once.
class Fft {
 public:
  // The size must be a power of two, as the bit count below is its logarithm only then. Half a
  // circle of twiddles is enough: the subtraction in each butterfly supplies the other half.
  explicit Fft(std::uint32_t n) : n_(n), twiddles_(n / 2), order_(n) {
    for (std::uint32_t k = 0; k < n / 2; ++k)
      twiddles_[k] = std::polar(1.0, -2 * std::numbers::pi * k / n);
    const int bits = std::countr_zero(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t reversed = 0;
      // Mirrors the index's bits: of 8 points, 3 (011) goes to 6 (110).
      for (int b = 0; b < bits; ++b) reversed |= ((i >> b) & 1U) << (bits - 1 - b);
      order_[i] = reversed;
    }
  }

  void operator()(std::vector<std::complex<double>>& x) const {
    // Swapping only where i is the smaller index moves each pair once; a second swap would undo
    // it.
    for (std::uint32_t i = 0; i < n_; ++i)
      if (i < order_[i]) std::swap(x[i], x[order_[i]]);
    for (std::uint32_t length = 2; length <= n_; length <<= 1) {
      const std::uint32_t half = length / 2;
      // Shorter stages stride through the one table: with 8 points and length 4, the step is 2.
      const std::uint32_t step = n_ / length;
      for (std::uint32_t start = 0; start < n_; start += length) {
        for (std::uint32_t j = 0; j < half; ++j) {
          const std::complex<double> even = x[start + j];
          const std::complex<double> odd = x[start + j + half] * twiddles_[j * step];
          x[start + j] = even + odd;
          x[start + j + half] = even - odd;
        }
      }
    }
  }

 private:
  std::uint32_t n_;
  std::vector<std::complex<double>> twiddles_;
  std::vector<std::uint32_t> order_;
};

// numpy.hanning's window: symmetric, zero at both ends.
std::vector<double> hann(std::uint32_t n) {
  // Needs at least two points, as n - 1 divides; five give 0, 0.5, 1, 0.5, 0.
  std::vector<double> window(n);
  for (std::uint32_t i = 0; i < n; ++i)
    window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1));
  return window;
}

}  // namespace

// A real signal's spectrum mirrors itself, so 1024 points give 513 distinct bins; I/Q keeps all
// 1024.
std::uint32_t spectrum_bins(bool iq, std::uint32_t fft) {
  return iq ? fft : fft / 2 + 1;
}

double bin_share(bool iq, std::uint32_t fft, std::uint32_t bin) {
  // The bin's frequency as a share of the sample rate: with 1024 points, I/Q bin 0 is -0.5 and bin
  // 512 is 0, while real bin 512 is 0.5.
  const double at = iq ? static_cast<double>(bin) - fft / 2 : static_cast<double>(bin);
  return at / fft;
}

std::size_t row_advance(const SpectrogramSettings& settings) {
  return std::size_t{settings.average} * settings.hop;
}

std::size_t spectrogram_rows(std::size_t samples, const SpectrogramSettings& settings) {
  // Zero would make the row advance a zero divisor, and an average of 0 would wrap below.
  if (settings.hop == 0 || settings.average == 0) return 0;
  // The frames one row reads. With fft 1024, hop 512 and average 4 that is 2560, and rows advance
  // by 2048, so 5000 frames give 2 rows.
  const std::size_t span = std::size_t{settings.average - 1} * settings.hop + settings.fft;
  if (samples < span) return 0;
  return (samples - span) / row_advance(settings) + 1;
}

std::expected<std::size_t, SpectrogramProblem> spectrogram(std::span<const std::byte> bytes,
                                                           const SpectrogramLayout& layout,
                                                           const SpectrogramSettings& settings,
                                                           std::span<float> power) {
  const SampleFormat& format = layout.format;
  const bool iq = layout.iq;
  const std::uint32_t n = settings.fft;
  if (!power_of_two(n) || n < k_smallest_fft || n > k_largest_fft)
    return std::unexpected(SpectrogramProblem::bad_fft);
  if (settings.hop == 0 || settings.average == 0)
    return std::unexpected(SpectrogramProblem::bad_hop);
  if (layout.channels == 0 || (iq && layout.channels < 2))
    return std::unexpected(SpectrogramProblem::bad_channels);
  const std::size_t frame = std::size_t{format.bytes} * layout.channels;
  const std::uint32_t bins = spectrum_bins(iq, n);
  // A trailing partial frame is dropped, and a short output span means fewer rows, not an error;
  // the count returned tells how many were written.
  const std::size_t rows =
      std::min(spectrogram_rows(bytes.size() / frame, settings), power.size() / bins);

  const Fft transform(n);
  const std::vector<double> window = hann(n);
  double window_sum = 0;
  for (double w : window) window_sum += w;
  const double scale = 1 / full_scale(format);
  // Power against full scale, the window's gain taken out.
  const double norm = 1 / (window_sum * window_sum);
  const SampleValue value(format);
  std::vector<std::complex<double>> x(n);
  std::vector<double> sum(bins);
  for (std::size_t row = 0; row < rows; ++row) {
    std::ranges::fill(sum, 0.0);
    for (std::uint32_t a = 0; a < settings.average; ++a) {
      // Counts the transforms before this one: row 2, average 4 and a = 1 make 9 hops.
      const std::size_t first = (row * settings.average + a) * std::size_t{settings.hop};
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::byte* at = bytes.data() + (first + i) * frame;
        const double real = value(at) * scale;
        const double imaginary = iq ? value(at + format.bytes) * scale : 0;
        x[i] = {real * window[i], imaginary * window[i]};
      }
      transform(x);
      // I/Q: from minus half the rate, the centre at bin n / 2.
      for (std::uint32_t b = 0; b < bins; ++b) sum[b] += std::norm(x[iq ? (b + n / 2) % n : b]);
    }
    float* out = power.data() + row * bins;
    for (std::uint32_t b = 0; b < bins; ++b) {
      // Averages power, not decibels. With samples scaled to 1, a complex tone of amplitude 1
      // centred on a bin comes to 1, or 0 dB.
      const double p = sum[b] / settings.average * norm;
      // Floats far past full scale can overflow the sums: the loudest value.
      const double db = std::isnan(p) || std::isinf(p) ? k_loudest_db
                        : p > 0                        ? 10 * std::log10(p)
                                                       : k_silence_db;
      out[b] = static_cast<float>(std::clamp<double>(db, k_silence_db, k_loudest_db));
    }
  }
  return rows;
}

}  // namespace wavwrap

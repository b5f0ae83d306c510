// What the page draws a recording with: the spectrogram of a block of
// samples, and the marks a SigMF recording's metadata puts on them.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "format/sample_format.hpp"
#include "format/sigmf_picture.hpp"
#include "format/spectrogram.hpp"
#include "wasi/exchange.hpp"

using wavwrap::web::g_exchange;
using wavwrap::web::k_block_room;
using wavwrap::web::k_name_room;

namespace {

// Where the rows go: a spectrogram of 512 rows of 4096 bins in one call.
constexpr std::size_t k_power_room = 2 * 1024 * 1024;
float g_power[k_power_room];

std::optional<wavwrap::SampleFormat> format_in_window(std::size_t name_length) {
  if (name_length > k_name_room) return std::nullopt;
  return wavwrap::find_sample_format({reinterpret_cast<const char*>(g_exchange), name_length});
}

}  // namespace

// The values a row holds: the whole transform for I/Q, half of it and one
// for other samples.
extern "C" __attribute__((export_name("wavwrap_bins"))) std::uint32_t wavwrap_bins(
    std::uint32_t iq, std::uint32_t fft) {
  return wavwrap::spectrum_bins(iq != 0, fft);
}

// The spectrogram of the block after the format's name: `length` bytes of
// frames of `channels` WAV channels of the format, the first two I and Q
// where `iq` is not 0 (an I/Q format's pairs are). Its rows go to
// wavwrap_power's area, wavwrap_bins values each, in decibels against full
// scale, a transform of `fft` samples every `hop`, `average` of them to a
// row. Returns the rows: all the block makes, or as many as the area holds;
// -1 for a name that is no format, -2 for settings it refuses.
extern "C" __attribute__((export_name("wavwrap_spectrogram"))) int wavwrap_spectrogram(
    std::size_t name_length, std::size_t length, std::uint32_t channels, std::uint32_t iq,
    std::uint32_t fft, std::uint32_t hop, std::uint32_t average) {
  const auto format = format_in_window(name_length);
  if (!format || length > k_block_room) return -1;
  if (channels == 0 || channels > 0xFFFF) return -2;
  const wavwrap::SpectrogramLayout layout{*format, static_cast<std::uint16_t>(channels), iq != 0};
  const auto rows = wavwrap::spectrogram({g_exchange + k_name_room, length}, layout,
                                         {.fft = fft, .hop = hop, .average = average}, g_power);
  return rows ? static_cast<int>(*rows) : -2;
}

extern "C" __attribute__((export_name("wavwrap_power"))) float* wavwrap_power() {
  return g_power;
}

// The axes of a spectrogram's rows, as JSON in the window: {"first" (bin
// 0's frequency as a share of the rate), "step" (a bin's share), "last"
// (the top edge's share), "advance" (frames from one row's start to the
// next), "floor" (the decibels of silence, below every sound)}. Returns its
// length.
extern "C" __attribute__((export_name("wavwrap_axes"))) std::size_t wavwrap_axes(
    std::uint32_t iq, std::uint32_t fft, std::uint32_t hop, std::uint32_t average) {
  const bool complex = iq != 0;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("first");
  w.Double(wavwrap::bin_share(complex, fft, 0));
  w.Key("step");
  w.Double(wavwrap::bin_share(complex, fft, 1) - wavwrap::bin_share(complex, fft, 0));
  w.Key("last");
  w.Double(wavwrap::bin_share(complex, fft, complex ? fft : fft / 2));
  w.Key("advance");
  w.Uint64(wavwrap::row_advance({.fft = fft, .hop = hop, .average = average}));
  w.Key("floor");
  w.Double(wavwrap::k_silence_db);
  w.EndObject();
  return wavwrap::web::to_window(buffer);
}

// What a SigMF recording's metadata (its text in the window, `length`
// bytes) says a picture of it needs, as JSON in the window (see
// sigmf_picture_json). Returns its length, or 0 where it does not fit.
extern "C" __attribute__((export_name("wavwrap_recording"))) std::size_t wavwrap_recording(
    std::size_t length) {
  if (length > sizeof g_exchange) return 0;
  const std::string json =
      wavwrap::sigmf_picture_json({reinterpret_cast<const char*>(g_exchange), length});
  if (json.size() > sizeof g_exchange) return 0;
  std::memcpy(g_exchange, json.data(), json.size());
  return json.size();
}

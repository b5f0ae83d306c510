// What the web page calls besides the command line itself, in the same
// .wasm: the run that writes all but the samples (the page puts the user's
// own file in their place, uncopied), the conversion of a block of samples
// in place, for the formats WAV stores otherwise, and the table of formats. Each call is a run
// of its own: the linker wraps every export of a command in the program's
// constructors and destructors.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string_view>

#include "messages.hpp"
#include "modes/common.hpp"
#include "sample_format.hpp"

// wasi-libc's road into main: the arguments from the host, then main itself.
extern "C" int __main_void(void);

namespace {

// The page's window into memory: a format's name, then a block of samples.
constexpr std::size_t k_name_room = 64;
// Whole samples of every size (1, 2, 3, 4 and 8 bytes): a block in pieces
// of this room never splits one.
constexpr std::size_t k_block_room = 4 * 1024 * 1024 - 4 * 1024 * 1024 % 24;
alignas(16) std::byte g_exchange[k_name_room + k_block_room];

// JSON into the window: its length, or 0 where it does not fit.
std::size_t to_window(const rapidjson::StringBuffer& buffer) {
  if (buffer.GetSize() > sizeof g_exchange) return 0;
  std::memcpy(g_exchange, buffer.GetString(), buffer.GetSize());
  return buffer.GetSize();
}

}  // namespace

// The command line given to the module, as _start runs it, but returning
// its exit status: the module's memory stays for the calls that read what
// the run recorded (wavwrap_named, wavwrap_place).
extern "C" __attribute__((export_name("wavwrap_command"))) int wavwrap_command() {
  return __main_void();
}

// The same, with the samples left out of what a wrap, an unwrap or a
// repaired copy writes: wavwrap_place says where they go.
extern "C" __attribute__((export_name("wavwrap_without_samples"))) int wavwrap_without_samples() {
  wavwrap::leave_samples_out(true);
  return __main_void();
}

// What the last run named, its faults and warnings, as JSON in the window:
// [{"kind": "fault" or "warning", "text"}] (the text without "wavwrap: ");
// its length.
extern "C" __attribute__((export_name("wavwrap_named"))) std::size_t wavwrap_named() {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartArray();
  std::string_view lines = wavwrap::named_lines();
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    w.StartObject();
    w.Key("kind");
    w.String(line.starts_with('W') ? "warning" : "fault");
    w.Key("text");
    w.String(line.data() + 1, static_cast<rapidjson::SizeType>(line.size() - 1));
    w.EndObject();
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  w.EndArray();
  return to_window(buffer);
}

// Where the last run without samples put them, as JSON in the window:
// {"data_offset", "source_offset", "data_length", "format", "convert"}, or
// null where it wrote no samples' place (a run that failed, or had none).
extern "C" __attribute__((export_name("wavwrap_place"))) std::size_t wavwrap_place() {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  if (const wavwrap::SamplesPlace* place = wavwrap::samples_place()) {
    w.StartObject();
    w.Key("data_offset");
    w.Uint64(place->data_offset);
    w.Key("source_offset");
    w.Uint64(place->source_offset);
    w.Key("data_length");
    w.Uint64(place->data_length);
    w.Key("format");
    w.String(place->format.data());
    w.Key("convert");
    w.Bool(place->convert);
    w.EndObject();
  } else {
    w.Null();
  }
  return to_window(buffer);
}

// Where the page puts a format's name (`k_name_room` bytes) and, after it,
// a block of at most `k_block_room` bytes.
extern "C" __attribute__((export_name("wavwrap_exchange"))) std::byte* wavwrap_exchange() {
  return g_exchange;
}

extern "C" __attribute__((export_name("wavwrap_block_room"))) std::size_t wavwrap_block_room() {
  return k_block_room;
}

// Where the block goes in the window, after the format's name.
extern "C" __attribute__((export_name("wavwrap_block"))) std::byte* wavwrap_block() {
  return g_exchange + k_name_room;
}

// The most of `length` bytes that is whole samples of every format (with
// `channels` 0), or whole frames of `channels` channels of every format (an
// I/Q channel is a pair): what a block or a preview may be cut to.
extern "C" __attribute__((export_name("wavwrap_whole"))) std::uint32_t wavwrap_whole(
    std::uint32_t length, std::uint32_t channels) {
  std::uint32_t unit = 1;
  for (const wavwrap::SampleFormat& format : wavwrap::sample_formats()) {
    const std::uint32_t per_channel = format.bytes * (channels != 0 && format.iq ? 2U : 1U);
    unit = std::lcm(unit, per_channel * (channels != 0 ? channels : 1U));
  }
  return length - length % unit;
}

// Converts the block's whole samples in place into the WAV file's form, as
// the copy does; 0, or -1 where the name is no format or too long.
extern "C" __attribute__((export_name("wavwrap_convert"))) int wavwrap_convert(
    std::size_t name_length, std::size_t length) {
  if (name_length > k_name_room || length > k_block_room) return -1;
  const std::string_view name(reinterpret_cast<const char*>(g_exchange), name_length);
  const auto format = wavwrap::find_sample_format(name);
  if (!format) return -1;
  const auto apply = wavwrap::kernel_for(format->conversion);
  if (apply == nullptr) return 0;  // stored as it is
  const std::size_t whole = length - length % format->bytes;
  apply({g_exchange + k_name_room, whole});
  return 0;
}

// The table of formats as JSON, in the window: [{"name", "description",
// "bytes" (per sample), "iq" (a channel is an I/Q pair), "stored" (as it is,
// or converted), "wav_form" (the format the WAV file holds)}], in the order
// --help lists them. Returns its length, or 0 where it does not fit.
extern "C" __attribute__((export_name("wavwrap_formats"))) std::size_t wavwrap_formats() {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  const auto text = [&](std::string_view key, std::string_view value) {
    w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  w.StartArray();
  for (const wavwrap::SampleFormat& format : wavwrap::sample_formats()) {
    w.StartObject();
    text("name", format.name);
    text("description", format.description);
    w.Key("bytes");
    w.Uint(format.bytes);
    w.Key("iq");
    w.Bool(format.iq);
    w.Key("stored");
    w.Bool(format.is_stored());
    text("wav_form", format.wav_form);
    w.EndObject();
  }
  w.EndArray();
  return to_window(buffer);
}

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
#include <string_view>

#include "modes/common.hpp"
#include "sample_format.hpp"

// wasi-libc's road into main: the arguments from the host, then main itself.
extern "C" int __main_void(void);

namespace {

// The page's window into memory: a format's name, then a block of samples.
constexpr std::size_t k_name_room = 64;
constexpr std::size_t k_block_room = 4 * 1024 * 1024;
alignas(16) std::byte g_exchange[k_name_room + k_block_room];

}  // namespace

// The command line given to the module, with the samples left out of what
// a wrap, an unwrap or a repaired copy writes.
extern "C" __attribute__((export_name("wavwrap_without_samples"))) int wavwrap_without_samples() {
  wavwrap::leave_samples_out(true);
  return __main_void();
}

// Where the page puts a format's name (`k_name_room` bytes) and, after it,
// a block of at most `k_block_room` bytes.
extern "C" __attribute__((export_name("wavwrap_exchange"))) std::byte* wavwrap_exchange() {
  return g_exchange;
}

extern "C" __attribute__((export_name("wavwrap_block_room"))) std::size_t wavwrap_block_room() {
  return k_block_room;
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
  if (buffer.GetSize() > sizeof g_exchange) return 0;
  std::memcpy(g_exchange, buffer.GetString(), buffer.GetSize());
  return buffer.GetSize();
}

// What the web page calls besides the command line itself, in the same
// .wasm: the run that writes all but the samples (the page puts the user's
// own file in their place, uncopied), the conversion of a block of samples
// in place, for the formats WAV stores otherwise, and the table of formats. Each call is a run
// of its own: the linker wraps every export of a command in the program's
// constructors and destructors.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <wasi/api.h>

#include "command.hpp"
#include "file_copy.hpp"
#include "format/file_names.hpp"
#include "format/options.hpp"
#include "format/rate.hpp"
#include "format/sample_format.hpp"
#include "format/sigmf.hpp"
#include "messages.hpp"
#include "modes/common.hpp"
#include "wasi/exchange.hpp"
#include "wasi/journal.hpp"

// wasi-libc's road into main: the arguments from the host, then main itself.
extern "C" int __main_void(void);

namespace wavwrap::web {

alignas(16) std::byte g_exchange[k_name_room + k_block_room];

std::size_t to_window(const rapidjson::StringBuffer& buffer) {
  if (buffer.GetSize() > sizeof g_exchange) return 0;
  std::memcpy(g_exchange, buffer.GetString(), buffer.GetSize());
  return buffer.GetSize();
}

}  // namespace wavwrap::web

using wavwrap::web::g_exchange;
using wavwrap::web::k_block_room;
using wavwrap::web::k_name_room;
using wavwrap::web::to_window;

namespace {

// Where the last run without samples put them; nothing recorded after any
// other run, or one that failed. Plain data, constant-initialized: it
// outlives the call that records it.
constinit wavwrap::SamplesPlace g_place;

}  // namespace

// The command line given to the module, as _start runs it, but returning
// its exit status: the module's memory stays for the calls that read what
// the run recorded (wavwrap_named, wavwrap_place).
extern "C" __attribute__((export_name("wavwrap_command"))) int wavwrap_command() {
  g_place = {};
  return __main_void();
}

// The same, with the samples left out of what a wrap, an unwrap or a
// repaired copy writes: wavwrap_place says where they go.
extern "C" __attribute__((export_name("wavwrap_without_samples"))) int wavwrap_without_samples() {
  g_place = {};
  __wasi_size_t count = 0, size = 0;
  if (__wasi_args_sizes_get(&count, &size) != 0) return wavwrap::k_exit_failure;
  std::vector<char*> arguments(count + 1);
  std::vector<char> text(size);
  if (__wasi_args_get(reinterpret_cast<std::uint8_t**>(arguments.data()),
                      reinterpret_cast<std::uint8_t*>(text.data())) != 0)
    return wavwrap::k_exit_failure;
  wavwrap::prepare_standard_streams();
  const int status = wavwrap::run_command(
      wavwrap::command_line(static_cast<int>(count), arguments.data()), &g_place);
  wavwrap::finish_progress(status == wavwrap::k_exit_success);
  if (status != wavwrap::k_exit_success) g_place = {};
  return status;
}

// What the last run named, its faults and warnings, as JSON in the window:
// [{"kind": "fault" or "warning", "text"}] (the text without "wavwrap: ");
// its length.
extern "C" __attribute__((export_name("wavwrap_named"))) std::size_t wavwrap_named() {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartArray();
  std::string_view lines = wavwrap::web::named_lines();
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
  if (const wavwrap::SamplesPlace* place = g_place.recorded ? &g_place : nullptr) {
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

// The names the outputs of a file take, its name (no folder) in the window,
// `length` bytes: JSON in the window, {"wav", "raw", "sigmf_meta",
// "sigmf_data", "mended"} (the mended copy's, beside the file); its length.
extern "C" __attribute__((export_name("wavwrap_outputs"))) std::size_t wavwrap_outputs(
    std::size_t length) {
  if (length > sizeof g_exchange) return 0;
  const std::string stem =
      wavwrap::output_stem({reinterpret_cast<const char*>(g_exchange), length});
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  const auto name = [&](const char* key, std::string_view suffix) {
    w.Key(key);
    const std::string named = stem + std::string(suffix);
    w.String(named.data(), static_cast<rapidjson::SizeType>(named.size()));
  };
  w.StartObject();
  name("wav", ".wav");
  name("raw", ".raw");
  name("sigmf_meta", ".sigmf-meta");
  name("sigmf_data", ".sigmf-data");
  name("mended", "-mended.wav");
  w.EndObject();
  return to_window(buffer);
}

// The page's fields as the command line reads them: the window holds a
// rate and a centre frequency as typed, a line each (`length` bytes).
// JSON in the window, {"rate", "frequency"}, each null where the text is
// none the command line takes; its length.
extern "C" __attribute__((export_name("wavwrap_quantities"))) std::size_t wavwrap_quantities(
    std::size_t length) {
  if (length > sizeof g_exchange) return 0;
  const std::string_view text(reinterpret_cast<const char*>(g_exchange), length);
  const std::size_t end = text.find('\n');
  const std::string_view rate_text = text.substr(0, end);
  const std::string_view frequency_text =
      end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  const auto rate = wavwrap::parse_rate(rate_text);
  const auto frequency = wavwrap::parse_frequency(frequency_text);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("rate");
  if (rate) {
    w.Uint(*rate);
  } else {
    w.Null();
  }
  w.Key("frequency");
  if (frequency) {
    w.Uint64(*frequency);
  } else {
    w.Null();
  }
  w.EndObject();
  return to_window(buffer);
}

// Of the file names in the window (a JSON array, `length` bytes), which make
// SigMF recordings (a .sigmf-meta and its .sigmf-data) and which stand
// alone: JSON in the window, {"recordings": [{"meta", "data"}], "others":
// [names]}, each in the order given; its length, or 0 for a request that is
// not an array of strings.
extern "C" __attribute__((export_name("wavwrap_group"))) std::size_t wavwrap_group(
    std::size_t length) {
  if (length > sizeof g_exchange) return 0;
  rapidjson::Document request;
  request.Parse(reinterpret_cast<const char*>(g_exchange), length);
  if (request.HasParseError() || !request.IsArray()) return 0;
  std::unordered_set<std::string> names;
  for (const auto& name : request.GetArray()) {
    if (!name.IsString()) return 0;
    names.emplace(name.GetString(), name.GetStringLength());
  }
  const auto paired = [&](std::string_view name) {
    const wavwrap::SigmfFile kind = wavwrap::sigmf_file(name);
    if (kind == wavwrap::SigmfFile::meta)
      return names.contains(wavwrap::sigmf_sibling(name, ".sigmf-data"));
    if (kind == wavwrap::SigmfFile::data)
      return names.contains(wavwrap::sigmf_sibling(name, ".sigmf-meta"));
    return false;
  };
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  const auto string = [&](std::string_view text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  };
  w.StartObject();
  w.Key("recordings");
  w.StartArray();
  for (const auto& name : request.GetArray()) {
    const std::string_view text(name.GetString(), name.GetStringLength());
    if (wavwrap::sigmf_file(text) != wavwrap::SigmfFile::meta || !paired(text)) continue;
    w.StartObject();
    w.Key("meta");
    string(text);
    w.Key("data");
    string(wavwrap::sigmf_sibling(text, ".sigmf-data"));
    w.EndObject();
  }
  w.EndArray();
  w.Key("others");
  w.StartArray();
  for (const auto& name : request.GetArray()) {
    const std::string_view text(name.GetString(), name.GetStringLength());
    if (!paired(text)) string(text);
  }
  w.EndArray();
  w.EndObject();
  return to_window(buffer);
}

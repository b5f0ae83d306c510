#include "modes/info.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "format/metadata.hpp"
#include "format/picture.hpp"
#include "format/sigmf.hpp"
#include "format/wav_mend.hpp"
#include "messages.hpp"
#include "modes/common.hpp"
#include "modes/wav_input.hpp"

namespace wavwrap {
namespace {

std::string_view container_name(Container container) {
  switch (container) {
    case Container::riff:
      return "RIFF";
    case Container::rf64:
      return "RF64";
    case Container::bw64:
      return "BW64";
  }
  return "";
}

std::string_view encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::pcm:
      return "pcm";
    case Encoding::ieee_float:
      return "float";
    case Encoding::alaw:
      return "alaw";
    case Encoding::mulaw:
      return "mulaw";
  }
  return "";
}

std::string_view four(const std::array<char, 4>& id) {
  return {id.data(), id.size()};
}

// What --info finds: the problems, and what is worth knowing that no
// --repair changes.
struct Findings {
  std::vector<std::string> problems, notes;
};

// What the data chunk's size says of the file, where it is not the samples'.
void say_data_size(Line& line, const WavFile& wav) {
  switch (wav.data_size_kind) {
    case DataSize::zero:
      line << "data size 0 (a recording that was not finished)";
      break;
    case DataSize::streaming:
      line << "data size 0xFFFFFFFF (a stream's header, or a recording that was not finished)";
      break;
    case DataSize::sox_placeholder:
      line << "data size 0x7FFFF000 (sox's while it records: a recording that was not finished)";
      break;
    case DataSize::past_end:
      line << "data size " << wav.declared_data_length.value_or(0)
           << " runs past the end of the file (" << wav.data_length.value_or(0)
           << " bytes of samples there)";
      break;
    case DataSize::exact:
      line << "data size " << wav.declared_data_length.value_or(0)
           << ", but the samples run to the end of the file";
      break;
  }
}

// What is wrong with the header's sizes, in words: the verdict --repair acts
// on, so that "--repair mends it" is said exactly when it would change the
// file. A stream, which --repair cannot mend, gets what its header says.
// Bytes after the samples that are less than a frame are a note: --repair
// leaves them where they are, and a file mended in place has nothing wrong.
Findings disagreements(const WavInput& input, const std::optional<WavVerdict>& judged) {
  Findings findings;
  std::vector<std::string>& found = findings.problems;
  const WavFile& wav = input.wav;
  const auto add = [&](Line& line) { found.emplace_back(line.text_view()); };
  constexpr std::string_view k_mend = ": wavwrap --repair mends it";
  if (!judged) {
    if (wav.data_size_kind != DataSize::exact) {
      Line line;
      say_data_size(line, wav);
      add(line);
    }
    return findings;
  }
  const std::uint64_t length = *input.length();
  const WavVerdict& verdict = *judged;
  const WavMend& mend = verdict.mend;
  if (verdict.samples_run_on) {
    Line line;
    line << (mend.samples - *wav.data_length)
         << " bytes after the samples are not a chunk (a size that wrapped past "
         << "4 GiB, or one never brought up to date)" << k_mend;
    add(line);
  } else if (verdict.data_size) {
    Line line;
    say_data_size(line, wav);
    line << k_mend;
    add(line);
  } else if (verdict.riff_size) {
    Line line;
    line << "RIFF size " << wav.riff_size << ", but the file has " << (length - 8)
         << " bytes after it" << k_mend;
    add(line);
  } else if (verdict.mends) {
    Line line;
    line << "the frame count in the header disagrees with the samples" << k_mend;
    add(line);
  }
  if (verdict.cut_frame != 0) {
    Line line;
    line << "the samples end within a frame: the last " << verdict.cut_frame
         << " bytes are less than one " << std::uint64_t{wav.format.block_align} << "-byte frame";
    add(line);
  } else if (mend.partial != 0) {
    Line line;
    line << "the last " << mend.partial
         << " bytes of the file, after the samples, are less than one "
         << std::uint64_t{wav.format.block_align}
         << "-byte frame (a recording cut mid-sample): no sample, and nothing to mend";
    findings.notes.emplace_back(line.text_view());
  }
  return findings;
}

std::string time_text(const SystemTime& t) {
  Line line;
  const auto two = [&](std::uint64_t n) {
    if (n < 10) line << "0";
    line << n;
  };
  line << std::uint64_t{t.year} << "-";
  two(t.month);
  line << "-";
  two(t.day);
  line << "T";
  two(t.hour);
  line << ":";
  two(t.minute);
  line << ":";
  two(t.second);
  line << "Z";
  return std::string(line.text_view());
}

// The format's line: the samples, the channels (I/Q pairs where the file
// says so), the speakers' mask and the rate.
void tell_format(const WavFile& wav) {
  const WavFormat& f = wav.format;
  Line line;
  line << "  format:   ";
  if (const auto held = f.stored_format()) {
    line << held->name;
  } else {
    line << encoding_name(f.encoding) << " " << std::uint64_t{f.sample_bytes()} << "-byte";
  }
  if (f.valid_bits != f.bits) line << " (" << std::uint64_t{f.valid_bits} << " valid bits)";
  line << ", " << std::uint64_t{f.channels} << (f.channels == 1 ? " channel" : " channels");
  if (wav.holds_iq()) {
    const std::uint64_t pairs = f.channels / 2U;
    line << " (" << pairs << (pairs == 1 ? " I/Q pair" : " I/Q pairs") << ")";
  }
  if (f.channel_mask) {
    std::array<char, 16> hex{};
    const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), *f.channel_mask, 16).ptr;
    line << " (mask 0x" << std::string_view(hex.data(), end) << ")";
  }
  line << ", " << std::uint64_t{f.sample_rate} << " Hz";
  line.tell_it();
}

// One tag's line, its name as -m takes it; a value of several lines keeps
// its column.
void tell_tag(const InfoTag& tag) {
  Line line;
  line << "  ";
  if (const auto key = info_key(four(tag.id))) line << *key << " (";
  line << four(tag.id);
  if (info_key(four(tag.id))) line << ")";
  line << ": ";
  line.pad_to(12);
  std::string_view value = tag.value;
  for (std::size_t end = value.find('\n'); end != std::string_view::npos; end = value.find('\n')) {
    line << value.substr(0, end) << "\n" << std::string_view("            ");
    value.remove_prefix(end + 1);
  }
  line << value;
  line.tell_it();
}

void print_text(const WavInput& input, const std::vector<ChunkEntry>& after,
                const Findings& findings) {
  const WavFile& wav = input.wav;
  const WavFormat& f = wav.format;
  (Line() << input.name << ": " << container_name(wav.container) << "/WAVE").tell_it();
  tell_format(wav);
  {
    Line line;
    line << "  length:   ";
    if (wav.data_length) {
      line << wav.frames() << " frames (";
      write_duration(line, wav.frames(), f.sample_rate);
      line << ")";
    } else {
      line << "to the end of the stream";
    }
    line.tell_it();
  }
  {
    Line line;
    line << "  data:     ";
    if (wav.data_length) line << *wav.data_length << " bytes ";
    line << "at offset " << wav.data_offset;
    line.tell_it();
  }
  {
    Line line;
    line << "  chunks:  ";
    for (const ChunkEntry& chunk : wav.chunks) line << " " << four(chunk.id) << " " << chunk.size;
    for (const ChunkEntry& chunk : after) line << " " << four(chunk.id) << " " << chunk.size;
    line.tell_it();
  }
  // As -m takes them, where it does: "title (INAM):".
  for (const InfoTag& tag : wav.tags) tell_tag(tag);
  if (wav.bext) {
    (Line() << "  bext:     " << wav.bext->origination_date << " " << wav.bext->origination_time
            << (wav.bext->description.empty() ? "" : ", ") << wav.bext->description)
        .tell_it();
  }
  if (wav.auxi) {
    (Line() << "  auxi:     " << std::uint64_t{wav.auxi->centre_frequency} << " Hz, "
            << time_text(wav.auxi->start) << " to " << time_text(wav.auxi->stop))
        .tell_it();
  }
  if (!wav.sigmf.empty()) {
    const std::size_t marks = read_sigmf_marks(wav.sigmf).annotations.size();
    (Line() << "  sigmf:    the recording's metadata, " << std::uint64_t{wav.sigmf.size()}
            << " bytes, " << std::uint64_t{marks} << " annotation" << (marks == 1 ? "" : "s"))
        .tell_it();
  }
  for (const std::string& problem : findings.problems) (Line() << "  problem:  " << problem).tell_it();
  for (const std::string& note : findings.notes) (Line() << "  note:     " << note).tell_it();
}

// rapidjson's writer with the calls this report makes, on string_views and
// optional values.
class Json {
 public:
  void key(std::string_view k) { w_.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); }
  void string(std::string_view s) {
    w_.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  }
  void field(std::string_view k, std::string_view s) {
    key(k);
    string(s);
  }
  void field(std::string_view k, std::uint64_t n) {
    key(k);
    w_.Uint64(n);
  }
  template <typename T>
  void optional(std::string_view k, const std::optional<T>& value) {
    key(k);
    if (!value) {
      w_.Null();
    } else if constexpr (std::is_same_v<T, double>) {
      w_.Double(*value);
    } else {
      w_.Uint64(*value);
    }
  }
  rapidjson::Writer<rapidjson::StringBuffer>& writer() { return w_; }
  [[nodiscard]] std::string_view text() const { return {buffer_.GetString(), buffer_.GetSize()}; }

 private:
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> w_{buffer_};
};

// What the samples are: format, encoding, channels, rate, length.
void write_layout(Json& json, const WavFile& wav) {
  const WavFormat& f = wav.format;
  json.field("container", container_name(wav.container));
  json.key("format");
  if (const auto held = f.stored_format()) {
    json.string(held->name);
  } else {
    json.writer().Null();
  }
  json.field("encoding", encoding_name(f.encoding));
  json.field("bits", f.bits);
  json.field("valid_bits", f.valid_bits);
  json.field("channels", f.channels);
  json.key("iq");
  json.writer().Bool(wav.holds_iq());
  json.optional("channel_mask",
                f.channel_mask.transform([](std::uint32_t m) { return std::uint64_t{m}; }));
  json.field("sample_rate", f.sample_rate);
  json.field("block_align", f.block_align);
  json.field("data_offset", wav.data_offset);
  json.optional("data_length", wav.data_length);
  json.optional("frames", wav.data_length ? std::optional(wav.frames()) : std::nullopt);
  json.optional("duration", wav.data_length && f.sample_rate != 0
                                ? std::optional(static_cast<double>(wav.frames()) / f.sample_rate)
                                : std::nullopt);
  // The same, as the text report says it (0:01.6).
  json.key("duration_text");
  if (wav.data_length && f.sample_rate != 0) {
    Line line;
    write_duration(line, wav.frames(), f.sample_rate);
    json.string(line.text_view());
  } else {
    json.writer().Null();
  }
}

// The samples' place and layout, as every picture of them takes it.
void write_picture_of(Json& json, const WavFile& wav) {
  const WavFormat& f = wav.format;
  const auto stored = f.stored_format();
  json.key("picture");
  write_picture(json.writer(),
                {.offset = wav.data_offset,
                 .length = wav.data_length,
                 .format = stored ? stored->name : std::string_view(),
                 .channels = f.channels,
                 .iq = wav.holds_iq(),
                 .rate = f.sample_rate,
                 .frequency = wav.holds_iq() ? std::optional<double>(wav.auxi->centre_frequency)
                                             : std::nullopt});
}

// Every chunk in order, those after the samples too.
void write_chunks(Json& json, const WavFile& wav, const std::vector<ChunkEntry>& after) {
  json.key("chunks");
  json.writer().StartArray();
  const auto chunk = [&](const ChunkEntry& c) {
    json.writer().StartObject();
    json.field("id", four(c.id));
    json.field("offset", c.offset);
    json.field("size", c.size);
    json.writer().EndObject();
  };
  for (const ChunkEntry& c : wav.chunks) chunk(c);
  for (const ChunkEntry& c : after) chunk(c);
  json.writer().EndArray();
}

// The INFO tags by their IDs and by the keys --meta takes them by, then
// bext and auxi where present.
void write_metadata(Json& json, const WavFile& wav) {
  json.key("tags");
  json.writer().StartObject();
  for (const InfoTag& tag : wav.tags) json.field(four(tag.id), tag.value);
  json.writer().EndObject();
  json.key("meta");
  json.writer().StartObject();
  for (const InfoTag& tag : wav.tags) {
    if (const auto name = info_key(four(tag.id))) json.field(*name, tag.value);
  }
  json.writer().EndObject();
  if (wav.bext) {
    json.key("bext");
    json.writer().StartObject();
    json.field("description", wav.bext->description);
    json.field("originator", wav.bext->originator);
    json.field("origination", wav.bext->origination_date + "T" + wav.bext->origination_time);
    json.writer().EndObject();
  }
  if (wav.auxi) {
    json.key("auxi");
    json.writer().StartObject();
    json.field("centre_frequency", wav.auxi->centre_frequency);
    json.field("start", time_text(wav.auxi->start));
    json.field("stop", time_text(wav.auxi->stop));
    json.writer().EndObject();
  }
  // The SigMF recording the file was wrapped from, as it stood: where its
  // text is a JSON object (a chunk of other text is no recording's).
  if (const auto carried = compact_json_object(wav.sigmf)) {
    json.key("sigmf");
    json.writer().RawValue(carried->data(), carried->size(), rapidjson::kObjectType);
  }
}

// What --repair would do (change the file or not, and whether the mended
// header fits where the old one is, else a block goes in front, or a copy),
// and what disagrees, in words.
void write_verdict(Json& json, const std::optional<WavVerdict>& verdict, const Findings& findings) {
  json.key("repair");
  if (verdict) {
    json.writer().StartObject();
    json.key("changes");
    json.writer().Bool(verdict->mends);
    json.key("in_header");
    json.writer().Bool(verdict->mend.fits);
    json.writer().EndObject();
  } else {
    json.writer().Null();
  }
  json.key("problems");
  json.writer().StartArray();
  for (const std::string& problem : findings.problems) json.string(problem);
  json.writer().EndArray();
  json.key("notes");
  json.writer().StartArray();
  for (const std::string& note : findings.notes) json.string(note);
  json.writer().EndArray();
}

void print_json(const WavInput& input, const std::vector<ChunkEntry>& after,
                const std::optional<WavVerdict>& verdict, const Findings& findings) {
  Json json;
  json.writer().StartObject();
  json.field("file", input.name);
  write_layout(json, input.wav);
  write_picture_of(json, input.wav);
  write_chunks(json, input.wav, after);
  write_metadata(json, input.wav);
  write_verdict(json, verdict, findings);
  json.writer().EndObject();
  std::string text(json.text());
  text.push_back('\n');
  tell(text);
}

}  // namespace

int info(const Options& options) {
  const std::span<char*> args = options.positionals;
  if (args.empty()) {
    static constexpr std::array<std::string_view, 1> k_operands = {"FILE.wav"};
    return refuse_operands(k_operands, args, "the WAV files to describe");
  }
  // Reports on standard output, failures on standard error.
  if (const auto out = standard_stream(StandardStream::output)) send_results_to(*out);
  send_messages_to_standard_error();
  int status = k_exit_success;
  for (const char* path : args) {
    auto input = open_wav(path);
    if (!input) {
      status = k_exit_failure;
      const std::string_view name = path == k_standard_stream ? "standard input" : path;
      Line line;
      write_unreadable(line, input.error(), name);
      line.fault_it();
      // A script reading the objects gets one for this file too.
      if (options.json) tell_json_error(name, line.text_view());
      continue;
    }
    const auto after = chunks_after_samples(*input);
    read_metadata_after_samples(*input, after);
    // The verdict --repair acts on, for a file of known length.
    std::optional<WavVerdict> verdict;
    if (input->length() && input->wav.data_length)
      verdict = judge_sizes(input->head, input->wav, *input->length(), !after.empty());
    const Findings findings = disagreements(*input, verdict);
    if (options.json) {
      print_json(*input, after, verdict, findings);
    } else {
      print_text(*input, after, findings);
    }
  }
  return status;
}

}  // namespace wavwrap

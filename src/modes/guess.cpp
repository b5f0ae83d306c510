#include "modes/guess.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "conversion.hpp"
#include "format/containers.hpp"
#include "format/file_names.hpp"
#include "format/file_types.hpp"
#include "format/layout_guess.hpp"
#include "format/picture.hpp"
#include "messages.hpp"
#include "modes/common.hpp"
#include "output_file.hpp"

namespace wavwrap {
namespace {

constexpr std::string_view k_standard_input_name = "standard input";

// What --guess reads of a file at most, wherever it lies in the file.
constexpr std::size_t k_guess_budget = 16 * 1024 * 1024;
// What it reads of a stream: its first bytes, which -f auto holds until the
// guess is made. Live input arrives slowly (a second of CD audio is 172 KiB),
// and nothing is written until they are in.
constexpr std::size_t k_stream_budget = 1024 * 1024;

struct Report {
  std::string_view name;
  bool standard_input = false;  // "-": the command names it so
  std::optional<FileType> type;
  NamedLayout named;
  Guess guess;
  // A SigMF archive's recordings, or why they cannot be read.
  using Archive = std::expected<std::vector<ArchivedRecording>, ContainerRefusal>;
  std::optional<Archive> archive;
  // A NumPy array's or SDRangel recording's layout, as its header gives it.
  std::optional<Contained> contained;
};

// What a container's header says, where it can be read.
std::optional<Contained> contained_in(NativeFile fd, const FileInfo& info, const SampleContainer& kind) {
  if (info.kind != FileKind::regular || !info.length) return std::nullopt;
  const std::uint64_t length = *info.length - info.position;
  std::vector<std::byte> start(
      static_cast<std::size_t>(std::min<std::uint64_t>(kind.probe, length)));
  const auto got = read_at(fd, start, info.position);
  if (!got) return std::nullopt;
  start.resize(*got);
  auto read = kind.read(start, length);
  if (!read) return std::nullopt;
  return *read;
}

// The command that wraps an archive's recordings: the one it holds, or each
// of several into a folder.
std::string archive_command(const Report& report, std::size_t recordings) {
  std::string command = "wavwrap ";
  if (recordings > 1) return command.append("-t DIR ").append(report.name);
  std::string stem(report.name);
  if (const auto dot = stem.rfind('.');
      dot != std::string::npos && dot > stem.find_last_of("/\\") + 1)
    stem.resize(dot);
  return command.append(report.name).append(" ").append(stem).append(".wav");
}

// The bytes to judge: a file's start and blocks spread over it, or a
// stream's first bytes.
std::expected<std::vector<std::byte>, SystemError> read_sample(
    NativeFile fd, const FileInfo& info, std::vector<FilePiece>& pieces,
    std::optional<Moment>* first_at = nullptr) {
  std::vector<std::byte> bytes;
  if (info.length && (info.kind == FileKind::regular || info.kind == FileKind::block_device)) {
    const auto places = places_to_read(*info.length, k_guess_budget);
    std::size_t total = 0;
    for (const PiecePlace& place : places) total += place.length;
    bytes.resize(total);
    std::size_t at = 0;
    for (const PiecePlace& place : places) {
      const auto got = read_at(fd, {bytes.data() + at, place.length}, info.position + place.offset);
      if (!got) return std::unexpected(got.error());
      pieces.push_back({place.offset, {bytes.data() + at, *got}});
      at += place.length;
    }
    return bytes;
  }
  bytes.resize(k_stream_budget);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = system_copy::read_some(fd, bytes.data() + filled, bytes.size() - filled);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (filled == 0 && first_at != nullptr) *first_at = now_utc();
    filled += *got;
  }
  bytes.resize(filled);
  pieces.push_back({0, {bytes.data(), bytes.size()}});
  return bytes;
}

// The command that wraps the file with the best layout.
std::string command_for(const Report& report, const GuessedLayout& best) {
  // Standard input is "-" on the command line; its output needs a name.
  const bool stream = report.standard_input;
  std::string stem(stream ? "out" : report.name);
  if (const auto dot = stem.rfind('.');
      dot != std::string::npos && dot > stem.find_last_of("/\\") + 1)
    stem.resize(dot);
  std::string command = "wavwrap " + layout_options(best);
  if (report.named.frequency && best.format.iq)
    command += " --frequency " + std::to_string(*report.named.frequency);
  if (report.named.start) command += " --start " + moment_text(*report.named.start);
  command += " ";
  command += stream ? std::string_view("-") : report.name;
  command += " " + stem + ".wav ";
  command += report.named.rate ? std::to_string(*report.named.rate) : "RATE";
  return command;
}

void print_text(const Report& report) {
  Line line;
  line << report.name << ": ";
  if (report.type) {
    line << "not raw samples: " << report.type->described << " (" << report.type->name << "); "
         << report.type->advice;
    line.tell_it();
    if (report.archive && *report.archive) {
      const auto& recordings = **report.archive;
      std::string text;
      for (const ArchivedRecording& r : recordings) {
        text.append("  ").append(r.name).append(": ");
        if (r.data) {
          text.append(std::to_string(r.data->length)).append(" bytes of samples\n");
        } else {
          text.append("no .sigmf-data\n");
        }
      }
      if (!recordings.empty())
        text.append("  ").append(archive_command(report, recordings.size())).append("\n");
      tell(text);
    } else if (report.archive) {
      tell(
          std::string("  it cannot be read: ").append(report.archive->error().text()).append("\n"));
    }
    return;
  }
  const Guess& guess = report.guess;
  if (guess.candidates.empty()) {
    line << guess.reason;
    line.tell_it();
    return;
  }
  line << describe_layout(guess.candidates.front()) << (guess.sure ? ", sure" : ", not sure");
  line.tell_it();
  std::string text = "  ";
  text.append(guess.reason).append("\n");
  if (!guess.note.empty()) text.append("  ").append(guess.note).append("\n");
  text.append("  candidates:");
  for (const GuessedLayout& candidate : guess.candidates) {
    std::array<char, 16> score{};
    std::snprintf(score.data(), score.size(), "%.3f", candidate.score);
    text.append(" ")
        .append(describe_layout(candidate))
        .append(" (")
        .append(score.data())
        .append(");");
  }
  text.back() = '\n';
  text.append("  ").append(command_for(report, guess.candidates.front())).append("\n");
  // Not sure: the runner-up's command too, where it is another layout.
  if (!guess.sure && guess.candidates.size() > 1)
    text.append("  ").append(command_for(report, guess.candidates[1])).append("\n");
  tell(text);
}

// A JSON writer with the few shapes the report needs.
struct Json {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w{buffer};

  void string(std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }
  // A text where there is one, else null.
  void string_or_null(const char* key, bool there, std::string_view s) {
    w.Key(key);
    if (there) {
      string(s);
    } else {
      w.Null();
    }
  }
  // A number where there is one, else null.
  void number(const char* key, const auto& value) {
    w.Key(key);
    if (!value) {
      w.Null();
    } else if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(*value)>>) {
      w.Double(*value);
    } else {
      w.Uint64(*value);
    }
  }
};

void write_candidates(Json& j, const Report& report) {
  j.w.Key("candidates");
  j.w.StartArray();
  if (!report.type) {
    for (const GuessedLayout& candidate : report.guess.candidates) {
      j.w.StartObject();
      j.w.Key("format");
      j.string(candidate.format.name);
      j.w.Key("channels");
      j.w.Uint(candidate.channels);
      j.w.Key("score");
      j.w.Double(std::round(candidate.score * 1000) / 1000);
      j.w.Key("margin");
      j.w.Double(std::round(candidate.margin * 1000) / 1000);
      j.w.EndObject();
    }
  }
  j.w.EndArray();
}

// A container's layout and where its samples lie, for a picture of them.
void write_contained(Json& j, const Contained& c) {
  j.w.Key("picture");
  write_picture(j.w, {.offset = c.offset,
                      .length = c.length,
                      .format = c.format.name,
                      .channels = static_cast<std::uint32_t>(c.channels * (c.format.iq ? 2U : 1U)),
                      .iq = c.format.iq,
                      .rate = c.rate,
                      .frequency = c.frequency});
  j.w.Key("contained");
  j.w.StartObject();
  j.w.Key("format");
  j.string(c.format.name);
  j.w.Key("channels");
  j.w.Uint(c.channels);
  j.w.Key("iq");
  j.w.Bool(c.format.iq);
  j.w.Key("offset");
  j.w.Uint64(c.offset);
  j.w.Key("length");
  j.w.Uint64(c.length);
  j.number("rate", c.rate);
  j.number("frequency", c.frequency);
  j.w.EndObject();
}

// An archive's recordings: where each one's files lie in it.
void write_recordings(Json& j, const Report::Archive& archive) {
  const auto place = [&](const TarMember& member) {
    j.w.StartObject();
    j.w.Key("name");
    j.string(member.name);
    j.w.Key("offset");
    j.w.Uint64(member.offset);
    j.w.Key("length");
    j.w.Uint64(member.length);
    j.w.EndObject();
  };
  j.w.Key("recordings");
  j.w.StartArray();
  if (archive) {
    for (const ArchivedRecording& r : *archive) {
      j.w.StartObject();
      j.w.Key("name");
      j.string(r.name);
      j.w.Key("meta");
      place(r.meta);
      j.w.Key("data");
      if (r.data && !r.data->sparse) {
        place(*r.data);
      } else {
        j.w.Null();
      }
      j.w.EndObject();
    }
  }
  j.w.EndArray();
  j.string_or_null("error", !archive, archive ? std::string_view{} : archive.error().text());
}

void print_json(const Report& report) {
  Json j;
  const Guess& guess = report.guess;
  const GuessedLayout* best =
      guess.candidates.empty() || report.type ? nullptr : &guess.candidates.front();
  j.w.StartObject();
  j.w.Key("file");
  j.string(report.name);
  j.w.Key("sure");
  j.w.Bool(!report.type && guess.sure);
  j.w.Key("confidence");
  j.w.Double(report.type ? 0.0 : std::round(guess.confidence * 10) / 10);
  j.string_or_null("format", best != nullptr, best != nullptr ? best->format.name : "");
  j.w.Key("channels");
  if (best != nullptr) {
    j.w.Uint(best->channels);
  } else {
    j.w.Null();
  }
  j.w.Key("iq");
  j.w.Bool(best != nullptr && best->format.iq);
  j.number("rate", report.named.rate);
  j.number("frequency", report.named.frequency);
  j.string_or_null("container", report.type.has_value(), report.type ? report.type->name : "");
  // What a file that is no raw samples is to a reader: a WAV file wavwrap
  // reads, or encoded audio a decoder reads.
  j.w.Key("wav");
  j.w.Bool(report.type && report.type->wav_family);
  j.w.Key("decoded");
  j.w.Bool(report.type && report.type->decoded);
  write_candidates(j, report);
  j.w.Key("reason");
  if (report.type) {
    j.string(std::string(report.type->described) + ", not raw samples; " +
             std::string(report.type->advice));
  } else {
    j.string(guess.reason);
  }
  j.string_or_null("note", !guess.note.empty(), guess.note);
  if (report.contained) write_contained(j, *report.contained);
  if (report.archive) write_recordings(j, *report.archive);
  j.w.EndObject();
  std::string text(j.buffer.GetString(), j.buffer.GetSize());
  text.push_back('\n');
  tell(text);
}

// The bytes' guess; where the name gives the format, the name's, with the
// channels from the bytes. A name says a format, never how many channels: a
// sox suffix makes the format sure, and the channels are as sure as the
// bytes make them. Where name and bytes disagree, nothing is sure: both are
// said, and the bytes' layouts are offered.
Guess guess_from(std::span<const FilePiece> pieces, const FileInfo& info, const Options& options,
                 const NamedLayout& named) {
  GuessLimits limits{
      .channels = options.channels_given ? std::optional(options.channels) : std::nullopt,
      .file_length = info.kind == FileKind::regular ? info.length : std::nullopt};
  Guess bytes = guess_layout(pieces, limits);
  if (!named.format) return bytes;
  limits.format = named.format;
  Guess by_name = guess_layout(pieces, limits);
  const std::string says =
      "the name says " + std::string(named.format->name) + " (" + std::string(named.rule) + ")";
  if (by_name.candidates.empty()) {
    bytes.sure = false;
    bytes.confidence = 0;
    bytes.reason = says + ", which these bytes cannot be";
    if (!bytes.candidates.empty())
      bytes.reason += "; they read as " + describe_layout(bytes.candidates.front());
    return bytes;
  }
  const GuessedLayout& mine = by_name.candidates.front();
  if (by_name.sure) {
    by_name.reason = describe_layout(mine) + ": " + says;
  } else {
    by_name.reason = "not sure: " + says + ", and " + describe_layout(mine);
    if (by_name.candidates.size() > 1)
      by_name.reason += " and " + describe_layout(by_name.candidates[1]) + " read it about as well";
  }
  if (!bytes.candidates.empty()) {
    const GuessedLayout& theirs = bytes.candidates.front();
    // An I/Q format and its real one are the same bytes.
    const bool same_format = theirs.format.name == mine.format.name ||
                             (theirs.format.bytes == mine.format.bytes &&
                              theirs.format.conversion == mine.format.conversion);
    // Only a measured margin (the bytes' format sure, block by block)
    // overturns the name; a better score alone (a steady tone reads alike
    // in many formats) takes sureness away and comes second.
    const bool far = theirs.score - mine.score >= 0.1;
    const bool measured = bytes.sure || bytes.format_sure;
    if (!same_format && (measured || far) && theirs.score > mine.score) {
      by_name.sure = false;
      by_name.confidence = 0;
      by_name.reason = "not sure: " + says + ", but the bytes read " + (far ? "far " : "") +
                       "better as " + describe_layout(theirs) +
                       (measured ? "" : ", though not block by block");
      by_name.candidates.insert(by_name.candidates.begin() + (measured ? 0 : 1), theirs);
    }
  }
  return by_name;
}

// A guess that is not sure wraps nothing: the two layouts it weighed, as
// options to choose between.
int refuse_not_sure(std::string_view name, const Guess& guessed) {
  Line line;
  line << "Can't guess the layout of " << name << " surely: " << guessed.reason;
  if (guessed.candidates.size() >= 2) {
    line << "; choose with " << layout_options(guessed.candidates[0]) << " or "
         << layout_options(guessed.candidates[1]);
  } else if (!guessed.candidates.empty()) {
    line << "; choose with " << layout_options(guessed.candidates[0]);
  }
  return refuse(line, k_exit_usage);
}

// A stream's bytes held for the guess, up to a whole sample of `unit`
// bytes: the next ones complete the last.
void complete_last_sample(NativeFile input, std::vector<std::byte>& held, std::size_t unit) {
  while (held.size() % unit != 0) {
    std::array<std::byte, 8> more{};
    const auto got = system_copy::read_some(input, more.data(), unit - held.size() % unit);
    if (!got || *got == 0) break;  // a failure recurs where the copy meets it
    held.insert(held.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

}  // namespace

std::expected<AutoLayout, int> guess_for_wrap(const char* path, const Options& options) {
  const std::string_view name = path == k_standard_stream ? k_standard_input_name : path;
  auto input = open_input(path);
  if (!input) return std::unexpected(refuse_open("Can't open input\n", name, input.error()));
  const auto info = describe(input->get());
  if (!info) return std::unexpected(refuse_with_reason("Can't read input", info.error()));
  if (info->kind == FileKind::directory)
    return std::unexpected(refuse_open("Can't open input\n", name, 0));
  const bool stream = info->kind != FileKind::regular && info->kind != FileKind::block_device;
  if (stream && options.in_place) {
    Line line;
    line << "Can't guess the layout of " << name
         << ": --in-place needs a file, and this is a stream; give the layout with -f";
    return std::unexpected(refuse(line, k_exit_usage));
  }
  // A stream's first bytes are all there is of them: a signal while they
  // come ends the input, and they are wrapped, as a recording's would be.
  if (stream) OutputFile::end_input_on_signal(input->get());
  std::vector<FilePiece> pieces;
  std::optional<Moment> first_at;
  auto bytes = read_sample(input->get(), *info, pieces, &first_at);
  if (!bytes) return std::unexpected(refuse_with_reason("Can't read input", bytes.error()));
  AutoLayout chosen{.format = options.format,
                    .channels = 1,
                    .named = path == k_standard_stream ? NamedLayout{} : layout_from_name(path)};
  if (!pieces.empty()) {
    if (const auto type = file_type_of(pieces.front().bytes)) {
      Line line;
      line << "Can't guess the layout of " << name << ": it is " << type->described
           << ", not raw samples; " << type->advice;
      return std::unexpected(refuse(line, k_exit_usage));
    }
  }
  const Guess guessed = guess_from(pieces, *info, options, chosen.named);
  if (!guessed.sure || guessed.candidates.empty())
    return std::unexpected(refuse_not_sure(name, guessed));
  const GuessedLayout& best = guessed.candidates.front();
  chosen.format = best.format;
  chosen.channels = static_cast<std::uint16_t>(best.channels * (best.format.iq ? 2 : 1));
  (Line() << "-f auto: " << describe_layout(best) << " (" << guessed.reason << ")").warn_it();
  if (stream) {
    // The held bytes go out as whole samples: the next ones complete the last.
    complete_last_sample(input->get(), *bytes, chosen.format.bytes);
    chosen.held = HeldStream{.input = std::move(*input),
                             .info = *info,
                             .bytes = std::move(*bytes),
                             .first_byte = first_at.value_or(now_utc())};
  } else if (path == k_standard_stream) {
    // Standard input redirected from a file: read in place, and the wrap
    // reads it again from its start, so it stays open.
    (void)input->release();
  }
  return chosen;
}

int guess(const Options& options) {
  const std::span<char*> args = options.positionals;
  if (args.empty()) {
    static constexpr std::array<std::string_view, 1> k_operands = {"FILE"};
    return refuse_operands(k_operands, args, "the raw files whose layout to guess");
  }
  // Reports on standard output, failures on standard error.
  if (const auto out = standard_stream(StandardStream::output)) send_results_to(*out);
  send_messages_to_standard_error();
  int status = k_exit_success;
  for (const char* path : args) {
    const std::string_view name = path == k_standard_stream ? k_standard_input_name : path;
    const auto fail = [&](SystemError error) {
      status = k_exit_failure;
      Line line;
      line << name << ": " << (error == 0 ? "a folder" : error_text(error));
      line.fault_it();
      if (options.json) tell_json_error(name, line.text_view());
    };
    auto input = open_input(path);
    if (!input) {
      fail(input.error());
      continue;
    }
    const auto info = describe(input->get());
    if (!info) {
      fail(info.error());
      continue;
    }
    if (info->kind == FileKind::directory) {
      fail(0);
      continue;
    }
    std::vector<FilePiece> pieces;
    const auto bytes = read_sample(input->get(), *info, pieces);
    if (!bytes) {
      fail(bytes.error());
      continue;
    }
    Report report{.name = name, .standard_input = path == k_standard_stream};
    if (!pieces.empty()) report.type = file_type_of(pieces.front().bytes);
    if (report.type && report.type->name == "sigmf-archive" && info->kind == FileKind::regular)
      report.archive = archive_recordings(input->get(), *info);
    if (report.type && report.type->container != nullptr)
      report.contained = contained_in(input->get(), *info, *report.type->container);
    if (path != k_standard_stream) report.named = layout_from_name(path);
    if (!report.type) report.guess = guess_from(pieces, *info, options, report.named);
    if (options.json) {
      print_json(report);
    } else {
      print_text(report);
    }
  }
  return status;
}

}  // namespace wavwrap

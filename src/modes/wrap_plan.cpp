#include "modes/wrap_plan.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string_view>

#include "format/file_types.hpp"
#include "format/metadata.hpp"
#include "format/rate.hpp"
#include "format/sigmf.hpp"
#include "format/sigmf_archive.hpp"
#include "messages.hpp"
#include "modes/common.hpp"
#include "modes/guess.hpp"

namespace wavwrap {
namespace {

// The text of a SigMF metadata file, which is small: a large one is not metadata.
constexpr std::uint64_t k_max_sigmf_meta = 64 * 1024 * 1024;

std::expected<std::string, SystemError> read_whole(const char* path, FileInfo& described) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  const auto info = describe(file->get());
  if (!info) return std::unexpected(info.error());
  described = *info;
  // Too large to be metadata: the caller refuses it by its length, unread.
  if (info->length.value_or(0) > k_max_sigmf_meta) return std::string();
  std::string text;
  text.resize(static_cast<std::size_t>(info->length.value_or(0)));
  const auto got = read_at(file->get(), std::as_writable_bytes(std::span(text)), info->position);
  if (!got) return std::unexpected(got.error());
  text.resize(*got);
  return text;
}

// A SigMF recording given as INPUT: its layout and metadata take the place
// of -f, -c and RATE, which where given must agree. Returns a status where
// the run ends here.
// A rate given that is not the one the file's name says is taken, and said.
void warn_of_other_rate(const char* input, const NamedLayout& named,
                        std::optional<std::uint32_t> rate) {
  if (!rate || !named.rate || *rate == *named.rate) return;
  (Line() << "Warning: " << input << " is wrapped at " << std::uint64_t{*rate}
          << " Hz as asked, but its name says " << std::uint64_t{*named.rate} << " Hz ("
          << named.rule << ")")
      .warn_it();
}

std::optional<int> refuse_long_meta(std::string_view meta_path, std::uint64_t length) {
  Line line;
  line << "Can't use " << meta_path << ": " << length
       << " bytes are too many for SigMF metadata (at most " << k_max_sigmf_meta / (1024 * 1024)
       << " MiB)";
  return refuse(line, k_exit_failure);
}

std::optional<int> take_sigmf_text(Options& options, std::string_view meta_path,
                                   std::string_view text, WrapPlan& files,
                                   std::optional<std::uint32_t>& rate);

std::optional<int> take_sigmf(Options& options, const char* named, WrapPlan& files,
                              std::optional<std::uint32_t>& rate) {
  const std::string meta_path = sigmf_sibling(named, ".sigmf-meta");
  files.data_path = sigmf_sibling(named, ".sigmf-data");
  FileInfo meta;
  const auto text = read_whole(meta_path.c_str(), meta);
  files.metadata_file = meta;
  if (text && meta.length.value_or(0) > k_max_sigmf_meta)
    return refuse_long_meta(meta_path, meta.length.value_or(0));
  if (!text) {
    Line line;
    line << "Can't read " << meta_path << ": " << error_text(text.error());
    return refuse(line, k_exit_failure);
  }
  return take_sigmf_text(options, meta_path, *text, files, rate);
}

// Metadata that is no SigMF recording: where it fails (its line and
// column, or the field) and why.
int refuse_sigmf_text(std::string_view meta_path, const SigmfError& error) {
  Line line;
  line << "Can't use " << meta_path << ": ";
  if (error.line() != 0) {
    line << "line " << error.line() << ", column " << error.column();
  } else {
    line << error.field();
  }
  line << ": " << error.reason();
  return refuse(line, k_exit_failure);
}

// The fields a recording's metadata holds that a WAV file cannot, each
// said as it is left out.
void warn_of_left_out(std::string_view meta_path, std::span<const SigmfError> left_out) {
  for (const SigmfError& field : left_out) {
    Line line;
    line << "Warning: " << meta_path << ": " << field.field() << ": " << field.reason();
    if (!field.field().ends_with("core:extensions")) line << "; left out";
    line.say_it();
  }
}

// A recording's metadata, from its own file or from an archive: its layout
// and tags go into `options`.
std::optional<int> take_sigmf_text(Options& options, std::string_view meta_path,
                                   std::string_view text, WrapPlan& files,
                                   std::optional<std::uint32_t>& rate) {
  SigmfRecording recorded;
  const auto read = read_sigmf(text, recorded);
  if (!read) return refuse_sigmf_text(meta_path, read.error());
  warn_of_left_out(meta_path, recorded.warnings);
  const auto disagree = [&](std::string_view option, std::string_view given) {
    Line line;
    line << "The SigMF recording (" << recorded.datatype << ") is " << recorded.format.name
         << " in " << std::uint64_t{recorded.channels} << " channel"
         << (recorded.channels == 1 ? "" : "s") << ", but " << option << " gives " << given;
    return refuse(line, k_exit_usage);
  };
  // An I/Q format agrees with a complex recording of the same samples.
  const SampleFormat& given = options.format;
  const bool same_samples =
      given.bytes == recorded.format.bytes && given.encoding == recorded.format.encoding &&
      given.conversion == recorded.format.conversion && (!given.iq || recorded.complex);
  if (options.format_given && !same_samples) return disagree("-f", given.name);
  if (options.channels_given && options.channels != recorded.channels) {
    std::array<char, 8> digits{};
    const auto end =
        std::to_chars(digits.data(), digits.data() + digits.size(), options.channels).ptr;
    return disagree(options.speaker_mask ? "--channel-layout" : "-c",
                    std::string_view(digits.data(), end));
  }
  options.format = recorded.format;
  options.channels = recorded.channels;
  // What the command line says wins over what the recording says.
  Metadata merged = recorded.metadata;
  for (const Tag& tag : options.metadata.tags) merged.set(tag.id, tag.value);
  merged.bext = options.metadata.bext;
  if (options.metadata.start) merged.start = options.metadata.start;
  if (options.metadata.frequency) merged.frequency = options.metadata.frequency;
  merged.sigmf = text;
  files.layout.iq = recorded.complex;
  options.metadata = std::move(merged);
  if (rate && recorded.rate && *rate != *recorded.rate) {
    Line line;
    line << "The SigMF recording's rate is " << std::uint64_t{*recorded.rate} << ", but RATE gives "
         << std::uint64_t{*rate};
    return refuse(line, k_exit_usage);
  }
  if (!rate) rate = recorded.rate;
  if (!rate) {
    return refuse("The SigMF recording gives no rate (core:sample_rate): give RATE\n",
                  k_exit_usage);
  }
  return std::nullopt;
}

std::optional<int> take_archive(Options& options, const char* named, WrapPlan& files,
                                std::optional<std::uint32_t>& rate);

// A container that says its samples' layout (.npy, .sdriq), by its name or
// its first bytes; nothing where the file is not one.
const SampleContainer* container_of(const char* path, std::span<const std::byte> start) {
  if (const SampleContainer* named = container_by_name(path)) return named;
  return container_told(start);
}

// A container's layout, rate, frequency and start taken as the wrap's,
// where the command line agrees with them.
std::optional<int> take_contained_layout(Options& options, const char* named, const Contained& c,
                                         std::optional<std::uint32_t>& rate) {
  const auto disagree = [&](std::string_view option, std::string_view given) {
    Line line;
    line << named << " holds " << c.format.name << " in " << std::uint64_t{c.channels}
         << (c.format.iq ? " pair" : " channel") << (c.channels == 1 ? "" : "s") << ", but "
         << option << " gives " << given;
    return refuse(line, k_exit_usage);
  };
  if (options.format_given && !options.format_auto && options.format.name != c.format.name)
    return disagree("-f", options.format.name);
  const std::uint16_t channels = static_cast<std::uint16_t>(c.channels * (c.format.iq ? 2 : 1));
  if (options.channels_given && options.channels != channels) {
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(),
                                   options.channels / (c.format.iq ? 2 : 1))
                         .ptr;
    return disagree("-c", std::string_view(digits.data(), end));
  }
  options.format = c.format;
  options.channels = channels;
  if (rate && c.rate && *rate != *c.rate) {
    Line line;
    line << named << "'s rate is " << std::uint64_t{*c.rate} << ", but RATE gives "
         << std::uint64_t{*rate};
    return refuse(line, k_exit_usage);
  }
  if (!rate) rate = c.rate;
  if (!rate) {
    Line line;
    line << named << " gives no rate: give RATE";
    return refuse(line, k_exit_usage);
  }
  if (c.format.iq && c.frequency && !options.metadata.frequency)
    options.metadata.frequency = c.frequency;
  if (c.start && !options.metadata.start) options.metadata.start = c.start;
  if (c.after != 0) {
    (Line() << "Warning: " << named << ": the last " << c.after
            << " bytes are not counted by its header and are left out")
        .warn_it();
  }
  return std::nullopt;
}

// A file whose own header gives the layout: it takes the place of -f, -c
// and RATE (those given must agree), and its metadata is carried. Returns a
// status where the run ends here; `files.contained` stays empty where the
// file is no container.
std::optional<int> take_container(Options& options, const char* named, WrapPlan& files,
                                  std::optional<std::uint32_t>& rate) {
  // In place, by its name here; by its first bytes where the run opens it.
  if (options.in_place) {
    if (container_by_name(named) == nullptr) return std::nullopt;
    Line line;
    line << "Can't wrap " << named << " in place: its own header is in front of the samples; "
         << "wrap it into a new file";
    return refuse(line, k_exit_usage);
  }
  // Only a regular file is looked into: a pipe's bytes would be taken.
  if (const auto kind = kind_of(named); !kind || *kind != FileKind::regular) return std::nullopt;
  auto file = open_for_reading(named);
  if (!file) return std::nullopt;  // the wrap says why it cannot open it
  const auto info = describe(file->get());
  if (!info || info->kind != FileKind::regular || !info->length) return std::nullopt;
  // The first bytes tell a container; a NumPy header may be longer.
  std::vector<std::byte> start;
  const auto read_start = [&](std::size_t most) {
    start.resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, *info->length)));
    const auto got = read_at(file->get(), start, info->position);
    start.resize(got ? *got : 0);
    return got.has_value();
  };
  if (!read_start(k_file_type_probe)) return std::nullopt;
  // A SigMF archive by its content, under another name (.tar).
  if (const auto type = file_type_of(start); type && type->name == "sigmf-archive")
    return take_archive(options, named, files, rate);
  const SampleContainer* kind = container_of(named, start);
  // Not a container: the wrap reads the file as it was opened here.
  if (kind == nullptr) {
    files.opened = OpenedInput{std::move(*file), *info};
    return std::nullopt;
  }
  if (kind->probe > start.size() && !read_start(kind->probe)) return std::nullopt;
  const std::uint64_t length = *info->length - info->position;
  auto read = kind->read(start, length);
  if (!read) {
    Line line;
    line << "Can't read " << named << " as " << kind->called << ": " << read.error().text();
    return refuse(line, k_exit_failure);
  }
  if (const auto refused = take_contained_layout(options, named, *read, rate)) return refused;
  files.contained = *read;
  files.opened = OpenedInput{std::move(*file), *info};
  return std::nullopt;
}

// The words that name a recording of an archive in what is said of it.
std::string archived_name(std::string_view archive, std::string_view member) {
  std::string name(archive);
  name.append(" (").append(member).append(")");
  return name;
}

// The recording of an archive the run wraps: the one asked for (a batch
// names each), or the only one; where it holds several, their names are said.
std::expected<const ArchivedRecording*, int> choose_recording(
    const Options& options, const char* named, std::span<const ArchivedRecording> recordings) {
  if (options.archive_recording == nullptr && recordings.size() == 1) return &recordings.front();
  if (options.archive_recording != nullptr) {
    const ArchivedRecording* chosen = nullptr;
    for (const ArchivedRecording& r : recordings)
      if (r.name == options.archive_recording) chosen = &r;
    if (chosen != nullptr) return chosen;
  }
  Line line;
  line << named << " holds " << std::uint64_t{recordings.size()} << " recordings (";
  for (std::size_t i = 0; i < recordings.size(); ++i)
    line << (i == 0 ? "" : ", ") << recordings[i].name;
  line << "): -t DIR wraps each into DIR";
  return std::unexpected(refuse(line, k_exit_usage));
}

// A SigMF archive: the recording it holds (or the one -t chose of several),
// its metadata read from the archive and its samples wrapped from their place in it.
std::optional<int> take_archive(Options& options, const char* named, WrapPlan& files,
                                std::optional<std::uint32_t>& rate) {
  const auto cannot = [&](std::string_view why) {
    Line line;
    line << "Can't read " << named << " as a SigMF archive: " << why;
    return refuse(line, k_exit_failure);
  };
  auto file = open_for_reading(named);
  if (!file) return cannot(error_text(file.error()));
  const auto info = describe(file->get());
  if (!info) return cannot(error_text(info.error()));
  if (info->kind != FileKind::regular || !info->length)
    return cannot("it is not a file (an archive is read from its table of members)");
  auto recordings = archive_recordings(file->get(), *info);
  if (!recordings) return cannot(recordings.error().text());
  if (recordings->empty()) return cannot("it holds no .sigmf-meta file");
  const auto chosen = choose_recording(options, named, *recordings);
  if (!chosen) return chosen.error();
  const ArchivedRecording& recording = **chosen;
  const std::string meta_name = archived_name(named, recording.meta.name);
  if (!recording.data) {
    Line line;
    line << "Can't wrap " << meta_name << ": the archive holds no " << recording.name
         << ".sigmf-data beside it";
    return refuse(line, k_exit_failure);
  }
  if (recording.data->sparse) {
    Line line;
    line << "Can't wrap " << archived_name(named, recording.data->name)
         << ": it is stored sparse (tar --sparse), not as it is; extract it (tar -xf " << named
         << ") and give its .sigmf-meta file";
    return refuse(line, k_exit_failure);
  }
  if (recording.meta.length > k_max_sigmf_meta)
    return refuse_long_meta(meta_name, recording.meta.length);
  std::string text(static_cast<std::size_t>(recording.meta.length), '\0');
  const auto got = read_at(file->get(), std::as_writable_bytes(std::span(text)),
                           info->position + recording.meta.offset);
  if (!got || *got != text.size()) {
    Line line;
    line << "Can't read " << meta_name << ": "
         << (got ? "the archive ended within it" : error_text(got.error()));
    return refuse(line, k_exit_failure);
  }
  if (auto status = take_sigmf_text(options, meta_name, text, files, rate)) return status;
  files.contained = Contained{
      .format = options.format, .offset = recording.data->offset, .length = recording.data->length};
  return std::nullopt;
}

// The operands a wrap takes: INPUT OUTPUT RATE, or FILE RATE in place,
// RATE left out where -r gives it or the input carries its own. The
// refusal's exit status where they are not those.
std::optional<int> refuse_operand_count(const Options& options, std::size_t wanted,
                                        bool own_rate) {
  const std::span<char*> args = options.positionals;
  if (!args.empty() &&
      (args.size() == wanted || (own_rate && !options.rate && args.size() == wanted - 1)))
    return std::nullopt;
  static constexpr std::array<std::string_view, 3> k_operands = {"INPUT", "OUTPUT", "RATE"};
  static constexpr std::array<std::string_view, 2> k_in_place = {"FILE", "RATE"};
  std::span<const std::string_view> operands =
      options.in_place ? std::span<const std::string_view>(k_in_place) : k_operands;
  // A SigMF recording's RATE may be left out.
  if (options.rate || (own_rate && args.size() < wanted))
    operands = operands.first(operands.size() - 1);
  return refuse_operands(
      operands, args,
      options.rate && args.size() > wanted ? "-r gives the rate" : std::string_view{});
}

// -f auto: the layout guessed from the input, and what its name says in
// place of what the command line leaves out.
std::optional<int> take_guessed_layout(Options& options, WrapPlan& plan,
                                       std::optional<std::uint32_t>& rate) {
  auto guessed = guess_for_wrap(plan.named, options);
  if (!guessed) return guessed.error();
  options.format = guessed->format;
  plan.held = std::move(guessed->held);
  options.channels = guessed->channels;
  const NamedLayout& named = guessed->named;
  warn_of_other_rate(plan.named, named, rate);
  if (!rate) rate = named.rate;
  if (options.format.iq && named.frequency && !options.metadata.frequency)
    options.metadata.frequency = static_cast<double>(*named.frequency);
  if (options.format.iq && named.start && !options.metadata.start)
    options.metadata.start = named.start;
  return std::nullopt;
}

// The metadata as a header holds it: a SigMF recording's that it cannot
// hold left out with a word (the samples are wrapped all the same), tags
// too many for it refused, a frequency an auxi chunk cannot hold warned of.
std::optional<int> fit_metadata(Metadata& metadata) {
  if (!metadata.sigmf.empty() && metadata.size() > k_max_metadata) {
    const std::string carried = std::move(metadata.sigmf);
    metadata.sigmf.clear();
    // Where the tags alone are too many, that refusal is the one to hear.
    if (metadata.size() <= k_max_metadata) {
      (Line() << "Warning: the SigMF metadata, " << std::uint64_t{carried.size()}
              << " bytes, is more than a header holds (" << std::uint64_t{k_max_metadata}
              << "): its annotations and the fields no tag holds are left out")
          .warn_it();
    }
  }
  if (const std::size_t size = metadata.size(); size > k_max_metadata) {
    Line line;
    line << "Metadata too long: " << std::uint64_t{size} << " bytes (a header holds at most "
         << std::uint64_t{k_max_metadata} << ")";
    return refuse(line, k_exit_usage);
  }
  if (const auto& hertz = metadata.frequency; hertz && !auxi_holds(*hertz)) {
    (Line() << "Warning: the centre frequency, " << decimal_text(*hertz)
            << " Hz, is more than an auxi chunk holds (4294967295 Hz): written there as 0")
        .say_it();
  }
  return std::nullopt;
}

// What the input holds, by its kind: a SigMF recording or archive, a
// container, or raw samples, whose layout is guessed where -f auto asks.
std::optional<int> take_input(Options& options, WrapPlan& plan, SigmfFile sigmf,
                              std::optional<std::uint32_t>& rate) {
  if (sigmf == SigmfFile::archive && options.in_place) {
    Line line;
    line << "Can't wrap " << plan.named
         << " in place: a SigMF archive's headers are in front of the samples; wrap it into a "
            "new file";
    return refuse(line, k_exit_usage);
  }
  std::optional<int> status;
  if (sigmf == SigmfFile::archive) {
    status = take_archive(options, plan.named, plan, rate);
  } else if (sigmf != SigmfFile::none) {
    status = take_sigmf(options, plan.named, plan, rate);
  } else if (plan.named != k_standard_stream) {
    status = take_container(options, plan.named, plan, rate);
  }
  if (status) return status;
  if (sigmf != SigmfFile::none || plan.contained) {
    // Their layout is their own.
  } else if (options.format_auto) {
    return take_guessed_layout(options, plan, rate);
  } else if (plan.named != k_standard_stream) {
    warn_of_other_rate(plan.named, layout_from_name(plan.named), rate);
  }
  return std::nullopt;
}

}  // namespace

std::expected<WrapPlan, int> plan_wrap(Options& options) {
  const std::span<char*> args = options.positionals;
  // RATE stands last, unless -r gives it.
  const std::size_t wanted = (options.in_place ? 2U : 3U) - (options.rate ? 1U : 0U);
  const auto sigmf = args.empty() ? SigmfFile::none : sigmf_file(args[0]);
  // A SigMF recording may leave out RATE: it has its own; and so may a file
  // whose layout is guessed where its name gives the rate.
  const bool rate_in_name = options.format_auto && !args.empty() && sigmf == SigmfFile::none &&
                            layout_from_name(args[0]).rate.has_value();
  const SampleContainer* named_container = args.empty() ? nullptr : container_by_name(args[0]);
  const bool own_rate = sigmf != SigmfFile::none || rate_in_name ||
                        (named_container != nullptr && named_container->own_rate);
  if (const auto refused = refuse_operand_count(options, wanted, own_rate))
    return std::unexpected(*refused);
  WrapPlan plan;
  plan.named = args[0];
  plan.output_path = options.in_place ? plan.named : args[1];
  if (!options.in_place && writes_to_standard_output(plan.output_path))
    send_messages_to_standard_error();

  std::optional<std::uint32_t> rate = options.rate;
  if (!options.rate && args.size() == wanted) {
    const auto given = parse_rate(args.back());
    if (!given) return std::unexpected(refuse_rate(args.back()));
    rate = *given;
  }
  if (const auto refused = take_input(options, plan, sigmf, rate))
    return std::unexpected(*refused);
  // An I/Q layout, once stated, is kept: the auxi chunk says I/Q to every
  // reader (this tool's --unwrap too), with a centre frequency of 0 where
  // none is known, as SDR programs write for baseband.
  if ((options.format.iq || plan.layout.iq) && !options.metadata.frequency)
    options.metadata.frequency = 0.0;
  if (const auto refused = fit_metadata(options.metadata)) return std::unexpected(*refused);
  const SampleFormat& format = options.format;
  plan.layout = Layout{.encoding = format.encoding,
                       .sample_bytes = format.bytes,
                       .channels = options.channels,
                       .sample_rate = *rate,
                       .speaker_mask = options.speaker_mask,
                       .iq = format.iq || plan.layout.iq};
  if (auto fits = check_layout(plan.layout); !fits)
    return std::unexpected(refuse_layout(fits.error(), plan.layout));
  return plan;
}

}  // namespace wavwrap

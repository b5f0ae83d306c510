#include "modes/batch.hpp"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file_copy.hpp"
#include "format/containers.hpp"
#include "format/file_names.hpp"
#include "format/rate.hpp"
#include "format/sigmf.hpp"
#include "messages.hpp"
#include "modes/common.hpp"
#include "modes/unwrap.hpp"
#include "modes/wrap.hpp"
#include "output_file.hpp"

namespace wavwrap {
namespace {

// INPUT's file name less its last extension; a SigMF recording's name.
std::string name_of(std::string_view input) {
  const std::size_t slash = input.find_last_of(k_path_separators);
  return output_stem(slash == std::string_view::npos ? input : input.substr(slash + 1));
}

std::string joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && k_path_separators.find(path.back()) == std::string_view::npos) path += '/';
  path += name;
  return path;
}

// Which regular file a path names, where it names one that can be opened;
// nothing else is opened, which might wait (a FIFO) or change (a device).
std::optional<FileInfo> identity(const char* path) {
  if (const auto kind = kind_of(path); !kind || *kind != FileKind::regular) return std::nullopt;
  auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  auto info = describe(file->get());
  if (!info) return std::nullopt;
  return *info;
}

// A file by its device and number, whatever name reaches it.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;
FileKey key_of(const FileInfo& file) {
  return {file.device, file.file_id};
}

struct Job {
  const char* input;
  std::string output;     // for --unwrap --sigmf: the .sigmf-meta file
  std::string recording;  // of a SigMF archive that holds several: its name there
  std::string label;      // what its messages begin with
  // -f auto without -r, and a name that gives no rate: this file fails,
  // the others go on.
  bool no_rate = false;
};

int refuse_no_rate(std::string_view input, int status) {
  Line line;
  line << "No rate for " << input
       << ": give -r RATE (only a SigMF recording, an .sdriq, or with -f auto a name that "
          "says it, has its own)";
  return refuse(line, status);
}

// A SigMF archive of several recordings: a job for each, into DIR under the
// recording's own name. One that cannot be listed is one job, which says why.
void add_archive_jobs(char* input, std::string_view folder, std::vector<Job>& jobs) {
  std::optional<std::vector<ArchivedRecording>> recordings;
  if (auto file = open_for_reading(input)) {
    if (const auto info = describe(file->get()); info && info->kind == FileKind::regular) {
      if (auto listed = archive_recordings(file->get(), *info)) recordings = std::move(*listed);
    }
  }
  if (!recordings || recordings->size() < 2) {
    jobs.push_back({input, joined(folder, name_of(input) + ".wav"), {}, input});
    return;
  }
  for (const ArchivedRecording& r : *recordings) {
    std::string label(input);
    label.append(" (").append(r.name).append(")");
    jobs.push_back({input, joined(folder, std::string(recording_file_name(r.name)) + ".wav"),
                    r.name, std::move(label)});
  }
}

// The single form's trailing RATE, given to -t: a rate that names no file.
std::optional<int> refuse_trailing_rate(const Options& options) {
  if (const char* last = options.positionals.back();
      options.action != Action::unwrap && !options.rate && options.positionals.size() > 1 &&
      parse_rate(last)) {
    if (const auto named = kind_of(last); !named && names_nothing(named.error())) {
      Line line;
      line << "Can't take " << last << " as a file: with -t the rate is given as -r " << last;
      return refuse(line, k_exit_usage);
    }
  }
  return std::nullopt;
}

// Two inputs into one output, or an output over an input, would lose a file.
std::optional<int> refuse_clashes(const std::vector<Job>& jobs) {
  std::unordered_map<std::string_view, std::size_t> by_output;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto [at, added] = by_output.try_emplace(jobs[i].output, i);
    if (!added) {
      Line line;
      line << jobs[at->second].label << " and " << jobs[i].label << " would both be written to "
           << jobs[i].output;
      return refuse(line, k_exit_usage);
    }
  }
  std::map<FileKey, std::size_t> by_file;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (const auto input = identity(jobs[i].input)) by_file.try_emplace(key_of(*input), i);
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto output = identity(jobs[i].output.c_str());
    if (!output) continue;
    const auto found = by_file.find(key_of(*output));
    if (found == by_file.end()) continue;
    Line line;
    line << jobs[i].label << " would be written to " << jobs[i].output << ", which is "
         << (found->second == i ? "the input itself" : "an input too");
    return refuse(line, k_exit_usage);
  }
  return std::nullopt;
}

// The jobs, or the status where the command line is refused (said).
std::optional<int> plan_jobs(const Options& options, std::vector<Job>& jobs) {
  const char* folder = options.target_directory;
  const bool unwrapping = options.action == Action::unwrap;
  if (options.positionals.empty()) {
    static constexpr std::array<std::string_view, 1> k_operands = {"INPUT"};
    return refuse_operands(k_operands, options.positionals, "the files to write into DIR");
  }
  // A folder that is not there is made once the command line is accepted.
  const auto kind = kind_of(folder);
  if (kind ? *kind != FileKind::directory : !names_nothing(kind.error())) {
    Line line;
    line << "Can't use " << folder << ": " << (kind ? "not a folder" : error_text(kind.error()));
    return refuse(line, k_exit_usage);
  }
  const std::string_view extension = !unwrapping ? ".wav" : options.sigmf ? ".sigmf-meta" : ".raw";
  if (const auto refused = refuse_trailing_rate(options)) return refused;
  for (char* input : options.positionals) {
    if (input == k_standard_stream) {
      Line line;
      line << "Can't take - (standard input) with -t: it has no name to give its output";
      return refuse(line, k_exit_usage);
    }
    // -f auto takes a rate from the file's name, as the single form does:
    // a name that gives none fails that file alone. Without it, no raw file
    // has a rate, and the command line is refused.
    const SampleContainer* container = container_by_name(input);
    const bool no_rate = !unwrapping && !options.rate && sigmf_file(input) == SigmfFile::none &&
                         (container == nullptr || !container->own_rate) &&
                         !(options.format_auto && layout_from_name(input).rate);
    if (no_rate && !options.format_auto) return refuse_no_rate(input, k_exit_usage);
    if (!unwrapping && sigmf_file(input) == SigmfFile::archive) {
      add_archive_jobs(input, folder, jobs);
      continue;
    }
    jobs.push_back(
        {input, joined(folder, name_of(input) + std::string(extension)), {}, input, no_rate});
  }
  if (const auto refused = refuse_clashes(jobs)) return refused;
  if (!kind) {
    if (auto made = make_folders(folder); !made) {
      Line line;
      line << "Can't make " << folder << ": " << error_text(made.error());
      return refuse(line, k_exit_failure);
    }
  }
  return std::nullopt;
}

// The bytes of every input, for one report over the whole run: an
// archive's recordings counted once.
std::uint64_t bytes_of(const std::vector<Job>& jobs, bool unwrapping) {
  std::uint64_t total = 0;
  for (const Job& job : jobs) {
    if (&job != jobs.data() && !job.recording.empty() && (&job - 1)->input == job.input) continue;
    const bool recording = !unwrapping && sigmf_file(job.input) != SigmfFile::none;
    const std::string data = recording ? sigmf_sibling(job.input, ".sigmf-data") : job.input;
    if (const auto info = identity(data.c_str())) total += info->length.value_or(0);
  }
  return total;
}

// Two names that differ may still be one file where the file system does
// not tell them apart (letter case and Unicode forms on Windows and macOS,
// casefold folders) or a link joins them. An output that is there already
// is checked against those written so far, which are told apart by file
// only then: the common run into a new folder pays nothing for it.
class WrittenFiles {
 public:
  void add(const Job& job) { written_.push_back(&job); }

  // The job of this run that wrote the file `job` is to write, if any.
  const Job* earlier(const Job& job) {
    if (written_.empty()) return nullptr;
    const auto existing = identity(job.output.c_str());  // where missing: one failed lookup
    if (!existing) return nullptr;
    for (; identified_ < written_.size(); ++identified_) {
      if (const auto output = identity(written_[identified_]->output.c_str()))
        files_.try_emplace(key_of(*output), written_[identified_]);
    }
    const auto found = files_.find(key_of(*existing));
    return found == files_.end() ? nullptr : found->second;
  }

 private:
  std::vector<const Job*> written_;
  std::size_t identified_ = 0;
  std::map<FileKey, const Job*> files_;
};

// One file's run, with the options as given but for its operands; -f, -c
// and -r are for the raw files, and a SigMF recording has its own.
int run_one(const Options& options, const Job& job, bool unwrapping) {
  Options one = options;
  std::array<char*, 2> arguments = {const_cast<char*>(job.input),
                                    const_cast<char*>(job.output.c_str())};
  one.positionals = arguments;
  one.target_directory = nullptr;
  one.progress = false;  // the run's report goes on
  one.archive_recording = job.recording.empty() ? nullptr : job.recording.c_str();
  if (!unwrapping && sigmf_file(job.input) != SigmfFile::none) {
    const Options plain;
    one.format = plain.format;
    one.channels = plain.channels;
    one.format_given = one.channels_given = false;
    one.speaker_mask.reset();
    one.rate.reset();
  }
  speak_of(job.label);
  const int status = unwrapping ? unwrap(one) : convert(one);
  speak_of({});
  return status;
}

// A job refused before its run: said of its file.
void refuse_job(const Job& job, const Job* earlier) {
  speak_of(job.label);
  if (earlier == nullptr) {
    refuse_no_rate(job.input, k_exit_failure);
  } else {
    Line line;
    line << "Can't write " << job.output << ": it is the same file as " << earlier->output
         << ", written from " << earlier->label << " in this run";
    refuse(line, k_exit_failure);
  }
  speak_of({});
}

}  // namespace

int run_batch(const Options& options) {
  std::vector<Job> jobs;
  if (auto refused = plan_jobs(options, jobs)) return *refused;
  // Each file's failure goes to standard error, as the summary does.
  send_messages_to_standard_error();
  const bool unwrapping = options.action == Action::unwrap;
  // One report over the whole run: the file count, and the bytes of them all.
  if (options.progress) start_progress(0, bytes_of(jobs, unwrapping));
  std::size_t failed = 0;
  std::size_t finished = 0;
  std::uint64_t number = 0;
  WrittenFiles written;
  for (const Job& job : jobs) {
    if (Progress* shown = progress()) shown->begin_file(++number, jobs.size());
    const Job* earlier = job.no_rate ? nullptr : written.earlier(job);
    if (job.no_rate || earlier != nullptr) {
      refuse_job(job, earlier);
      ++failed;
      ++finished;
      continue;
    }
    if (run_one(options, job, unwrapping) != k_exit_success) {
      ++failed;
    } else {
      written.add(job);
    }
    ++finished;
    // A signal ends the run here; one that ended a stream, once that file is done.
    OutputFile::release_signals();
    if (OutputFile::interrupted()) break;
  }
  // Every file was gone through, whatever became of each.
  finish_progress(true);
  const std::size_t done = finished - failed;
  const std::size_t left = jobs.size() - finished;
  Line summary;
  summary << std::uint64_t{done} << (done == 1 ? " file " : " files ")
          << (unwrapping ? "unwrapped" : "wrapped");
  if (failed != 0) summary << ", " << std::uint64_t{failed} << " failed";
  if (left != 0) summary << ", " << std::uint64_t{left} << " not begun: interrupted";
  summary << "\n";
  if (const auto error_stream = standard_stream(StandardStream::error))
    (void)write_text(*error_stream, summary.text_view());
  return failed == 0 && left == 0 ? k_exit_success : k_exit_failure;
}

}  // namespace wavwrap

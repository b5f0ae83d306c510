// The Python module's native half, `wavwrap._wavwrap`: the pure rooms a
// caller needs (the format table, what a file's first bytes are, a
// container's header, a SigMF recording's picture, the spectrogram, samples
// as numbers), and the command line's runs. `wavwrap/__init__.py` turns
// these into values.
//
// A run (a wrap, an unwrap, a repair, --guess, --info) is the tool's own
// program, built from this core, started as a shell starts it: the engine
// keeps one run's state (the output it owns, its messages, its answer to a
// terminating signal) for a whole process, and a process of its own gives
// each call that state alone. So threads run calls side by side, a signal the
// engine answers never touches the interpreter's handlers, and a call costs
// what the command line costs, whatever memory the interpreter holds (a
// fork would copy its page tables).
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/containers.hpp"
#include "format/file_types.hpp"
#include "format/metadata.hpp"
#include "format/sample_format.hpp"
#include "format/sample_value.hpp"
#include "format/sigmf_picture.hpp"
#include "format/spectrogram.hpp"

namespace py = pybind11;

namespace {

// A file with no name that takes what the child writes to a standard stream.
int capture_file(const char* name) {
#ifdef __linux__
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
#else
  (void)name;
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                     "/.wavwrap-capture-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd >= 0) {
    ::unlink(path.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
#endif
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "a capture file");
  return fd;
}

std::string read_all(int fd) {
  std::string text;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0) return text;
  text.resize(static_cast<std::size_t>(size));
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t got = ::pread(fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += static_cast<std::size_t>(got);
  }
  text.resize(at);
  return text;
}

// Runs the command line `engine` (the tool's own program, built from this
// core) with `arguments`, as a shell would start it; returns (exit status,
// standard output, standard error). A signal that ends it is reported as the
// shell does, 128 + its number. Python's own signals (Ctrl-C) stop it (it
// then removes what it had begun) and raise in the caller.
py::tuple run(const std::string& engine, const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.emplace_back("wavwrap");
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int out = capture_file("wavwrap-output");
  const int err = capture_file("wavwrap-error");
  const auto close_captures = [&] {
    ::close(out);
    ::close(err);
  };
  // Standard input empty, output and error into the captures; SIGPIPE as a
  // shell leaves it (the interpreter ignores it), no signal blocked.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, err, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  int status = 0;
  {
    py::gil_scoped_release unlocked;
    const int spawned =
        ::posix_spawn(&child, engine.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      close_captures();
      py::gil_scoped_acquire locked;
      throw std::system_error(spawned, std::generic_category(), "can't run " + engine);
    }
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) break;
      py::gil_scoped_acquire locked;
      if (PyErr_CheckSignals() != 0) {
        ::kill(child, SIGTERM);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        close_captures();
        throw py::error_already_set();
      }
    }
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string said = read_all(out);
  std::string named = read_all(err);
  close_captures();
  return py::make_tuple(code, py::bytes(said), py::bytes(named));
}

const wavwrap::SampleFormat& format_named(std::string_view name) {
  static thread_local wavwrap::SampleFormat found;
  const auto format = wavwrap::find_sample_format(name);
  if (!format) throw py::value_error("no such format: " + std::string(name));
  found = *format;
  return found;
}

// What the format table says of one format.
py::dict format_row(std::string_view name) {
  const wavwrap::SampleFormat& format = format_named(name);
  py::dict row;
  row["name"] = std::string(format.name);
  row["bytes"] = format.bytes;
  row["iq"] = format.iq;
  row["description"] = std::string(format.description);
  row["wav_form"] = std::string(format.wav_form);
  return row;
}

// The same samples as I/Q pairs, or an I/Q format's samples one by one;
// None where the table has no such row.
py::object iq_twin(std::string_view name) {
  const auto twin = wavwrap::iq_twin(format_named(name));
  if (!twin) return py::none();
  return py::str(std::string(twin->name));
}

// What a file's first bytes say it is (see file_types.hpp); None where they
// could be raw samples.
py::object file_type(py::bytes start) {
  const std::string_view bytes = start;
  const auto type = wavwrap::file_type_of(
      {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
  if (!type) return py::none();
  py::dict row;
  row["name"] = std::string(type->name);
  row["described"] = std::string(type->described);
  row["advice"] = std::string(type->advice);
  row["wav"] = type->wav_family;
  row["decoded"] = type->decoded;
  row["container"] = type->container != nullptr;
  return row;
}

// A container's header read by its row of the table (.npy, .sdriq): `start`
// its first bytes (the row's probe, or the whole file), `length` the file's.
// {"picture", "start"} or, where the header cannot be used, {"called" (what
// it was read as), "refusal" (why)}; None where no row knows the bytes.
py::object read_container(py::bytes start, std::uint64_t length) {
  const std::string_view text = start;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(text.data()),
                                         text.size());
  const wavwrap::SampleContainer* row = wavwrap::container_told(bytes);
  if (row == nullptr || row->read == nullptr) return py::none();
  py::dict out;
  const auto read = row->read(bytes.first(std::min(bytes.size(), row->probe)), length);
  if (!read) {
    out["called"] = std::string(row->called);
    out["refusal"] = std::string(read.error().text());
    return out;
  }
  py::dict picture;
  picture["offset"] = read->offset;
  picture["length"] = read->length;
  picture["format"] = std::string(read->format.name);
  picture["channels"] = read->channels * (read->format.iq ? 2U : 1U);
  picture["iq"] = read->format.iq;
  picture["rate"] = read->rate ? py::object(py::int_(*read->rate)) : py::none();
  picture["frequency"] = read->frequency ? py::object(py::float_(*read->frequency)) : py::none();
  out["name"] = std::string(row->name);
  out["picture"] = picture;
  out["start"] = read->start ? py::object(py::str(wavwrap::moment_text(*read->start))) : py::none();
  return out;
}

// The formats, in the order --help lists them.
std::vector<std::string> format_names() {
  std::vector<std::string> names;
  for (const wavwrap::SampleFormat& format : wavwrap::sample_formats())
    names.emplace_back(format.name);
  return names;
}

// NumPy's type for one column, as an .npy header writes it; None where
// NumPy has none (24-bit integers, G.711, ...).
py::object numpy_descr(std::string_view name, bool iq) {
  std::string descr;
  if (!wavwrap::numpy_descr(format_named(name), iq, descr)) return py::none();
  return py::str(descr);
}

// Whole stored samples of a format as numbers, on the scale of the form WAV
// stores them in: integers as they are (8-bit centred on 0), G.711 on the
// 16-bit scale, floats as they are. Integers come as int32, floats as
// float64.
py::array decode(py::buffer bytes, std::string_view name) {
  const wavwrap::SampleFormat& format = format_named(name);
  const py::buffer_info in = bytes.request();
  const auto* start = static_cast<const std::byte*>(in.ptr);
  const auto length = static_cast<std::size_t>(in.size * in.itemsize);
  const std::size_t count = length / format.bytes;
  const wavwrap::SampleValue value(format);
  if (format.encoding == wavwrap::Encoding::ieee_float) {
    py::array_t<double> out(static_cast<py::ssize_t>(count));
    double* to = out.mutable_data();
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < count; ++i) to[i] = value(start + i * format.bytes);
    return out;
  }
  py::array_t<std::int32_t> out(static_cast<py::ssize_t>(count));
  std::int32_t* to = out.mutable_data();
  py::gil_scoped_release unlocked;
  for (std::size_t i = 0; i < count; ++i)
    to[i] = static_cast<std::int32_t>(value(start + i * format.bytes));
  return out;
}

// The spectrogram of stored samples (see spectrogram.hpp): rows of power in
// decibels, spectrum_bins(iq, fft) a row.
py::array_t<float> spectrogram(py::buffer bytes, std::string_view name, std::uint32_t channels,
                               bool iq, std::uint32_t fft, std::uint32_t hop,
                               std::uint32_t average) {
  if (channels == 0 || channels > 0xFFFF) throw py::value_error("channels: 1 to 65535");
  const wavwrap::SpectrogramLayout layout{format_named(name), static_cast<std::uint16_t>(channels),
                                          iq};
  const wavwrap::SpectrogramSettings settings{.fft = fft, .hop = hop, .average = average};
  const py::buffer_info in = bytes.request();
  const std::span<const std::byte> samples(static_cast<const std::byte*>(in.ptr),
                                           static_cast<std::size_t>(in.size * in.itemsize));
  const std::size_t frame = std::size_t{layout.format.bytes} * channels;
  const std::size_t rows = wavwrap::spectrogram_rows(samples.size() / frame, settings);
  const std::uint32_t bins = wavwrap::spectrum_bins(iq, fft);
  py::array_t<float> power({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(bins)});
  std::span<float> into(power.mutable_data(), rows * bins);
  std::expected<std::size_t, wavwrap::SpectrogramProblem> made;
  {
    py::gil_scoped_release unlocked;
    made = wavwrap::spectrogram(samples, layout, settings, into);
  }
  if (!made) {
    switch (made.error()) {
      case wavwrap::SpectrogramProblem::bad_fft:
        throw py::value_error("fft: a power of two from 16 to 65536");
      case wavwrap::SpectrogramProblem::bad_hop:
        throw py::value_error("hop and average: 1 or more");
      case wavwrap::SpectrogramProblem::bad_channels:
        throw py::value_error("I/Q needs two channels or more");
    }
  }
  return power;
}

// The axes of a spectrogram's rows: bin `b`'s frequency is (first + b *
// step) times the rate, and row r starts r * advance frames in.
py::dict axes(bool iq, std::uint32_t fft, std::uint32_t hop, std::uint32_t average) {
  py::dict out;
  out["first"] = wavwrap::bin_share(iq, fft, 0);
  out["step"] = wavwrap::bin_share(iq, fft, 1) - wavwrap::bin_share(iq, fft, 0);
  out["bins"] = wavwrap::spectrum_bins(iq, fft);
  out["advance"] = wavwrap::row_advance({.fft = fft, .hop = hop, .average = average});
  out["floor"] = wavwrap::k_silence_db;
  return out;
}

}  // namespace

PYBIND11_MODULE(_wavwrap, m) {
  m.doc() = "wavwrap's native half: the command line's engine and its pure rooms";
  m.def("run", &run, py::arg("engine"), py::arg("arguments"),
        "Runs the command line `engine` with `arguments`; returns (status, standard output, "
        "standard error).");
  m.def("format_row", &format_row, py::arg("name"));
  m.def("format_names", &format_names);
  m.def("iq_twin", &iq_twin, py::arg("format"));
  m.def("file_type", &file_type, py::arg("start"));
  m.def("read_container", &read_container, py::arg("start"), py::arg("length"));
  m.attr("file_type_probe") = wavwrap::k_file_type_probe;
  m.def("numpy_descr", &numpy_descr, py::arg("format"), py::arg("iq"));
  m.def("decode", &decode, py::arg("data"), py::arg("format"));
  m.def("sigmf_picture", [](std::string_view text) { return wavwrap::sigmf_picture_json(text); },
        py::arg("metadata"));
  m.def("spectrogram", &spectrogram, py::arg("data"), py::arg("format"), py::arg("channels"),
        py::arg("iq"), py::arg("fft"), py::arg("hop"), py::arg("average"));
  m.def("axes", &axes, py::arg("iq"), py::arg("fft"), py::arg("hop"), py::arg("average"));
  m.attr("version") = WAVWRAP_VERSION;
}

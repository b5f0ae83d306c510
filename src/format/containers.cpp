#include "format/containers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <limits>

namespace wavwrap {
namespace {

std::uint64_t le(std::span<const std::byte> b, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes; i-- > 0;) v = v << 8 | std::to_integer<std::uint64_t>(b[at + i]);
  return v;
}

void put_le(std::vector<std::byte>& out, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(std::byte((v >> (8 * i)) & 0xFF));
}

std::string number(std::uint64_t v) {
  return std::to_string(v);
}

// Texts end to end, appended: g++ 12 warns of an overlap that is not there
// in "..." + std::string once it is inlined.
std::string words(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

std::unexpected<ContainerRefusal> refused(const std::string& text) {
  return std::unexpected(ContainerRefusal(text));
}

std::unexpected<ContainerRefusal> refused(const ContainerRefusal& why) {
  return std::unexpected(why);
}

// NumPy's type codes and the formats they store: "<i2" is s16le. One byte
// has no order ("|u1"). Complex integers are records of two such fields.
struct DtypeRow {
  std::string_view code;  // without its order
  std::string_view little, big;
};
constexpr std::array<DtypeRow, 10> k_dtypes = {{{"u1", "u8", "u8"},
                                                {"i1", "s8", "s8"},
                                                {"i2", "s16le", "s16be"},
                                                {"u2", "u16le", "u16be"},
                                                {"i4", "s32le", "s32be"},
                                                {"u4", "u32le", "u32be"},
                                                {"f4", "f32le", "f32be"},
                                                {"f8", "f64le", "f64be"},
                                                {"c8", "cf32le", "cf32be"},
                                                {"c16", "cf64le", "cf64be"}}};

// Why NumPy's other types hold no samples WAV holds.
std::string refuse_dtype(std::string_view code) {
  const std::string_view kind = code.substr(code.find_first_not_of("<>|="), 1);
  const std::string why = words({"its data type, ", code, ", "});
  if (kind == "O") return words({why, "holds Python objects, not samples: save a numeric array"});
  if (kind == "b")
    return words({why, "is booleans, not samples: save them as .astype(numpy.uint8)"});
  if (kind == "U" || kind == "S" || kind == "a") return words({why, "is text, not samples"});
  if (code.ends_with("f2"))
    return words({why, "is 16-bit floats, which WAV can't hold: save .astype(numpy.float32)"});
  if (code.ends_with("8") && (kind == "i" || kind == "u"))
    return words({why, "is 64-bit integers, which WAV can't hold: save .astype(numpy.int32)"});
  return why +
         "is not one WAV holds (integers of 8, 16 or 32 bits, float32, float64, complex64, "
         "complex128)";
}

std::optional<std::string_view> format_of_dtype(std::string_view code) {
  if (code.empty()) return std::nullopt;
  char order = code.front();
  std::string_view rest = code.substr(1);
  if (order != '<' && order != '>' && order != '|' && order != '=') {
    order = '=';
    rest = code;
  }
  for (const DtypeRow& row : k_dtypes) {
    if (row.code != rest) continue;
    const bool one_byte = rest.ends_with('1');
    if (order == '|' && !one_byte) return std::nullopt;  // no order for a wider type
    // "=" is the writer's own order, which numpy.save never leaves: little-endian, as nearly every
    // machine.
    return order == '>' && !one_byte ? row.big : row.little;
  }
  return std::nullopt;
}

// A header's dictionary, as numpy.save writes it: {'descr': ..., 'fortran_order':
// ..., 'shape': (...), } in Python's literal syntax; a small reader of just that.
class Literal {
 public:
  explicit Literal(std::string_view text) : text_(text) {}

  void space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n'))
      ++at_;
  }
  bool take(char c) {
    space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    space();
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  std::optional<std::string_view> string() {
    space();
    if (at_ >= text_.size() || (text_[at_] != '\'' && text_[at_] != '"')) return std::nullopt;
    const char quote = text_[at_++];
    const std::size_t end = text_.find(quote, at_);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view s = text_.substr(at_, end - at_);
    if (s.find('\\') != std::string_view::npos) return std::nullopt;
    at_ = end + 1;
    return s;
  }
  std::optional<std::uint64_t> whole() {
    space();
    std::uint64_t v = 0;
    const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), v);
    if (error != std::errc{} || end == text_.data() + at_) return std::nullopt;
    at_ = static_cast<std::size_t>(end - text_.data());
    if (at_ < text_.size() && text_[at_] == 'L') ++at_;  // Python 2's long
    return v;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// What the dictionary says, its texts within the header's: a plain value.
struct NpyDict {
  std::string_view descr;  // a type code, or two fields' common code for a record
  bool record = false;     // [('re', '<i2'), ('im', '<i2')]
  std::optional<bool> fortran;
  bool has_shape = false;
  std::array<std::uint64_t, 8> shape{};
  std::size_t dimensions = 0;
};

std::unexpected<ContainerRefusal> not_numpy_dict(std::string_view what) {
  return refused(words({"its header is not the dictionary NumPy writes (", what, ")"}));
}

// descr: a type code, or a record of two fields of the same type, I then Q.
std::expected<void, ContainerRefusal> parse_descr(Literal& in, NpyDict& dict) {
  if (const auto code = in.string()) {
    dict.descr = *code;
    return {};
  }
  if (!in.take('[')) return not_numpy_dict("descr");
  std::array<std::string_view, 3> codes{};
  std::size_t fields = 0;
  while (!in.take(']')) {
    if (!in.take('(') || !in.string() || !in.take(',')) return not_numpy_dict("a field of descr");
    const auto field = in.string();
    if (!field || !in.take(')')) return not_numpy_dict("a field of descr");
    codes[fields++] = *field;
    if (fields == codes.size()) break;
    in.take(',');
  }
  if (fields != 2 || codes[0] != codes[1])
    return refused(std::string(
        "its data type is a record that is not two fields of one type (re and im, I and Q)"));
  dict.descr = codes[0];
  dict.record = true;
  return {};
}

// shape: a tuple of whole numbers, (n,) for one.
std::expected<void, ContainerRefusal> parse_shape(Literal& in, NpyDict& dict) {
  if (!in.take('(')) return not_numpy_dict("shape");
  dict.dimensions = 0;
  while (!in.take(')')) {
    const auto n = in.whole();
    if (!n || dict.dimensions == dict.shape.size()) return not_numpy_dict("shape");
    dict.shape[dict.dimensions++] = *n;
    if (!in.take(',')) {
      if (!in.take(')')) return not_numpy_dict("shape");
      break;
    }
  }
  dict.has_shape = true;
  return {};
}

std::expected<NpyDict, ContainerRefusal> parse_dict(std::string_view text) {
  Literal in(text);
  NpyDict dict;
  if (!in.take('{')) return not_numpy_dict("no {");
  bool descr_seen = false;
  while (!in.take('}')) {
    const auto key = in.string();
    if (!key || !in.take(':')) return not_numpy_dict("a key");
    if (*key == "descr") {
      descr_seen = true;
      if (auto read = parse_descr(in, dict); !read) return std::unexpected(read.error());
    } else if (*key == "fortran_order") {
      if (in.word("True")) {
        dict.fortran = true;
      } else if (in.word("False")) {
        dict.fortran = false;
      } else {
        return not_numpy_dict("fortran_order");
      }
    } else if (*key == "shape") {
      if (auto read = parse_shape(in, dict); !read) return std::unexpected(read.error());
    } else {
      return not_numpy_dict("a key other than descr, fortran_order and shape");
    }
    if (!in.take(',')) {
      if (!in.take('}')) return not_numpy_dict("no }");
      break;
    }
  }
  if (!descr_seen || !dict.fortran || !dict.has_shape)
    return not_numpy_dict("descr, fortran_order or shape missing");
  return dict;
}

constexpr std::string_view k_npy_magic = "\x93NUMPY";

}  // namespace

const SampleContainer* container_by_name(std::string_view path) {
  const auto ends = [&](std::string_view suffix) {
    return path.size() >= suffix.size() &&
           std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(), [](char a, char b) {
             return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
  };
  for (const SampleContainer& c : sample_containers()) {
    if (ends(c.suffix)) return &c;
  }
  return nullptr;
}

const SampleContainer* container_told(std::span<const std::byte> start) {
  for (const SampleContainer& c : sample_containers()) {
    if (c.told(start)) return &c;
  }
  return nullptr;
}

namespace {

// A NumPy file's header text, after the magic, the version and the text's
// length, wholly within `start`; the samples follow it.
struct NpyHeader {
  std::string_view text;
  std::uint64_t samples_at = 0;
};

std::expected<NpyHeader, ContainerRefusal> npy_header(std::span<const std::byte> start,
                                                      std::uint64_t length) {
  if (start.size() < 10 ||
      !std::equal(k_npy_magic.begin(), k_npy_magic.end(), start.begin(), [](char c, std::byte b) {
        return static_cast<unsigned char>(c) == std::to_integer<unsigned>(b);
      }))
    return refused(std::string("it does not begin as a NumPy file does (\\x93NUMPY)"));
  const unsigned major = std::to_integer<unsigned>(start[6]);
  if (major < 1 || major > 3)
    return refused(
        words({"its format version, ", number(major), ", is not one NumPy writes (1 to 3)"}));
  const std::size_t size_bytes = major == 1 ? 2 : 4;
  if (start.size() < 8 + size_bytes) return refused(std::string("its header is cut short"));
  const std::uint64_t header = le(start, 8, size_bytes);
  const std::uint64_t offset = 8 + size_bytes + header;
  if (offset > length) return refused(std::string("its header runs past the end of the file"));
  if (offset > start.size()) {
    return refused(
        words({"its header says it is ", number(header), " bytes long, more than a header takes"}));
  }
  return NpyHeader{{reinterpret_cast<const char*>(start.data()) + 8 + size_bytes,
                    static_cast<std::size_t>(header)},
                   offset};
}

// The format of a dictionary's descr: a record of two fields of one real
// type is I/Q pairs of it (complex floats are NumPy's own).
std::expected<SampleFormat, ContainerRefusal> npy_format(const NpyDict& dict) {
  std::optional<SampleFormat> format;
  if (const auto name = format_of_dtype(dict.descr)) {
    format = find_sample_format(*name);
    if (format && dict.record) format = format->iq ? std::nullopt : iq_twin(*format);
  }
  if (!format) return refused(refuse_dtype(dict.descr));
  return *format;
}

// The table's readers: `start` is the file's first bytes (the row's probe of
// them, or the whole file), `length` the file's.
std::expected<Contained, ContainerRefusal> read_npy(std::span<const std::byte> start,
                                                    std::uint64_t length) {
  const auto header = npy_header(start, length);
  if (!header) return std::unexpected(header.error());
  const std::uint64_t offset = header->samples_at;
  auto dict = parse_dict(header->text);
  if (!dict) return refused(dict.error());
  const auto format = npy_format(*dict);
  if (!format) return std::unexpected(format.error());
  const std::span<const std::uint64_t> shape(dict->shape.data(), dict->dimensions);
  if (shape.empty()) return refused(std::string("it holds a single value (shape ()), not samples"));
  if (shape.size() > 2) {
    return refused(
        words({"it has ", number(shape.size()),
               " dimensions; WAV holds (frames,) or (frames, channels): reshape it to those"}));
  }
  const std::uint64_t channels = shape.size() == 2 ? shape[1] : 1;
  if (*dict->fortran && channels > 1 && shape[0] > 1) {
    return refused(std::string(
        "it is in Fortran order (each channel's samples together), not frame by frame: save "
        "numpy.ascontiguousarray of it"));
  }
  const std::uint64_t most = format->iq ? 32767 : 65535;
  if (channels == 0 || channels > most) {
    return refused(words({"its ", number(channels), " channels are ",
                          channels == 0 ? "none" : "more than a WAV file holds",
                          " (shape (frames, channels))"}));
  }
  const std::uint64_t pair = format->iq ? 2 : 1;
  const std::uint64_t frame = std::uint64_t{format->bytes} * pair * channels;
  const std::uint64_t room = length - offset;
  if (shape[0] > room / frame) {
    return refused(words({"its header says ", number(shape[0]), " frames of ", number(frame),
                          " bytes, but the file holds ", number(room), " bytes after its header"}));
  }
  Contained c{.format = *format,
              .channels = static_cast<std::uint16_t>(channels),
              .offset = offset,
              .length = shape[0] * frame};
  c.after = room - c.length;
  return c;
}

std::expected<Contained, ContainerRefusal> read_sdriq(std::span<const std::byte> start,
                                                      std::uint64_t length) {
  if (start.size() < 32 || length < 32)
    return refused(std::string("it is shorter than an .sdriq header (32 bytes)"));
  const std::uint32_t stored = static_cast<std::uint32_t>(le(start, 28, 4));
  const std::uint32_t computed = crc32(start.first(28));
  if (stored != computed) {
    std::array<char, 9> a{}, b{};
    std::to_chars(a.data(), a.data() + 8, stored, 16);
    std::to_chars(b.data(), b.data() + 8, computed, 16);
    return refused(words({"its header's CRC-32 (", a.data(), ") is not that of its fields (",
                          b.data(), "): not an .sdriq file, or a damaged one"}));
  }
  const auto rate = static_cast<std::uint32_t>(le(start, 0, 4));
  const std::uint64_t frequency = le(start, 4, 8);
  const std::uint64_t stamp = le(start, 12, 8);
  const auto size = static_cast<std::uint32_t>(le(start, 20, 4));
  if (size != 16 && size != 24) {
    return refused(words({"its sample size, ", number(size),
                          ", is not one SDRangel writes (16, or 24 in 32 bits)"}));
  }
  if (rate == 0 || rate > 2147483647U)
    return refused(
        words({"its rate, ", number(rate), " Hz, is not one WAV holds (1 to 2147483647)"}));
  const SampleFormat format = *find_sample_format(size == 16 ? "cs16le" : "cs32le");
  const std::uint64_t frame = std::uint64_t{format.bytes} * 2;
  Contained c{
      .format = format, .channels = 1, .offset = 32, .length = (length - 32) / frame * frame};
  c.after = length - 32 - c.length;
  c.rate = rate;
  if (frequency != 0) c.frequency = static_cast<double>(frequency);
  // Milliseconds since 1970, as SDRangel writes it; its first versions wrote seconds.
  if (stamp != 0 && stamp < (std::uint64_t{1} << 62)) {
    const bool seconds = stamp < 100'000'000'000ULL;
    c.start = seconds ? Moment{static_cast<std::int64_t>(stamp), 0}
                      : Moment{static_cast<std::int64_t>(stamp / 1000),
                               static_cast<std::uint32_t>(stamp % 1000 * 1'000'000)};
  }
  return c;
}

}  // namespace

std::expected<void, ContainerRefusal> numpy_descr(const SampleFormat& format, bool iq,
                                                  std::string& descr) {
  // The type code of one value, and where I/Q pairs are not NumPy's complex, a record of two.
  std::string_view real = format.iq ? format.real : format.name;
  // 24 bits in 32 are int32 to NumPy, their values as they are.
  if (real == "s24_32le") real = "s32le";
  if (real == "s24_32be") real = "s32be";
  std::string code;
  for (const DtypeRow& row : k_dtypes) {
    const char order = row.code.ends_with('1') ? '|' : row.little == real ? '<' : '>';
    if (row.little == real || row.big == real) code = std::string(1, order).append(row.code);
  }
  if (code.empty()) {
    return refused(words(
        {"NumPy has no type for ", format.name, " samples",
         format.bytes == 3 ? " (NumPy has no 24-bit integers): unwrap them to a raw file" : ""}));
  }
  descr.clear();
  if (iq || format.iq) {
    if (code.ends_with("f4") || code.ends_with("f8")) {
      descr.append("'").append(1, code[0]).append(code.ends_with("f4") ? "c8'" : "c16'");
    } else {
      descr.append("[('re', '").append(code).append("'), ('im', '").append(code).append("')]");
    }
  } else {
    descr.append("'").append(code).append("'");
  }
  return {};
}

namespace {

// An .npy header for `frames` frames of samples stored as `format` in
// `channels` WAV channels (pairs where `iq`): shape (frames, channels), or
// (frames,) for one, the complex formats as NumPy's complex64 and
// complex128, complex integers as a record of two fields, re and im.
std::expected<void, ContainerRefusal> npy_header(const SampleFormat& format, std::uint16_t channels,
                                                 bool iq, std::uint64_t frames,
                                                 std::vector<std::byte>& out) {
  std::string descr;
  if (auto typed = numpy_descr(format, iq, descr); !typed) return std::unexpected(typed.error());
  const std::uint64_t columns = iq || format.iq ? channels / 2U : std::uint64_t{channels};
  std::string text = "{'descr': ";
  // One column is a plain vector, as numpy.fromfile gives it.
  text.append(descr).append(", 'fortran_order': False, 'shape': (").append(number(frames));
  text.append(columns == 1 ? "," : ", ").append(columns == 1 ? "" : number(columns)).append("), }");
  // Spaces and a newline to a multiple of 64 bytes with the 10 before it, as numpy.save pads.
  const std::size_t total = (10 + text.size() + 1 + 63) / 64 * 64;
  text.append(total - 10 - text.size() - 1, ' ');
  text += '\n';
  out.clear();
  for (char c : k_npy_magic) out.push_back(std::byte(static_cast<unsigned char>(c)));
  out.push_back(std::byte{1});
  out.push_back(std::byte{0});
  if (text.size() > 0xFFFF) return refused(std::string("the header is too long"));
  put_le(out, text.size(), 2);
  for (char c : text) out.push_back(std::byte(static_cast<unsigned char>(c)));
  return {};
}

// An .sdriq header: 16-bit I/Q pairs (`sample_size` 16) or 24-bit ones in
// 32 (24); the start in milliseconds since 1970.
std::vector<std::byte> sdriq_header(std::uint32_t rate, std::uint64_t frequency,
                                    std::uint64_t start_ms, std::uint32_t sample_size) {
  std::vector<std::byte> out;
  put_le(out, rate, 4);
  put_le(out, frequency, 8);
  put_le(out, start_ms, 8);
  put_le(out, sample_size, 4);
  put_le(out, 0, 4);
  put_le(out, crc32(out), 4);
  return out;
}

bool npy_told(std::span<const std::byte> start) {
  return start.size() >= k_npy_magic.size() &&
         std::equal(k_npy_magic.begin(), k_npy_magic.end(), start.begin(), [](char c, std::byte b) {
           return static_cast<unsigned char>(c) == std::to_integer<unsigned>(b);
         });
}

// No signature, but a header whose last field is the CRC-32 of the 28
// bytes before it, and a sample size of 16 or 24.
bool sdriq_told(std::span<const std::byte> start) {
  return start.size() >= 32 && read_sdriq(start.first(32), 32).has_value();
}

std::expected<std::vector<std::byte>, ContainerRefusal> write_npy(const ContainerSamples& s) {
  if (!s.stored)
    return refused(std::string("NumPy has no type for these samples; unwrap them to a raw file"));
  if (s.iq && s.channels % 2 != 0) return refused(std::string("its channels are not I/Q pairs"));
  std::vector<std::byte> header;
  if (auto made = npy_header(*s.stored, s.channels, s.iq, s.frames, header); !made)
    return refused(made.error());
  return header;
}

// SDRangel's recordings are one I/Q pair of 16 bits (or of 24 in 32, which
// it writes and this does not).
std::expected<std::vector<std::byte>, ContainerRefusal> write_sdriq(const ContainerSamples& s) {
  if (s.channels != 2 || !s.stored || s.stored->name != "s16le" || s.converted) {
    return refused(
        words({"SDRangel's .sdriq holds one I/Q pair of 16-bit little-endian samples; "
               "the file holds ",
               s.stored ? s.stored->name : "other samples", " in ", number(s.channels),
               " channels: unwrap it to a raw file"}));
  }
  const std::uint64_t start_ms =
      s.start && s.start->seconds > 0
          ? static_cast<std::uint64_t>(s.start->seconds) * 1000 + s.start->nanoseconds / 1000000
          : 0;
  const std::uint64_t frequency = s.frequency && *s.frequency > 0 && *s.frequency < 1.8e19
                                      ? static_cast<std::uint64_t>(*s.frequency)
                                      : 0;
  return sdriq_header(s.rate, frequency, start_ms, 16);
}

constexpr std::array<SampleContainer, 2> k_containers = {{
    // NumPy's .npy (numpy.lib.format, versions 1 to 3).
    {.name = "npy",
     .suffix = ".npy",
     .described = "a NumPy array (.npy)",
     .called = "a NumPy array",
     .advice = "wavwrap takes the layout from its header: wavwrap ARRAY.npy OUT.wav RATE",
     .own_rate = false,
     .probe = k_container_probe,
     .told = npy_told,
     .read = read_npy,
     .write = write_npy},
    // SDRangel's .sdriq (sdrbase/dsp/filerecord.h).
    {.name = "sdriq",
     .suffix = ".sdriq",
     .described = "an SDRangel recording (.sdriq)",
     .called = "an SDRangel recording",
     .advice = "wavwrap takes the layout, rate and frequency from its header: wavwrap "
               "RECORDING.sdriq OUT.wav",
     .own_rate = true,
     .probe = 32,
     .told = sdriq_told,
     .read = read_sdriq,
     .write = write_sdriq},
}};

}  // namespace

std::span<const SampleContainer> sample_containers() {
  return k_containers;
}

std::uint32_t crc32(std::span<const std::byte> bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::byte b : bytes) {
    crc ^= std::to_integer<std::uint32_t>(b);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

}  // namespace wavwrap

#include "format/file_types.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "format/containers.hpp"

namespace wavwrap {
namespace {

using namespace std::literals;

constexpr std::string_view k_read_here =
    "--info describes it, --unwrap takes its samples out, --repair mends its header";
constexpr std::string_view k_decoder = "a decoder such as ffmpeg or sox turns it into samples";
constexpr std::string_view k_unpack = "unpack it first";

constexpr FileType k_wav{"wav", "a WAV file", k_read_here, true};
constexpr FileType k_rf64{"rf64", "an RF64 file", k_read_here, true};
constexpr FileType k_bw64{"bw64", "a BW64 file", k_read_here, true};
constexpr FileType k_rifx{"rifx", "a big-endian WAV file (RIFX)", k_decoder, true};
constexpr FileType k_w64{"w64", "a Wave64 file", k_decoder, true};

class Bytes {
 public:
  explicit Bytes(std::span<const std::byte> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] unsigned at(std::size_t i) const {
    return i < bytes_.size() ? std::to_integer<unsigned>(bytes_[i]) : 0x100;
  }
  [[nodiscard]] bool has(std::size_t offset, std::string_view text) const {
    if (offset + text.size() > bytes_.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (at(offset + i) != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
  }
  [[nodiscard]] bool contains(std::string_view text) const {
    for (std::size_t i = 0; i + text.size() <= bytes_.size(); ++i) {
      if (has(i, text)) return true;
    }
    return false;
  }

 private:
  std::span<const std::byte> bytes_;
};

// The length of the MPEG audio frame whose header starts at `at`; 0 where
// no valid header is there.
std::size_t mpeg_frame_length(const Bytes& b, std::size_t at) {
  if (b.at(at) != 0xFF || (b.at(at + 1) & 0xE0U) != 0xE0U || at + 4 > b.size()) return 0;
  const unsigned version = (b.at(at + 1) >> 3) & 3U;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const unsigned layer = (b.at(at + 1) >> 1) & 3U;    // 1: III, 2: II, 3: I
  const unsigned rate_index = b.at(at + 2) >> 4;
  const unsigned hertz_index = (b.at(at + 2) >> 2) & 3U;
  const unsigned padding = (b.at(at + 2) >> 1) & 1U;
  if (version == 1 || layer == 0 || rate_index == 0 || rate_index == 15 || hertz_index == 3)
    return 0;
  constexpr std::array<std::array<unsigned, 15>, 5> k_kbps = {{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2, I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2, II and III
  }};
  constexpr std::array<unsigned, 3> k_hertz = {44100, 48000, 32000};
  const bool first = version == 3;
  const unsigned row = first ? 3 - layer : (layer == 3 ? 3 : 4);
  const unsigned kbps = k_kbps[row][rate_index];
  const unsigned hertz = k_hertz[hertz_index] >> (first ? 0 : version == 2 ? 1 : 2);
  if (layer == 3) return (12 * kbps * 1000 / hertz + padding) * 4;
  const unsigned factor = !first && layer == 1 ? 72 : 144;
  return factor * kbps * 1000 / hertz + padding;
}

// Three MPEG audio frames in a row, each where the one before ends: raw
// samples that start so by chance are too rare to matter.
bool mpeg_audio(const Bytes& b) {
  std::size_t at = 0;
  for (int frame = 0; frame < 3; ++frame) {
    const std::size_t length = mpeg_frame_length(b, at);
    if (length == 0) return false;
    at += length;
    if (at + 4 > b.size()) return frame > 0 && b.size() < k_file_type_probe;
  }
  return true;
}

// UTF-8 text: printable characters, tabs and line ends, no NUL and no
// stray byte; at least a few words of it.
bool text(const Bytes& b) {
  if (b.size() < 16) return false;
  std::size_t i = b.has(0, "\xEF\xBB\xBF") ? 3 : 0;
  bool spaced = false;
  while (i < b.size()) {
    const unsigned c = b.at(i);
    std::size_t follow = 0;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
      if (c == 0x7F) return false;
      spaced = spaced || c == ' ' || c == '\n';
    } else if (c >= 0xC2 && c <= 0xDF) {
      follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      follow = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      follow = 3;
    } else {
      return false;
    }
    if (i + follow >= b.size() && follow != 0) break;  // cut by the probe's end
    for (std::size_t k = 1; k <= follow; ++k) {
      if ((b.at(i + k) & 0xC0U) != 0x80U) return false;
    }
    i += 1 + follow;
  }
  return spaced;
}

std::optional<FileType> ogg(const Bytes& b) {
  // The first page's first packet says what the stream holds.
  if (b.contains("OpusHead")) return FileType{"ogg", "an Ogg Opus file", k_decoder, false, true};
  if (b.contains("\x01vorbis")) return FileType{"ogg", "an Ogg Vorbis file", k_decoder, false, true};
  if (b.contains("\x7F"
                 "FLAC"))
    return FileType{"ogg", "an Ogg FLAC file", k_decoder, false, true};
  return FileType{"ogg", "an Ogg file", k_decoder, false, true};
}

std::optional<FileType> matroska(const Bytes& b) {
  if (b.contains("webm")) return FileType{"webm", "a WebM file", k_decoder, false, true};
  return FileType{"mkv", "a Matroska file", k_decoder, false, true};
}

// A tar whose first members are part of a SigMF recording is a SigMF
// archive: a name in a header (or a pax header or GNU long name before one)
// ends .sigmf-meta or .sigmf-data. A folder before them is passed over.
constexpr FileType k_sigmf_archive{
    "sigmf-archive", "a SigMF archive (.sigmf)",
    "wavwrap takes each recording's layout from its metadata: wavwrap ARCHIVE.sigmf OUT.wav, "
    "or -t DIR for an archive of several"};

std::optional<FileType> tar(const Bytes& b) {
  constexpr std::size_t k_block = 512;
  const auto names_recording = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < b.size(); ++i) {
      if (b.has(i, ".sigmf-meta") || b.has(i, ".sigmf-data")) return true;
    }
    return false;
  };
  for (std::size_t h = 0; h + k_block <= b.size();) {
    std::size_t name_end = h;
    while (name_end < h + 100 && b.at(name_end) != 0) ++name_end;
    if (names_recording(h, name_end)) return k_sigmf_archive;
    std::uint64_t size = 0;
    for (std::size_t i = h + 124; i < h + 135 && b.at(i) >= '0' && b.at(i) <= '7'; ++i)
      size = size * 8 + (b.at(i) - '0');
    const unsigned type = b.at(h + 156);
    // Only what lies within these bytes is looked at.
    const auto stored = static_cast<std::size_t>(std::min<std::uint64_t>(size, b.size()));
    if ((type == 'x' || type == 'L') && names_recording(h + k_block, h + k_block + stored))
      return k_sigmf_archive;
    if (type != '5' && type != 'x' && type != 'g' && type != 'L') break;
    h += k_block + (stored + k_block - 1) / k_block * k_block;
  }
  return FileType{"tar", "a tar file", k_unpack};
}

std::optional<FileType> mpeg(const Bytes& b) {
  if (mpeg_audio(b)) return FileType{"mp3", "an MP3 file", k_decoder, false, true};
  return std::nullopt;
}

// One row of the table: the bytes at an offset, and where a second
// signature must follow, those too. A row with a `refine` step leaves the
// last word to it (what an Ogg stream holds, a tar's first member).
struct Magic {
  std::size_t offset;
  std::string_view bytes;
  std::size_t then_offset;
  std::string_view then_bytes;
  FileType type;
  std::optional<FileType> (*refine)(const Bytes&) = nullptr;
};

constexpr std::string_view k_synth =
    "it holds instruments or notes, not a recording: a synthesizer plays it";

// The first row that matches names the file: rows with a second signature
// before the rows that share their first (RIFF ... WAVE before RIFF).
// Where each comes from: the format's own published description, as file(1)'s
// magic files and libsndfile and sox's readers check it.
constexpr auto k_magic = std::to_array<Magic>({
    // The WAV family (Microsoft RIFF; EBU Tech 3306 RF64; ITU-R BS.2088 BW64;
    // Sony Wave64's GUIDs; RIFX as sox writes it).
    {0, "RIFF", 8, "WAVE", k_wav},
    {0, "RF64", 8, "WAVE", k_rf64},
    {0, "BW64", 8, "WAVE", k_bw64},
    {0, "RIFX", 8, "WAVE", k_rifx},
    {0, "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00"sv, 24, "wave", k_w64},
    // Other RIFF forms (Microsoft RIFF; SoundFont 2.04, as E-mu published it).
    {0, "RIFF", 8, "sfbk", {"soundfont", "a SoundFont file", k_synth}},
    {0, "RIFF", 8, "AVI ", {"avi", "an AVI file", k_decoder, false, true}},
    {0, "RIFF", 8, "RMID", {"midi", "a RIFF MIDI file", k_synth}},
    {0, "RIFF", 0, "", {"riff", "a RIFF file that is not WAV", k_decoder, false, true}},
    // IFF (EA IFF 85): AIFF and AIFF-C (Apple), 8SVX and 16SV (Amiga).
    {0, "FORM", 8, "AIFF", {"aiff", "an AIFF file", k_decoder, false, true}},
    {0, "FORM", 8, "AIFC", {"aiff", "an AIFF-C file", k_decoder, false, true}},
    {0, "FORM", 8, "8SVX", {"8svx", "an IFF 8SVX file", k_decoder, false, true}},
    {0, "FORM", 8, "16SV", {"8svx", "an IFF 16SV file", k_decoder, false, true}},
    // Headers that describe raw samples: Sun/NeXT (.au, .snd), Creative
    // Voice (.voc), NIST SPHERE (.sph, .wav from speech corpora), IRCAM/
    // Berkeley (.sf) in each of its byte orders, Apple's CAF.
    {0, ".snd", 0, "", {"au", "a Sun/NeXT audio (.au) file", k_decoder, false, true}},
    {0, "Creative Voice File\x1A", 0, "", {"voc", "a Creative Voice (.voc) file", k_decoder, false, true}},
    {0, "NIST_1A\n", 0, "", {"sphere", "a NIST SPHERE file", k_decoder, false, true}},
    {0, "\x64\xA3\x01\x00"sv, 0, "", {"ircam", "an IRCAM sound file", k_decoder, false, true}},
    {0, "\x64\xA3\x02\x00"sv, 0, "", {"ircam", "an IRCAM sound file", k_decoder, false, true}},
    {0, "\x64\xA3\x03\x00"sv, 0, "", {"ircam", "an IRCAM sound file", k_decoder, false, true}},
    {0, "\x64\xA3\x04\x00"sv, 0, "", {"ircam", "an IRCAM sound file", k_decoder, false, true}},
    {0, "\x00\x01\xA3\x64"sv, 0, "", {"ircam", "an IRCAM sound file", k_decoder, false, true}},
    {0, "\x00\x02\xA3\x64"sv, 0, "", {"ircam", "an IRCAM sound file", k_decoder, false, true}},
    {0, "\x00\x03\xA3\x64"sv, 0, "", {"ircam", "an IRCAM sound file", k_decoder, false, true}},
    {0, "\x00\x04\xA3\x64"sv, 0, "", {"ircam", "an IRCAM sound file", k_decoder, false, true}},
    {0, "caff", 0, "", {"caf", "a Core Audio (CAF) file", k_decoder, false, true}},
    // Compressed audio (each format's own published description).
    {0, "fLaC", 0, "", {"flac", "a FLAC file", k_decoder, false, true}},
    {0, "OggS", 0, "", {"ogg", "an Ogg file", k_decoder, false, true}, ogg},
    {0, "ID3", 0, "", {"mp3", "an MP3 file", k_decoder, false, true}},
    {4, "ftyp", 0, "", {"mp4", "an MP4 or M4A file", k_decoder, false, true}},
    {0, "\x1A\x45\xDF\xA3", 0, "", {"mkv", "a Matroska file", k_decoder, false, true}, matroska},
    {0, "wvpk", 0, "", {"wavpack", "a WavPack file", k_decoder, false, true}},
    {0, "MAC ", 0, "", {"ape", "a Monkey's Audio file", k_decoder, false, true}},
    {0, "TTA1", 0, "", {"tta", "a True Audio file", k_decoder, false, true}},
    {0, "#!AMR", 0, "", {"amr", "an AMR file", k_decoder, false, true}},
    {0,
     "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv,
     0,
     "",
     {"asf", "a Windows Media (ASF) file", k_decoder, false, true}},
    {0, "MThd", 0, "", {"midi", "a MIDI file", k_synth}},
    // Archives and compressed files (each tool's format).
    {0, "\x1F\x8B", 0, "", {"gzip", "a gzip file", k_unpack}},
    {0,
     "\xFD"
     "7zXZ\x00"sv,
     0,
     "",
     {"xz", "an xz file", k_unpack}},
    {0, "\x28\xB5\x2F\xFD", 0, "", {"zstd", "a zstd file", k_unpack}},
    {0, "BZh", 4, "\x31\x41\x59\x26\x53\x59", {"bzip2", "a bzip2 file", k_unpack}},
    {0, "PK\x03\x04", 0, "", {"zip", "a zip file", k_unpack}},
    {0, "PK\x05\x06", 0, "", {"zip", "a zip file", k_unpack}},
    {0, "7z\xBC\xAF\x27\x1C", 0, "", {"7z", "a 7z file", k_unpack}},
    {257, "ustar", 0, "", {"tar", "a tar file", k_unpack}, tar},
});

}  // namespace

std::optional<FileType> file_type_of(std::span<const std::byte> start) {
  const Bytes b(start.first(std::min(start.size(), k_file_type_probe)));
  // Samples behind a header of their own (.npy, .sdriq): their rows.
  if (const SampleContainer* c = container_told(start.first(std::min(start.size(), k_file_type_probe))))
    return FileType{c->name, c->described, c->advice, false, false, c};
  for (const Magic& row : k_magic) {
    if (!b.has(row.offset, row.bytes)) continue;
    if (!row.then_bytes.empty() && !b.has(row.then_offset, row.then_bytes)) continue;
    return row.refine != nullptr ? row.refine(b) : row.type;
  }
  // Told by what follows, not by a signature: MPEG audio frames in a row,
  // and text.
  if (auto type = mpeg(b)) return type;
  if (text(b)) {
    if (b.contains("\"core:"))
      return FileType{"sigmf", "SigMF metadata",
                      "name it NAME.sigmf-meta beside NAME.sigmf-data and wrap that"};
    return FileType{"text", "text", "it holds no samples"};
  }
  return std::nullopt;
}

bool says_its_layout(std::span<const std::byte> start) {
  const auto type = file_type_of(start);
  return type && (type->container != nullptr || type->name == "sigmf-archive");
}

}  // namespace wavwrap

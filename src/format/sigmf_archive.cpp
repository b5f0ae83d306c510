#include "format/sigmf_archive.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <map>
#include <utility>

namespace wavwrap {
namespace {

constexpr std::size_t k_block = 512;
// A pax header or a GNU long name larger than this is no archive of recordings.
constexpr std::uint64_t k_most_extended = 64 * 1024;
constexpr std::string_view k_meta_suffix = ".sigmf-meta";
constexpr std::string_view k_data_suffix = ".sigmf-data";

using Block = std::array<std::byte, k_block>;

std::uint64_t rounded_up(std::uint64_t n) {
  return n + (k_block - n % k_block) % k_block;
}

std::string_view field(const Block& b, std::size_t at, std::size_t size) {
  const auto* chars = reinterpret_cast<const char*>(b.data() + at);
  std::size_t used = 0;
  while (used < size && chars[used] != '\0') ++used;
  return {chars, used};
}

// A number field: octal digits between spaces or NULs, or where its first
// byte's top bit is set, a big-endian binary number (GNU tar's for sizes
// past 8 GiB). Nothing where it is neither, or negative.
std::optional<std::uint64_t> number_field(const Block& b, std::size_t at, std::size_t size) {
  const auto first = std::to_integer<unsigned>(b[at]);
  if ((first & 0x80U) != 0) {
    if (first != 0x80U) return std::nullopt;  // negative, or past 64 bits
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < size; ++i) {
      if (v > (std::numeric_limits<std::uint64_t>::max() >> 8)) return std::nullopt;
      v = v << 8 | std::to_integer<std::uint64_t>(b[at + i]);
    }
    return v;
  }
  std::string_view text(reinterpret_cast<const char*>(b.data() + at), size);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const std::size_t end = text.find_first_of(std::string_view(" \0", 2));
  if (end != std::string_view::npos) {
    // After the digits, only their terminators.
    if (text.substr(end).find_first_not_of(std::string_view(" \0", 2)) != std::string_view::npos)
      return std::nullopt;
    text = text.substr(0, end);
  }
  if (text.empty()) return 0;
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 8);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The header's checksum: its bytes summed with the checksum field as spaces.
// Old tars summed signed bytes; either is taken.
bool checksum_holds(const Block& b) {
  const auto stored = number_field(b, 148, 8);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < k_block; ++i) {
    const bool in_field = i >= 148 && i < 156;
    const auto byte = in_field ? std::byte{' '} : b[i];
    unsigned_sum += std::to_integer<std::uint64_t>(byte);
    signed_sum += static_cast<std::int8_t>(std::to_integer<std::uint8_t>(byte));
  }
  return *stored == unsigned_sum || std::cmp_equal(*stored, signed_sum);
}

bool all_zero(const Block& b) {
  return std::all_of(b.begin(), b.end(), [](std::byte x) { return x == std::byte{0}; });
}

// What a pax extended header says of the next member.
struct PaxFields {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  bool sparse = false;
};

// Records of "LENGTH KEY=VALUE\n", LENGTH counting the whole record.
std::expected<void, ContainerRefusal> read_pax(std::string_view text, PaxFields& fields) {
  const ContainerRefusal malformed("a pax header's records are malformed");
  while (!text.empty()) {
    if (text.front() == '\0') break;  // filled out with NULs
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::unexpected(malformed);
    std::size_t length = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + space, length);
    if (ec != std::errc() || ptr != text.data() + space || length <= space + 2 ||
        length > text.size() || text[length - 1] != '\n')
      return std::unexpected(malformed);
    const std::string_view record = text.substr(space + 1, length - space - 2);
    text.remove_prefix(length);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return std::unexpected(malformed);
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      fields.path = std::string(value);
    } else if (key == "size") {
      std::uint64_t size = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
      if (error != std::errc() || end != value.data() + value.size())
        return std::unexpected(ContainerRefusal("a pax header's size is not a number"));
      fields.size = size;
    } else if (key.starts_with("GNU.sparse.")) {
      fields.sparse = true;
    }
  }
  return {};
}

std::string octal(std::uint64_t v, std::size_t digits) {
  std::string text(digits, '0');
  for (std::size_t i = digits; i-- > 0 && v != 0; v >>= 3)
    text[i] = static_cast<char>('0' + (v & 7U));
  return text;
}

// A ustar header; `size` must fit its 11 octal digits (the caller gives a
// pax size where it does not).
Block ustar_header(std::string_view path, char type, std::uint64_t size, std::int64_t modified) {
  Block b{};
  const auto put = [&](std::size_t at, std::string_view text) {
    std::transform(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                   [](char c) { return std::byte(static_cast<unsigned char>(c)); });
  };
  // A path too long for the name field is split at a slash into the prefix.
  std::string_view name = path;
  std::string_view prefix;
  if (name.size() > 100) {
    const std::size_t slash = path.rfind('/', path.size() - 2);
    if (slash != std::string_view::npos && slash <= 155 && path.size() - slash - 1 <= 100) {
      prefix = path.substr(0, slash);
      name = path.substr(slash + 1);
    } else {
      name = name.substr(0, 100);  // the pax path says it whole
    }
  }
  put(0, name);
  put(100, octal(type == '5' ? 0755 : 0644, 7));
  put(108, octal(0, 7));
  put(116, octal(0, 7));
  put(124, octal(size, 11));
  put(136, octal(static_cast<std::uint64_t>(std::max<std::int64_t>(modified, 0)), 11));
  put(148, "        ");
  b[156] = std::byte(static_cast<unsigned char>(type));
  put(257, std::string_view("ustar\0"
                            "00",
                            8));
  put(345, prefix);
  std::uint64_t sum = 0;
  for (const std::byte x : b) sum += std::to_integer<std::uint64_t>(x);
  put(148, octal(sum, 6));
  b[154] = std::byte{0};
  return b;
}

// One pax record, its length counting its own digits.
std::string pax_record(std::string_view key, std::string_view value) {
  const std::size_t rest = 1 + key.size() + 1 + value.size() + 1;
  std::size_t length = rest + 1;
  while (std::to_string(length).size() + rest != length) ++length;
  std::string record = std::to_string(length);
  record.append(" ").append(key).append("=").append(value).append("\n");
  return record;
}

void append(std::vector<std::byte>& out, std::span<const std::byte> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_text(std::vector<std::byte>& out, std::string_view text) {
  append(out, std::as_bytes(std::span(text)));
  out.resize(static_cast<std::size_t>(rounded_up(out.size())));
}

constexpr std::uint64_t k_ustar_most_size = 077777777777;

// Whether a path fits ustar's name field, or its prefix and name split at a slash.
bool fits_ustar(std::string_view path) {
  if (path.size() <= 100) return true;
  const std::size_t slash = path.rfind('/', path.size() - 2);
  return slash != std::string_view::npos && slash <= 155 && path.size() - slash - 1 <= 100;
}

// The pax records a member needs: its path or size where ustar's fields
// cannot hold them.
std::string pax_records(std::string_view path, std::uint64_t size) {
  std::string records;
  if (!fits_ustar(path)) records += pax_record("path", path);
  if (size > k_ustar_most_size) records += pax_record("size", std::to_string(size));
  return records;
}

// A member's header, after a pax header of `records` where there are any.
void append_member(std::vector<std::byte>& out, std::string_view path, char type,
                   std::uint64_t size, std::int64_t modified, std::string_view records) {
  if (!records.empty()) {
    const std::size_t slash = path.rfind('/', path.size() - 2);
    std::string pax_name(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
    pax_name.append("PaxHeaders/")
        .append(recording_file_name(path.substr(0, path.size() - (path.ends_with('/') ? 1 : 0))));
    append(out, ustar_header(pax_name.substr(0, 100), 'x', records.size(), modified));
    append_text(out, records);
  }
  append(out, ustar_header(path, type, size > k_ustar_most_size ? 0 : size, modified));
}

// The bytes a member's header says follow it (a pax header's size for the
// member after it), refused where the header is none or they run past the end.
std::expected<std::uint64_t, ContainerRefusal> member_size(const Block& block, std::uint64_t at,
                                                           const PaxFields& next,
                                                           std::uint64_t length) {
  if (!checksum_holds(block)) {
    std::string why = "the header at byte ";
    why.append(std::to_string(at)).append(" is not a tar header (its checksum is wrong)");
    return std::unexpected(ContainerRefusal(why));
  }
  const char type = static_cast<char>(std::to_integer<unsigned char>(block[156]));
  const auto header_size = number_field(block, 124, 12);
  if (!header_size) {
    std::string why = "the header at byte ";
    why.append(std::to_string(at)).append(" gives no size");
    return std::unexpected(ContainerRefusal(why));
  }
  const std::uint64_t size = type == 'x' || type == 'g' || type == 'L' || type == 'K'
                                 ? *header_size
                                 : next.size.value_or(*header_size);
  const std::uint64_t data = at + k_block;
  if (size > length - data) {
    std::string name(field(block, 0, 100));
    std::string why = "its member ";
    why.append(name).append(" runs past the end of the file (");
    why.append(std::to_string(size)).append(" bytes from byte ").append(std::to_string(data));
    why.append(" of ").append(std::to_string(length)).append("): the archive is cut short");
    return std::unexpected(ContainerRefusal(why));
  }
  return size;
}

// A member's name: a pax header's path, a GNU long name, or the ustar
// prefix and name.
std::string member_name(const Block& block, const PaxFields& next,
                        const std::optional<std::string>& long_name) {
  if (next.path) return *next.path;
  if (long_name) return *long_name;
  std::string name;
  const std::string_view magic = field(block, 257, 6);
  const std::string_view prefix = magic == "ustar" ? field(block, 345, 155) : "";
  if (!prefix.empty()) name.append(prefix).append("/");
  name.append(field(block, 0, 100));
  return name;
}

}  // namespace

std::expected<void, ContainerRefusal> list_tar(std::uint64_t length, const ReadAt& read,
                                               std::vector<TarMember>& members) {
  members.clear();
  PaxFields next;                        // from a pax header, for the member after it
  std::optional<std::string> long_name;  // from a GNU 'L' header
  std::uint64_t at = 0;
  std::size_t walked = 0;
  Block block{};
  const auto read_block = [&](std::uint64_t offset) {
    const auto got = read(offset, block);
    return got && *got == k_block;
  };
  std::string text;
  const auto read_text = [&](std::uint64_t offset,
                             std::uint64_t size) -> std::expected<void, ContainerRefusal> {
    if (size > k_most_extended)
      return std::unexpected(ContainerRefusal("an extended header is too large to be one"));
    text.assign(static_cast<std::size_t>(size), '\0');
    const auto got = read(offset, std::as_writable_bytes(std::span(text)));
    if (!got || *got != size)
      return std::unexpected(ContainerRefusal("a header could not be read"));
    return {};
  };
  while (at + k_block <= length) {
    if (++walked > k_most_tar_members) {
      return std::unexpected(
          ContainerRefusal("more than 100000 members: too many for an archive of recordings"));
    }
    if (!read_block(at)) return std::unexpected(ContainerRefusal("a header could not be read"));
    if (all_zero(block)) break;  // the end of the archive
    const char type = static_cast<char>(std::to_integer<unsigned char>(block[156]));
    const auto size = member_size(block, at, next, length);
    if (!size) return std::unexpected(size.error());
    const std::uint64_t data = at + k_block;
    if (type == 'x' || type == 'g' || type == 'L') {
      if (auto got = read_text(data, *size); !got) return got;
      if (type == 'x') {
        if (auto read_fields = read_pax(text, next); !read_fields) return read_fields;
      } else if (type == 'L') {
        long_name = text.substr(0, text.find('\0'));
      }
    } else {
      if (type == '0' || type == '\0' || type == '7' || type == 'S') {
        members.push_back({.name = member_name(block, next, long_name),
                           .offset = data,
                           .length = *size,
                           .sparse = type == 'S' || next.sparse});
      }
      next = {};
      long_name.reset();
    }
    // GNU's sparse headers say the whole file's size; what is stored is
    // less, and past 8 GiB this archive is read no further than it can be.
    if (*size > length) break;
    at = data + rounded_up(*size);
  }
  return {};
}

std::vector<ArchivedRecording> archived_recordings(const std::vector<TarMember>& members) {
  std::map<std::string_view, const TarMember*> data_of;
  for (const TarMember& m : members) {
    if (m.name.ends_with(k_data_suffix))
      data_of[std::string_view(m.name).substr(0, m.name.size() - k_data_suffix.size())] = &m;
  }
  std::vector<ArchivedRecording> recordings;
  for (const TarMember& m : members) {
    if (!m.name.ends_with(k_meta_suffix)) continue;
    ArchivedRecording r;
    r.name = m.name.substr(0, m.name.size() - k_meta_suffix.size());
    if (r.name.starts_with("./")) r.name.erase(0, 2);
    r.meta = m;
    const auto found =
        data_of.find(std::string_view(m.name).substr(0, m.name.size() - k_meta_suffix.size()));
    if (found != data_of.end()) r.data = *found->second;
    recordings.push_back(std::move(r));
  }
  return recordings;
}

std::string_view recording_file_name(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::vector<std::byte> sigmf_archive_head(std::string_view name, std::string_view meta,
                                          std::uint64_t data_length, std::int64_t modified) {
  std::vector<std::byte> out;
  std::string folder(name);
  folder.append("/");
  std::string path = folder;
  path.append(recording_file_name(name));
  const std::string meta_path = path + std::string(k_meta_suffix);
  const std::string data_path = path + std::string(k_data_suffix);
  append_member(out, folder, '5', 0, modified, pax_records(folder, 0));
  append_member(out, meta_path, '0', meta.size(), modified, pax_records(meta_path, meta.size()));
  append_text(out, meta);
  // The data's pax header, where it has one or to move the data to the
  // alignment, ends with a comment (which readers pass over) that fills out
  // its blocks.
  std::string records = pax_records(data_path, data_length);
  std::size_t pax_blocks =
      records.empty() ? 0 : static_cast<std::size_t>(rounded_up(records.size()) / k_block);
  const auto data_at = [&] {
    return out.size() + (pax_blocks == 0 ? 0 : k_block * (1 + pax_blocks)) + k_block;
  };
  while (data_at() % k_archive_data_alignment != 0) ++pax_blocks;
  if (pax_blocks != 0) {
    std::size_t fill = pax_blocks * k_block - records.size();
    constexpr std::size_t k_least_record = 12;  // "12 comment=\n"
    if (fill != 0 && fill < k_least_record) fill += k_archive_data_alignment;
    if (fill != 0)
      records += pax_record("comment", std::string(fill - std::to_string(fill).size() - 10, ' '));
  }
  append_member(out, data_path, '0', data_length, modified, records);
  return out;
}

std::vector<std::byte> sigmf_archive_tail(std::uint64_t data_length) {
  return std::vector<std::byte>(static_cast<std::size_t>(rounded_up(data_length) - data_length) +
                                2 * k_block);
}

}  // namespace wavwrap

/*
 * Tests the writing and reading of SigMF archives, which are tar files holding a metadata and a
 * data member for each recording. Archives made by sigmf_archive_head and sigmf_archive_tail are
 * listed back with list_tar through a read callback, so gigabytes of samples need no memory, and
 * one is also given to the system's tar. Headers built by hand then cover what the writer does not
 * produce: GNU's own size and name forms, and malformed input that has to be refused with a
 * fitting message.
 */
#include "format/sigmf_archive.hpp"

#include <gtest/gtest.h>

#include "needs.hpp"
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wavwrap {
namespace {

// An archive of one recording as the tool writes it, the samples left out:
// reads give the head, zeros for the samples, then the tail.
struct WrittenArchive {
  std::vector<std::byte> head;
  // Only the count of sample bytes is kept; reader() makes up the zeros.
  std::uint64_t data_length = 0;
  std::vector<std::byte> tail;

  [[nodiscard]] std::uint64_t length() const { return head.size() + data_length + tail.size(); }
  // The callback holds this object's address, so the archive must outlive it. A read across the
  // end gives the bytes up to it, and one starting at the end gives 0, not nullopt.
  [[nodiscard]] ReadAt reader() const {
    return [this](std::uint64_t at, std::span<std::byte> into) -> std::optional<std::size_t> {
      std::size_t got = 0;
      for (; got < into.size() && at + got < length(); ++got) {
        const std::uint64_t i = at + got;
        const std::uint64_t after = head.size() + data_length;
        into[got] = i < head.size() ? head[static_cast<std::size_t>(i)]
                    : i < after     ? std::byte{0}
                                    : tail[static_cast<std::size_t>(i - after)];
      }
      return got;
    };
  }
};

// The same length goes to the head, the gap and the tail. If they differed, the size in the header
// would not match where the tail begins.
WrittenArchive written(const std::string& name, const std::string& meta, std::uint64_t length) {
  return {sigmf_archive_head(name, meta, length, 1700000000), length, sigmf_archive_tail(length)};
}

TEST(SigmfArchive, WhatIsWrittenListsBackWithTheDataAligned) {
  // The member path is 150 + 1 + 150 + 11 = 312 characters, more than ustar's name field of 100
  // and prefix of 155 can hold.
  const std::string long_name(150, 'n');
  struct Case {
    std::string name;
    std::size_t meta_length;
    std::uint64_t data_length;
  };
  // The lengths sit around tar's 512-byte blocks: nothing at all, one byte short of a block (511),
  // exactly one (512, also written as 2048 - 512 * 3) and several. 9 GiB is more than an octal
  // size field can say.
  for (const Case& c : {Case{"rec", 0, 0}, Case{"rec", 434, 4000}, Case{"rec", 3000, 1},
                        Case{"big", 600, 9ULL << 30}, Case{long_name, 511, 512},
                        Case{"exact", 2048 - 512 * 3, 7}}) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.meta_length) + " " +
                 std::to_string(c.data_length));
    const std::string meta(c.meta_length, '{');
    const WrittenArchive archive = written(c.name, meta, c.data_length);
    std::vector<TarMember> list;
    const auto listed = list_tar(archive.length(), archive.reader(), list);
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    const auto* members = &list;
    // Extended headers are used up by list_tar and not listed, so just the metadata and the data
    // remain. An ASSERT, since both are indexed below.
    ASSERT_EQ(members->size(), 2U);
    const std::string path = c.name + "/" + c.name;
    EXPECT_EQ((*members)[0].name, path + ".sigmf-meta");
    EXPECT_EQ((*members)[0].length, c.meta_length);
    EXPECT_EQ((*members)[1].name, path + ".sigmf-data");
    EXPECT_EQ((*members)[1].length, c.data_length);
    // The samples start right where the head ends, so the head already includes any padding that
    // the alignment calls for.
    EXPECT_EQ((*members)[1].offset, archive.head.size());
    EXPECT_EQ((*members)[1].offset % k_archive_data_alignment, 0U);
    // The buffer starts as NULs and the metadata is all '{', so a byte left unread would show in
    // the comparison.
    std::string read_meta(c.meta_length, '\0');
    (void)archive.reader()((*members)[0].offset, std::as_writable_bytes(std::span(read_meta)));
    EXPECT_EQ(read_meta, meta);
    // The two members share a path up to their suffix and become one recording, named by that
    // path; the file name is its last part.
    const auto recordings = archived_recordings(*members);
    ASSERT_EQ(recordings.size(), 1U);
    EXPECT_EQ(recordings[0].name, path);
    EXPECT_EQ(recording_file_name(recordings[0].name), c.name);
    ASSERT_TRUE(recordings[0].data.has_value());
  }
}

// Windows (under Wine) has no GNU tar to list with: the Linux builds do.
#ifndef _WIN32
// GNU tar, where it is here, lists a 9 GiB archive's data at its size: the
// pax header says what ustar's eleven octal digits cannot.
TEST(SigmfArchive, TarListsAnArchivePastEightGibibytes) {
  if (std::system("tar --version > /dev/null 2>&1") != 0) WAVWRAP_SKIP("no tar here");
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto folder =
      std::filesystem::temp_directory_path() / ("wavwrap-archive-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "big.sigmf";
  const WrittenArchive archive = written("big", "{}", 9ULL << 30);
  {
    // The block closes the stream, so the head is in the file before its size is changed.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.head.data()),
              static_cast<std::streamsize>(archive.head.size()));
  }
  // Growing the file fills the gap with zeros without writing them; the tail is then appended
  // after it.
  std::filesystem::resize_file(path, archive.head.size() + archive.data_length);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(archive.tail.data()),
              static_cast<std::streamsize>(archive.tail.size()));
  }
  const std::string command = "tar -tvf " + path.string() + " > " + (folder / "list").string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream listed(folder / "list");
  const std::string text((std::istreambuf_iterator<char>(listed)), {});
  // 9 * 2^30, with the spaces around it so that it matches the whole size column and not part of a
  // longer number.
  EXPECT_NE(text.find(" 9663676416 "), std::string::npos) << text;
  EXPECT_NE(text.find("big/big.sigmf-data"), std::string::npos) << text;
  // Reached after a failed EXPECT too, as those do not end the test.
  std::filesystem::remove_all(folder);
}
#endif

// A header of 512 bytes: a name, a size field, a type; its checksum right.
std::vector<std::byte> header(std::string_view name, std::string_view size_field, char type) {
  // All zero, so fields not set here are empty, the ustar magic among them; list_tar has to accept
  // such a header.
  std::vector<std::byte> b(512);
  std::copy(name.begin(), name.end(), reinterpret_cast<char*>(b.data()));
  // The size field is 12 bytes at 124. Eleven octal digits leave a NUL after them, while the
  // binary form fills all twelve.
  std::copy(size_field.begin(), size_field.end(), reinterpret_cast<char*>(b.data()) + 124);
  b[156] = std::byte(static_cast<unsigned char>(type));
  // The checksum is defined with its own eight bytes counted as spaces, so they are set before the
  // sum, and the name, size and type before that.
  std::fill_n(b.begin() + 148, 8, std::byte{' '});
  unsigned sum = 0;
  for (const std::byte x : b) sum += std::to_integer<unsigned>(x);
  // Six digits are enough, as 512 * 255 is 377000 in octal. The NUL takes the seventh byte and the
  // eighth stays a space.
  std::snprintf(reinterpret_cast<char*>(b.data()) + 148, 8, "%06o", sum);
  return b;
}

// The members of an archive in memory, or why it is refused.
struct Listing {
  // Filled by list_tar through a reference, apart from the result. The operators below let a test
  // use the pair like one std::expected of the members.
  std::vector<TarMember> members;
  std::expected<void, ContainerRefusal> result;
  [[nodiscard]] bool has_value() const { return result.has_value(); }
  [[nodiscard]] const ContainerRefusal& error() const { return result.error(); }
  const std::vector<TarMember>* operator->() const { return &members; }
  const std::vector<TarMember>& operator*() const { return members; }
};

Listing listed(const std::vector<std::byte>& bytes) {
  Listing listing;
  listing.result = list_tar(
      bytes.size(),
      [&](std::uint64_t at, std::span<std::byte> into) -> std::optional<std::size_t> {
        // Testing for the end first keeps bytes.size() - at from wrapping below zero.
        const auto got = static_cast<std::size_t>(
            at >= bytes.size() ? 0 : std::min<std::uint64_t>(into.size(), bytes.size() - at));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), got, into.begin());
        return got;
      },
      listing.members);
  return listing;
}

std::vector<std::byte> joined(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::byte> text_block(std::string_view text) {
  // Rounded up to whole blocks and filled with zeros: 10 characters take 512 bytes, and 512 take
  // no more than that.
  std::vector<std::byte> b((text.size() + 511) / 512 * 512);
  std::copy(text.begin(), text.end(), reinterpret_cast<char*>(b.data()));
  return b;
}

TEST(SigmfArchive, SizesAsGnuTarWritesThemPastEightGibibytes) {
  // A binary size: 0x80, then the number big-endian. 600 bytes, with 1024 of data there.
  std::string binary(12, '\0');
  binary[0] = static_cast<char>(0x80);
  // 2 * 256 + 0x58 (88) is 600. The data takes two blocks, 1024 bytes, and the archive ends there
  // without the usual zero blocks.
  binary[10] = 0x02;
  binary[11] = 0x58;
  const auto archive = joined({header("a.sigmf-data", binary, '0'), std::vector<std::byte>(1024)});
  const auto members = listed(archive);
  ASSERT_TRUE(members.has_value()) << members.error().text();
  ASSERT_EQ(members->size(), 1U);
  EXPECT_EQ((*members)[0].length, 600U);
  // A GNU long name, then the member it names.
  const std::string long_name = std::string(200, 'l') + ".sigmf-meta";
  // Octal 323 is 211: 200 letters and the 11 of the suffix, without the NUL. The name "short" in
  // the member's own header must give way to it.
  const auto named = listed(
      joined({header("././@LongLink", "00000000323", 'L'),
              text_block(long_name + std::string(1, '\0')), header("short", "00000000000", '0')}));
  ASSERT_TRUE(named.has_value()) << named.error().text();
  EXPECT_EQ((*named)[0].name, long_name);
}

TEST(SigmfArchive, HostileHeadersAreRefused) {
  auto wrong_sum = header("a.sigmf-meta", "00000000000", '0');
  // Changed after the checksum was written, so the sum is now off by one.
  wrong_sum[0] = std::byte{'b'};
  std::string negative(12, '\xff');
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    std::string_view words;
  };
  // A pax record starts with its own length, which counts the digits, the space and the newline:
  // "12 size=999" with its newline is 12 bytes, octal 14 in the header. That 999 replaces the size
  // 0 of the member after it, which then runs past the end. The record claiming 99 bytes sits in a
  // header of 16.
  const Case cases[] = {
      {"checksum", wrong_sum, "its checksum is wrong"},
      {"past the end", header("a.sigmf-data", "00000001000", '0'), "runs past the end"},
      {"negative size", header("a", negative, '0'), "gives no size"},
      {"letters for a size", header("a", "0000000x000", '0'), "gives no size"},
      {"pax record's length", joined({header("p", "00000000020", 'x'), text_block("99 path=x\n")}),
       "malformed"},
      {"pax size", joined({header("p", "00000000014", 'x'), text_block("12 size=1x0\n")}),
       "not a number"},
      {"pax past the end",
       joined({header("p", "00000000014", 'x'), text_block("12 size=999\n"),
               header("a.sigmf-data", "00000000000", '0')}),
       "runs past the end"},
      {"huge extended header", joined({header("p", "77777777777", 'x')}), "runs past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto members = listed(c.bytes);
    ASSERT_FALSE(members.has_value());
    EXPECT_NE(members.error().text().find(c.words), std::string_view::npos)
        << members.error().text();
  }
}

}  // namespace
}  // namespace wavwrap

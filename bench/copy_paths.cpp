// Every way of moving a file's bytes behind a header, alone: what the copy
// engine could choose from, timed by bench/paths on each file system.
//
//   copy_paths PATH HEADER INPUT OUTPUT
//
// writes HEADER bytes (0, 44, 4096: where the samples start) and then every
// byte of INPUT into a new file beside OUTPUT, put in place over OUTPUT as
// wavwrap does (an unnamed file, linked and renamed). PATH is one of:
//   copy_file_range, sendfile, splice      the kernel's copies
//   rw:SIZE                                read and write through a buffer of SIZE KiB
//   rw-fadvise:SIZE                        the same, the input read ahead (POSIX_FADV_SEQUENTIAL)
//   mmap                                   the input mapped, written from the mapping
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "copy_paths: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// As wavwrap's loop does, the first read ends the first write at a page
// boundary of the output, `at` bytes in, so that every later write fills whole pages.
void by_read_write(int in, int out, size_t buffer_kib, bool advise, size_t at) {
  if (advise) (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(buffer_kib << 10);
  size_t want = buffer.size() - at % 4096;
  for (;; want = buffer.size()) {
    const ssize_t n = ::read(in, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read");
    }
    if (n == 0) return;
    write_all(out, buffer.data(), static_cast<size_t>(n));
  }
}

void by_kernel(const std::string& path, int in, int out, off_t length) {
  off_t left = length;
  while (left > 0) {
    const size_t chunk = static_cast<size_t>(std::min<off_t>(left, off_t{1} << 30));
    ssize_t n = 0;
    if (path == "copy_file_range") {
      n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
    } else if (path == "sendfile") {
      n = ::sendfile(out, in, nullptr, chunk);
    } else {
      static int pipe_ends[2] = {-1, -1};
      if (pipe_ends[0] < 0) {
        if (::pipe(pipe_ends) != 0) fail("pipe");
        (void)::fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20);
      }
      n = ::splice(in, nullptr, pipe_ends[1], nullptr, std::min<size_t>(chunk, 1 << 20),
                   SPLICE_F_MOVE);
      for (ssize_t left_in_pipe = n; left_in_pipe > 0;) {
        const ssize_t m = ::splice(pipe_ends[0], nullptr, out, nullptr,
                                   static_cast<size_t>(left_in_pipe), SPLICE_F_MOVE);
        if (m <= 0) fail("splice out");
        left_in_pipe -= m;
      }
    }
    if (n <= 0) fail(path.c_str());
    left -= n;
  }
}

void by_mmap(int in, int out, off_t length) {
  if (length == 0) return;
  void* mapped = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, in, 0);
  if (mapped == MAP_FAILED) fail("mmap");
  (void)::madvise(mapped, static_cast<size_t>(length), MADV_SEQUENTIAL);
  const char* data = static_cast<const char*>(mapped);
  for (off_t at = 0; at < length;) {
    const size_t chunk = static_cast<size_t>(std::min<off_t>(length - at, off_t{1} << 20));
    write_all(out, data + at, chunk);
    at += static_cast<off_t>(chunk);
  }
  ::munmap(mapped, static_cast<size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: copy_paths PATH HEADER INPUT OUTPUT\n");
    return 2;
  }
  const std::string path = argv[1];
  const size_t header = std::strtoul(argv[2], nullptr, 10);
  const std::string output = argv[4];
  const int in = ::open(argv[3], O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("open input");
  struct stat st {};
  if (::fstat(in, &st) != 0) fail("fstat");
  const std::string folder =
      output.find('/') == std::string::npos ? "." : output.substr(0, output.rfind('/'));
  const int out = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (out < 0) fail("open unnamed");
  std::vector<char> head(header, 'h');
  write_all(out, head.data(), head.size());

  const std::string_view kind = path.substr(0, path.find(':'));
  const size_t kib = path.find(':') == std::string::npos
                         ? 128
                         : std::strtoul(path.c_str() + path.find(':') + 1, nullptr, 10);
  if (kind == "rw" || kind == "rw-fadvise") {
    by_read_write(in, out, kib, kind == "rw-fadvise", header);
  } else if (kind == "mmap") {
    by_mmap(in, out, st.st_size);
  } else {
    by_kernel(path, in, out, st.st_size);
  }

  // In place as wavwrap puts it: linked under a temporary name, renamed over OUTPUT.
  const std::string temporary = output + ".copy_paths";
  const std::string link = "/proc/self/fd/" + std::to_string(out);
  (void)::unlink(temporary.c_str());
  if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
    fail("linkat");
  if (::rename(temporary.c_str(), output.c_str()) != 0) fail("rename");
  if (::close(out) != 0) fail("close");
  return 0;
}

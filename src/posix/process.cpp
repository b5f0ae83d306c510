// The POSIX process: signals, threads, owners and modes, symbolic links.
#include "posix/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "in_place.hpp"

namespace wavwrap {

std::span<char*> command_line(int argc, char** argv) {
  return {argv, static_cast<std::size_t>(argc)};
}

namespace {

struct Helper {
  void (*work)(void*);
  void* context;
};

extern "C" void* start_helper(void* helper) {
  const auto* h = static_cast<const Helper*>(helper);
  h->work(h->context);
  return nullptr;
}

constexpr std::array k_signals = {SIGHUP, SIGINT, SIGTERM};

posix::SignalAnswer g_answer = nullptr;

extern "C" void on_terminating_signal(int signal_number) {
  if (g_answer != nullptr && g_answer()) return;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void mask_terminating_signals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : k_signals) sigaddset(&set, s);
  (void)::sigprocmask(how, &set, nullptr);
}

}  // namespace

bool system_copy::run_beside(void (*helper)(void*), void (*own)(void*), void* context) {
  // Every signal blocked while the thread starts, so that it starts with
  // them blocked: their handlers run on this thread, which holds the output.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  if (::pthread_sigmask(SIG_BLOCK, &all, &before) != 0) return false;
  Helper start{helper, context};
  pthread_t thread{};
  const bool started = ::pthread_create(&thread, nullptr, start_helper, &start) == 0;
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) return false;
  own(context);
  (void)::pthread_join(thread, nullptr);
  return true;
}

bool write_text(NativeFile fd, std::string_view text) {
  // A reader that went away must not end the run: SIGPIPE is held for the
  // write, and taken back if the write raised it.
  sigset_t pipe_signal{};
  sigset_t before{};
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  (void)::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const auto written = write_all(fd, std::as_bytes(std::span(text)));
  const bool gone = !written && written.error() == EPIPE;
  if (gone && sigismember(&before, SIGPIPE) == 0) {
    const timespec no_wait{};
    (void)::sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return !gone;
}

InsertWords insert_words() {
  return k_file_systems_insert;
}

namespace posix {

int standard_stream_named(std::string_view) {
  return -1;  // /dev/stdin and the others open as any file does
}

std::optional<std::expected<FileDescriptor, int>> duplicate_readable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return std::nullopt;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno);
  return FileDescriptor(copy);
}

std::optional<std::uint64_t> file_system_block(int fd) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(fs.f_bsize);
}

bool resolve_links(const char* path, std::array<char, 4096>& resolved) {
  return ::realpath(path, resolved.data()) != nullptr;
}

void take_owner_and_mode(int fd, const struct stat& old) {
  // Owner first: changing it clears the set-ID bits that the mode then restores.
  if (::fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  (void)::fchmod(fd, old.st_mode & 07777);
}

long process_id() {
  return static_cast<long>(::getpid());
}

void answer_terminating_signals(SignalAnswer answer) {
  if (g_answer != nullptr) return;
  g_answer = answer;
  struct sigaction action {};
  action.sa_handler = on_terminating_signal;
  sigemptyset(&action.sa_mask);
  for (int s : k_signals) sigaddset(&action.sa_mask, s);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read must see the signal
  for (int s : k_signals) (void)::sigaction(s, &action, nullptr);
}

void hold_terminating_signals() {
  mask_terminating_signals(SIG_BLOCK);
}

void release_terminating_signals() {
  mask_terminating_signals(SIG_UNBLOCK);
}

int open_empty_input() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void end_input(int empty, int input) {
  (void)::dup2(empty, input);
}

}  // namespace posix
}  // namespace wavwrap

/*
 * Appends kind-marked lines to one fixed buffer and hands out what has been written so far as a
 * view into it.
 */
#include "wasi/journal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "messages.hpp"

namespace wavwrap {
namespace {

// Constant-initialized: it outlives the call that fills it.
constinit std::array<char, 16 * 1024> g_named{};
constinit std::size_t g_named_length = 0;

}  // namespace

void journal(std::string_view line, char kind) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  // The 2 is the kind and the newline; a line that does not fit is dropped whole.
  if (g_named_length + line.size() + 2 > g_named.size()) return;
  g_named[g_named_length++] = kind;
  std::copy(line.begin(), line.end(), g_named.begin() + static_cast<std::ptrdiff_t>(g_named_length));
  g_named_length += line.size();
  g_named[g_named_length++] = '\n';
}

namespace web {

std::string_view named_lines() {
  return {g_named.data(), g_named_length};
}

}  // namespace web
}  // namespace wavwrap

// The page's window into the module's memory, which every export shares: a
// format's name (k_name_room bytes), then a block of samples or a request;
// JSON answers are written over it from its start.
#pragma once

#include <rapidjson/stringbuffer.h>

#include <cstddef>

namespace wavwrap::web {

inline constexpr std::size_t k_name_room = 64;
// Whole samples of every size (1, 2, 3, 4 and 8 bytes): a block in pieces
// of this room never splits one.
inline constexpr std::size_t k_block_room = 4 * 1024 * 1024 - 4 * 1024 * 1024 % 24;
extern std::byte g_exchange[k_name_room + k_block_room];

// JSON into the window: its length, or 0 where it does not fit.
std::size_t to_window(const rapidjson::StringBuffer& buffer);

}  // namespace wavwrap::web

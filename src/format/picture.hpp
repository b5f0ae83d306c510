// What a picture of a file's samples needs: where they lie and how they are
// laid out. --info --json, --guess --json and the page's typed calls give
// this one object, so that the page computes none of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wavwrap {

struct Picture {
  std::uint64_t offset = 0;             // of the first sample in the file
  std::optional<std::uint64_t> length;  // their bytes; none: to the end of a stream
  std::string_view format;              // a name of the format table; empty: none
  std::uint32_t channels = 1;           // WAV channels: I and Q are two
  bool iq = false;                      // the first two channels are I and Q
  std::optional<std::uint32_t> rate;
  std::optional<double> frequency;  // the centre, for I/Q
};

// The picture as a JSON object, through rapidjson's writer `w`:
// {"offset", "length", "format", "channels", "iq", "rate", "frequency"},
// null for what is not known.
template <class Writer>
void write_picture(Writer& w, const Picture& p) {
  const auto or_null = [&](const auto& value, auto write) {
    if (value) {
      write(*value);
    } else {
      w.Null();
    }
  };
  w.StartObject();
  w.Key("offset");
  w.Uint64(p.offset);
  w.Key("length");
  or_null(p.length, [&](std::uint64_t v) { w.Uint64(v); });
  w.Key("format");
  or_null(p.format.empty() ? std::nullopt : std::optional(p.format),
          [&](std::string_view v) { w.String(v.data(), static_cast<unsigned>(v.size())); });
  w.Key("channels");
  w.Uint(p.channels);
  w.Key("iq");
  w.Bool(p.iq);
  w.Key("rate");
  or_null(p.rate, [&](std::uint32_t v) { w.Uint(v); });
  w.Key("frequency");
  or_null(p.frequency, [&](double v) { w.Double(v); });
  w.EndObject();
}

}  // namespace wavwrap

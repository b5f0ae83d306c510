/*
 * Builds one JSON object from the text of a recording's metadata. The text is parsed before
 * anything is written: a failure gives an object holding nothing but the error, a success gives
 * the picture, the sample layout and then the marks, which come from a second read of the same
 * text. The helpers write keys and values through one shared writer, so they must be called while
 * its outer object is open.
 */
#include "format/sigmf_picture.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <optional>
#include <string>

#include "format/picture.hpp"
#include "format/sigmf.hpp"

namespace wavwrap {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void put_string(JsonWriter& w, std::string_view value) {
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// Writes null for an absent value, as each key already written needs a value after it.
void put_number(JsonWriter& w, const std::optional<double>& value) {
  if (value)
    w.Double(*value);
  else
    w.Null();
}

// Metadata that is no recording: where (line and column, or the field) and why.
void write_error(JsonWriter& w, const SigmfError& error) {
  w.Key("error");
  std::string reason(error.field());
  if (error.line() != 0)
    reason = "line " + std::to_string(error.line()) + ", column " + std::to_string(error.column());
  reason += ": ";
  reason += error.reason();
  put_string(w, reason);
}

// The recording's captures and annotations, as they stand.
void write_marks(JsonWriter& w, const SigmfMarks& marks) {
  w.Key("captures");
  w.StartArray();
  for (const SigmfCapture& capture : marks.captures) {
    w.StartObject();
    w.Key("sample_start");
    w.Uint64(capture.sample_start);
    w.Key("frequency");
    put_number(w, capture.frequency);
    w.EndObject();
  }
  w.EndArray();
  w.Key("annotations");
  w.StartArray();
  for (const SigmfAnnotation& note : marks.annotations) {
    w.StartObject();
    w.Key("sample_start");
    w.Uint64(note.sample_start);
    w.Key("sample_count");
    // Null keeps an unstated count apart from a count of 0.
    if (note.sample_count)
      w.Uint64(*note.sample_count);
    else
      w.Null();
    w.Key("freq_lower_edge");
    put_number(w, note.lower_edge);
    w.Key("freq_upper_edge");
    put_number(w, note.upper_edge);
    w.Key("label");
    put_string(w, note.label);
    w.Key("fields");
    // RawValue copies the text without escaping or checking it, so the fields must already be one
    // complete JSON value.
    w.RawValue(note.fields.data(), note.fields.size(), rapidjson::kObjectType);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

std::string sigmf_picture_json(std::string_view text) {
  SigmfRecording recording;
  const auto read = read_sigmf(text, recording);
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  if (!read) {
    write_error(w, read.error());
    w.EndObject();
    // The outer object must be closed before this copy is taken from the local buffer.
    return {buffer.GetString(), buffer.GetSize()};
  }
  w.Key("picture");
  write_picture(w, {.offset = 0,
                    .length = std::nullopt,
                    .format = recording.format.name,
                    .channels = recording.channels,
                    .iq = recording.complex,
                    .rate = recording.rate,
                    .frequency = recording.metadata.frequency});
  w.Key("format");
  put_string(w, recording.format.name);
  w.Key("channels");
  w.Uint(recording.channels);
  w.Key("iq");
  w.Bool(recording.complex);
  w.Key("rate");
  if (recording.rate)
    w.Uint(*recording.rate);
  else
    w.Null();
  w.Key("frequency");
  put_number(w, recording.metadata.frequency);
  write_marks(w, read_sigmf_marks(text));
  w.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace wavwrap

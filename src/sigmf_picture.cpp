/*
 * Turns the text of a SigMF metadata file into one JSON object that describes the recording and
 * its picture. The text is read first for the sample format, channels, rate and frequency; a
 * failure there gives an object with only "error". Otherwise a second reading supplies the
 * captures and annotations, and everything goes through one writer in the order of its keys.
 */
#include "sigmf_picture.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <optional>
#include <string>

#include "picture.hpp"
#include "sigmf.hpp"

namespace wavwrap {

std::string sigmf_picture_json(std::string_view text) {
  SigmfRecording recording;
  const auto read = read_sigmf(text, recording);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  const auto string = [&](std::string_view value) {
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  // A value not given becomes null and its key stays, so the object has the same keys for every
  // recording.
  const auto number = [&](const std::optional<double>& value) {
    if (value)
      w.Double(*value);
    else
      w.Null();
  };
  w.StartObject();
  if (!read) {
    w.Key("error");
    std::string reason(read.error().field());
    if (read.error().line() != 0)
      reason = "line " + std::to_string(read.error().line()) + ", column " +
               std::to_string(read.error().column());
    reason += ": ";
    reason += read.error().reason();
    string(reason);
    w.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
  }
  const SigmfMarks marks = read_sigmf_marks(text);
  w.Key("picture");
  // Must write exactly one value, the one for the key just before it. The length is left open
  // because only the metadata is at hand here, not the samples.
  write_picture(w, {.offset = 0,
                    .length = std::nullopt,
                    .format = recording.format.name,
                    .channels = recording.channels,
                    .iq = recording.complex,
                    .rate = recording.rate,
                    .frequency = recording.metadata.frequency});
  w.Key("format");
  string(recording.format.name);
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
  number(recording.metadata.frequency);
  w.Key("captures");
  w.StartArray();
  for (const SigmfCapture& capture : marks.captures) {
    w.StartObject();
    w.Key("sample_start");
    w.Uint64(capture.sample_start);
    w.Key("frequency");
    number(capture.frequency);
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
    if (note.sample_count)
      w.Uint64(*note.sample_count);
    else
      w.Null();
    w.Key("freq_lower_edge");
    number(note.lower_edge);
    w.Key("freq_upper_edge");
    number(note.upper_edge);
    w.Key("label");
    string(note.label);
    w.Key("fields");
    // RawValue copies the text unchecked and unescaped, so `fields` must already hold one complete
    // JSON object; the type given does not verify that.
    w.RawValue(note.fields.data(), note.fields.size(), rapidjson::kObjectType);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace wavwrap

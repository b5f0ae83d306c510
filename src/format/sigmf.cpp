/*
 * Reads SigMF metadata into the layout and tags a WAV file needs, and writes such metadata for
 * samples taken out of one. Reading parses the JSON into a document, settles the sample layout
 * first, refuses what WAV cannot express, and only then collects tags, where a malformed field
 * costs a warning rather than the recording. A second, more lenient reader collects captures and
 * annotations as marks and leaves out what it cannot use. Writing either updates the metadata
 * carried from the first recording or, where that is absent or unusable, builds a fresh text.
 */
#include "format/sigmf.hpp"

#include <array>
#include <charconv>
#include <cmath>

// RapidJSON without exceptions or std::string; its parser iterates, so that
// deep nesting cannot exhaust the stack.
#define RAPIDJSON_HAS_STDSTRING 0
// Makes RapidJSON's member iterators plain pointers. Both macros have to stand before the first
// RapidJSON header, which reads them.
#define RAPIDJSON_NOMEMBERITERATORCLASS 1
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace wavwrap {
namespace {

using rapidjson::Value;

// A refusal at a field: "global core:datatype".
SigmfError at_field(std::string_view object, std::string_view field, std::string_view reason) {
  std::string place(object);
  place += ' ';
  place += field;
  return {place, reason};
}

std::string whole_text(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 characters are enough and to_chars cannot run
  // out of room.
  std::array<char, 24> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  return {buffer.data(), end};
}

// "cf32_le" is f32le in two channels; "ru8" u8 in one.
struct DataType {
  // Points at a string literal in data_type, so it stays valid after the parsed name is gone.
  std::string_view format;
  bool complex;
};

std::optional<DataType> data_type(std::string_view name) {
  struct Sample {
    std::string_view sigmf;
    std::string_view wav;  // the format's name without its byte order
  };
  constexpr std::array<Sample, 8> k_samples = {{{"f64", "f64"},
                                                {"f32", "f32"},
                                                {"i32", "s32"},
                                                {"i16", "s16"},
                                                {"u32", "u32"},
                                                {"u16", "u16"},
                                                {"i8", "s8"},
                                                {"u8", "u8"}}};
  // Two entries for each row of k_samples, in the same order: little-endian at 2 * i, big-endian
  // at 2 * i + 1. One-byte formats have no byte order and fill both places with the same name. A
  // row added to one table needs its pair in the other.
  constexpr std::array<std::string_view, 16> k_formats = {
      "f64le", "f64be", "f32le", "f32be", "s32le", "s32be", "s16le", "s16be",
      "u32le", "u32be", "u16le", "u16be", "s8",    "s8",    "u8",    "u8"};
  // The shortest names, such as "ru8", have three characters; the size test also guards the two
  // that are indexed next.
  if (name.size() < 3 || (name[0] != 'r' && name[0] != 'c')) return std::nullopt;
  const bool complex = name[0] == 'c';
  const std::string_view rest = name.substr(1);
  for (std::size_t i = 0; i < k_samples.size(); ++i) {
    const Sample& s = k_samples[i];
    if (!rest.starts_with(s.sigmf)) continue;
    // What follows the sample type must be exactly the byte order. "cf32_le" leaves "f32_le",
    // matches row 1 with order "_le", and gives k_formats[2], f32le, as complex. "ci16" without an
    // order and "ri8_le" with one both match a row but no case below, and end as unknown.
    const std::string_view order = rest.substr(s.sigmf.size());
    const bool one_byte = s.sigmf.ends_with('8');
    if (one_byte && order.empty()) return DataType{k_formats[2 * i], complex};
    if (!one_byte && order == "_le") return DataType{k_formats[2 * i], complex};
    if (!one_byte && order == "_be") return DataType{k_formats[2 * i + 1], complex};
  }
  return std::nullopt;
}

// An optional string field: absent, or text without NUL.
std::expected<std::optional<std::string_view>, SigmfError> text_field(const Value& object,
                                                                      std::string_view where,
                                                                      const char* name) {
  // The text returned is a view into the parsed document, so the document must outlive it. An
  // absent field is a success that holds nothing, which callers have to tell apart from an error.
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd()) return std::nullopt;
  if (!found->value.IsString()) return std::unexpected(at_field(where, name, "expected a string"));
  const std::string_view text(found->value.GetString(), found->value.GetStringLength());
  // JSON can spell a NUL as an escape, so the text is taken with its length above; a C string
  // would end at the NUL and hide it.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(at_field(where, name, "holds a NUL character, which a tag can't"));
  return text;
}

// A field that WAV cannot express unless it is absent or 0.
std::expected<void, SigmfError> refuse_nonzero(const Value& object, std::string_view where,
                                               const char* name, std::string_view why) {
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd()) return {};
  // Both 0 and 0.0 pass. A value of another type, null included, is refused like a nonzero number.
  if (found->value.IsNumber() && found->value.GetDouble() == 0) return {};
  return std::unexpected(at_field(where, name, why));
}

}  // namespace

SigmfFile sigmf_file(std::string_view path) {
  if (path.ends_with(".sigmf-meta")) return SigmfFile::meta;
  if (path.ends_with(".sigmf-data")) return SigmfFile::data;
  if (path.ends_with(".sigmf")) return SigmfFile::archive;
  return SigmfFile::none;
}

std::string sigmf_sibling(std::string_view path, std::string_view suffix) {
  // The last ".sigmf" is the one cut, so "a.sigmf-meta" with ".sigmf-data" gives "a.sigmf-data".
  // Where there is none, rfind returns npos, substr keeps the whole path, and the suffix is simply
  // appended.
  const std::size_t dot = path.rfind(".sigmf");
  std::string sibling(path.substr(0, dot));
  sibling += suffix;
  return sibling;
}

namespace {

// The JSON text as a document, or where and why it does not parse.
std::expected<void, SigmfError> parse_document(std::string_view json,
                                               rapidjson::Document& document) {
  // Numbers the plain way: a whole number is exact, and a decimal one (2048000.0)
  // one correctly rounded division; 1.1.0's full-precision path has a fault of
  // its own (a count of leading zeros of 0).
  document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
  if (!document.HasParseError()) return {};
  // The offset is a count of bytes into the text; it is capped at the size so that the loop below
  // cannot read past the end.
  const std::size_t offset = std::min(document.GetErrorOffset(), json.size());
  // Line and column both count from 1: an error at offset 0 is at 1:1, and one right after the
  // first newline is at 2:1.
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (json[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(json[i]) & 0xC0) != 0x80) {
      ++column;  // characters, not bytes
    }
  }
  std::string reason = "invalid JSON: ";
  reason += rapidjson::GetParseError_En(document.GetParseError());
  // RapidJSON's messages are sentences; the full stop goes so that the reason can stand inside a
  // longer message.
  if (reason.ends_with('.')) reason.pop_back();
  return std::unexpected(SigmfError(line, column, reason));
}

// The samples' layout from the global object: datatype, channels, rate.
std::expected<void, SigmfError> read_layout(const Value& global, SigmfRecording& recording) {
  const auto datatype = global.FindMember("core:datatype");
  if (datatype == global.MemberEnd())
    return std::unexpected(at_field("global", "core:datatype", "missing"));
  if (!datatype->value.IsString())
    return std::unexpected(at_field("global", "core:datatype", "expected a string"));
  // Kept as the file spells it, and set before the name is known to be valid, so a refusal can
  // leave it filled in.
  recording.datatype.assign(datatype->value.GetString(), datatype->value.GetStringLength());
  const auto type = data_type(recording.datatype);
  if (!type) {
    std::string reason = "unknown data type \"";
    // The name comes from the file and may be of any length; 64 bytes of it leave room for the
    // rest within the 240 characters a SigmfError holds.
    reason += std::string_view(recording.datatype).substr(0, 64);
    reason += '"';
    return std::unexpected(at_field("global", "core:datatype", reason));
  }
  // Dereferenced without a test: every name in k_formats has to be one that find_sample_format
  // knows.
  recording.format = *find_sample_format(type->format);
  recording.complex = type->complex;

  std::uint64_t channels = 1;
  if (const auto n = global.FindMember("core:num_channels"); n != global.MemberEnd()) {
    // RapidJSON keeps 2.0 as a double, so only a count written without a fraction or exponent
    // passes here, unlike the sample rate below.
    if (!n->value.IsUint64() || n->value.GetUint64() == 0)
      return std::unexpected(
          at_field("global", "core:num_channels", "expected a whole number from 1"));
    channels = n->value.GetUint64();
  }
  const std::uint64_t wav_channels = channels * (type->complex ? 2 : 1);
  // The count itself is tested as well as the product, because doubling a huge one can wrap: 2^63
  // complex channels would come out as 0. Of complex channels 32767 fit, as 65534 WAV channels,
  // and 32768 do not. Past this test the cast to 16 bits loses nothing.
  if (channels > 0xFFFF || wav_channels > 0xFFFF) {
    return std::unexpected(at_field("global", "core:num_channels",
                                    whole_text(channels) + " channels" +
                                        (type->complex ? " (two WAV channels each)" : "") +
                                        " are more than a WAV file holds (65535)"));
  }
  recording.channels = static_cast<std::uint16_t>(wav_channels);

  if (const auto r = global.FindMember("core:sample_rate"); r != global.MemberEnd()) {
    const double rate = r->value.IsNumber() ? r->value.GetDouble() : 0;
    // A rate written as 2048000.0 is accepted, since only its value has to be whole. The range
    // test comes before the cast to an unsigned integer, which needs a value that fits. An absent
    // rate is no error and leaves recording.rate empty.
    if (!r->value.IsNumber() || rate < 1 || rate > 2147483647 || rate != std::floor(rate)) {
      return std::unexpected(at_field(
          "global", "core:sample_rate",
          (r->value.IsNumber() ? decimal_text(r->value.GetDouble()) : std::string("the value")) +
              " is not a whole number of frames per second from 1 to 2147483647, as WAV needs"));
    }
    recording.rate = static_cast<std::uint32_t>(rate);
  }
  return {};
}

// What a WAV file cannot hold: bytes after the samples, samples in a file
// of another name, no samples at all.
std::expected<void, SigmfError> refuse_what_wav_cannot_hold(const Value& global) {
  if (auto refused = refuse_nonzero(global, "global", "core:trailing_bytes",
                                    "bytes after the samples, which a WAV file can't leave out");
      !refused)
    return std::unexpected(refused.error());
  // The field's presence is enough to refuse, whatever its value.
  if (global.HasMember("core:dataset")) {
    return std::unexpected(at_field("global", "core:dataset",
                                    "the samples are in a file of another name (a "
                                    "non-conforming dataset); wrap that file with -f and -c"));
  }
  // Only an absent field or a plain false lets the recording through; true, null or a number
  // counts as having no samples.
  if (const auto only = global.FindMember("core:metadata_only");
      only != global.MemberEnd() && !(only->value.IsBool() && !only->value.GetBool())) {
    return std::unexpected(
        at_field("global", "core:metadata_only", "the recording has no samples to wrap"));
  }
  return {};
}

// The text fields that become INFO tags, and a warning for each extension
// the recording requires, which the tool does not read.
void carry_global_fields(const Value& global, SigmfRecording& recording) {
  struct Carried {
    const char* field;
    std::string_view id;
  };
  constexpr std::array<Carried, 4> k_carried = {{{"core:description", "ICMT"},
                                                 {"core:author", "IART"},
                                                 {"core:hw", "ISRC"},
                                                 {"core:recorder", "ISFT"}}};
  // Nothing here can refuse the recording: a malformed field becomes a warning and its tag is left
  // unset, and an empty text sets no tag either. This has to run before read_captures, which adds
  // the centre frequency to the ICMT comment set here.
  for (const Carried& c : k_carried) {
    auto text = text_field(global, "global", c.field);
    if (!text) {
      recording.warnings.push_back(text.error());
    } else if (*text && !(*text)->empty()) {
      recording.metadata.set(c.id, std::string(**text));
    }
  }

  if (const auto extensions = global.FindMember("core:extensions");
      extensions != global.MemberEnd() && extensions->value.IsArray()) {
    for (const Value& extension : extensions->value.GetArray()) {
      if (!extension.IsObject()) continue;
      const auto optional = extension.FindMember("optional");
      // Only an explicit "optional": false counts as required, so an entry without the field, or
      // with one that is no boolean, draws no warning.
      if (optional == extension.MemberEnd() || !optional->value.IsFalse()) continue;
      const auto name = extension.FindMember("name");
      std::string what = "the extension";
      if (name != extension.MemberEnd() && name->value.IsString()) {
        what += " \"";
        // Cut to 64 bytes so that the explanation after the name still fits in the error's fixed
        // text.
        what +=
            std::string_view(name->value.GetString(), name->value.GetStringLength()).substr(0, 64);
        what += '"';
      }
      recording.warnings.emplace_back(
          "global core:extensions",
          what +
              " is required by the recording and not read by wavwrap; the samples are "
              "wrapped as the core fields describe");
    }
  }
}

// The first capture's start (the creation date too) and centre frequency;
// what it holds wrong is a warning, and the samples are wrapped still.
void read_first_capture(const Value& capture, const std::string& where, SigmfRecording& recording) {
  if (const auto datetime = capture.FindMember("core:datetime"); datetime != capture.MemberEnd()) {
    // A value that is no string takes the same path as a text that is no time: no start, and the
    // warning below.
    const std::optional<Moment> start =
        datetime->value.IsString()
            ? parse_moment({datetime->value.GetString(), datetime->value.GetStringLength()})
            : std::nullopt;
    if (start) {
      recording.metadata.start = start;
      // The tag keeps the recording's own spelling of the time, while metadata.start holds it
      // parsed.
      recording.metadata.set(
          "ICRD", std::string(datetime->value.GetString(), datetime->value.GetStringLength()));
    } else {
      recording.warnings.push_back(at_field(
          where, "core:datetime", "expected an ISO 8601 time such as 2024-05-01T12:00:00Z"));
    }
  }
  if (const auto f = capture.FindMember("core:frequency"); f != capture.MemberEnd()) {
    if (!f->value.IsNumber()) {
      recording.warnings.push_back(at_field(where, "core:frequency", "expected a number"));
      // Frequency is the last field read, so leaving here skips nothing else; a field read after
      // it would need another way out.
      return;
    }
    const double hertz = f->value.GetDouble();
    std::string line = std::string(k_centre_frequency_line) + decimal_text(hertz) + " Hz";
    const std::string* description = recording.metadata.find("ICMT");
    // Goes on a line of its own below the description, or stands alone where there is none. The
    // joined string is built in full before set is called, so the pointer from find is not used
    // once the tag changes.
    recording.metadata.set("ICMT", description ? *description + "\n" + line : line);
    // Real samples keep the frequency only as the comment line; the numeric field is set for I/Q
    // recordings alone.
    if (recording.complex) recording.metadata.frequency = hertz;
  }
}

// The captures: header bytes within the samples refused in each, the first
// one read.
std::expected<void, SigmfError> read_captures(const rapidjson::Document& document,
                                              SigmfRecording& recording) {
  const auto captures = document.FindMember("captures");
  // A recording without captures is accepted, just without a start time or frequency.
  if (captures == document.MemberEnd()) return {};
  if (!captures->value.IsArray())
    return std::unexpected(SigmfError("captures", "expected an array"));
  std::size_t index = 0;
  for (const Value& capture : captures->value.GetArray()) {
    const std::string where = "captures[" + whole_text(index) + "]";
    if (!capture.IsObject()) return std::unexpected(SigmfError(where, "expected an object"));
    // Tested in every capture, not only the first, because header bytes before a later one would
    // lie among the samples too. That is why the loop goes on after the first capture has been
    // read.
    if (auto refused = refuse_nonzero(capture, where, "core:header_bytes",
                                      "bytes of header within the samples, which a WAV file "
                                      "can't leave out");
        !refused)
      return std::unexpected(refused.error());
    if (index == 0) read_first_capture(capture, where, recording);
    ++index;
  }
  return {};
}

}  // namespace

// Runs its steps from the strictest to the most lenient: parse, layout, refusals, then tags.
// `recording` is untouched when the JSON does not parse or has no global object, but may be partly
// filled after a later refusal, so callers should use it only on success.
std::expected<void, SigmfError> read_sigmf(std::string_view json, SigmfRecording& recording) {
  rapidjson::Document document;
  if (auto parsed = parse_document(json, document); !parsed) return parsed;
  // FindMember may be called only on an object, so the type is tested before the first look-up,
  // here and for global below.
  if (!document.IsObject())
    return std::unexpected(SigmfError("the file", "expected a JSON object"));
  const auto global_member = document.FindMember("global");
  if (global_member == document.MemberEnd())
    return std::unexpected(SigmfError("global", "missing"));
  const Value& global = global_member->value;
  if (!global.IsObject()) return std::unexpected(SigmfError("global", "expected an object"));
  // Clears what an earlier read left, since the steps below add to the warnings and set only the
  // fields they find.
  recording = {};
  if (auto read = read_layout(global, recording); !read) return read;
  if (auto refused = refuse_what_wav_cannot_hold(global); !refused) return refused;
  carry_global_fields(global, recording);
  return read_captures(document, recording);
}

namespace {

std::optional<std::uint64_t> whole_field(const Value& object, const char* name) {
  const auto member = object.FindMember(name);
  // A negative number, or a whole one written as 5.0, is not a Uint64 and counts as absent.
  if (member == object.MemberEnd() || !member->value.IsUint64()) return std::nullopt;
  return member->value.GetUint64();
}

std::optional<double> number_field(const Value& object, const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsNumber()) return std::nullopt;
  return member->value.GetDouble();
}

// Whether `value` nests no deeper than `levels`: a writer recurses as deep as
// the value goes, which a hostile file could make as deep as it is long.
bool shallow(const Value& value, int levels) {
  // The budget drops by one at each level, which also bounds this function's own recursion. A
  // plain value passes with 0 left, as does an empty array or object; one with contents does not,
  // because its items would be tested at -1.
  if (levels < 0) return false;
  if (value.IsObject()) {
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member)
      if (!shallow(member->value, levels - 1)) return false;
  } else if (value.IsArray()) {
    for (const Value& item : value.GetArray())
      if (!shallow(item, levels - 1)) return false;
  }
  return true;
}

// An object as JSON, its members that nest too deep left out.
std::string shallow_json(const Value& object) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    // The limit is for each member's value: a number inside 16 nested arrays is kept, inside 17
    // the whole member is dropped. The other members are still written, so the result remains a
    // complete object.
    if (!shallow(member->value, 16)) continue;
    w.Key(member->name.GetString(), member->name.GetStringLength());
    member->value.Accept(w);
  }
  w.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

// The objects of the document's array `name`, at most k_most_marks of them.
template <typename Take>
void each_mark(const rapidjson::Document& document, const char* name, Take take) {
  const auto member = document.FindMember(name);
  if (member == document.MemberEnd() || !member->value.IsArray()) return;
  std::size_t taken = 0;
  for (const Value& mark : member->value.GetArray()) {
    // Counts the marks handed on, not the entries seen, so entries skipped below do not use up the
    // limit.
    if (taken == k_most_marks) break;
    if (!mark.IsObject()) continue;
    const auto start = whole_field(mark, "core:sample_start");
    if (!start) continue;
    take(mark, *start);
    ++taken;
  }
}

}  // namespace

// Reports no errors: text that does not parse, or is no object, gives empty lists. The marks copy
// what they keep, so they do not depend on the document once this returns.
SigmfMarks read_sigmf_marks(std::string_view json) {
  SigmfMarks marks;
  rapidjson::Document document;
  if (!parse_document(json, document) || !document.IsObject()) return marks;
  each_mark(document, "captures", [&](const Value& capture, std::uint64_t start) {
    marks.captures.push_back({start, number_field(capture, "core:frequency")});
  });
  each_mark(document, "annotations", [&](const Value& note, std::uint64_t start) {
    SigmfAnnotation annotation;
    annotation.sample_start = start;
    annotation.sample_count = whole_field(note, "core:sample_count");
    annotation.lower_edge = number_field(note, "core:freq_lower_edge");
    annotation.upper_edge = number_field(note, "core:freq_upper_edge");
    // Any other type leaves the label empty; the annotation itself is kept, and its raw value
    // still shows in `fields`.
    if (const auto label = note.FindMember("core:label");
        label != note.MemberEnd() && label->value.IsString())
      annotation.label.assign(label->value.GetString(), label->value.GetStringLength());
    annotation.fields = shallow_json(note);
    marks.annotations.push_back(std::move(annotation));
  });
  return marks;
}

std::optional<std::string> sigmf_datatype(const SampleFormat& format, bool complex) {
  struct Name {
    std::string_view format;  // the real format's name
    std::string_view sigmf;
  };
  constexpr std::array<Name, 14> k_names = {{{"u8", "u8"},
                                             {"s8", "i8"},
                                             {"s16le", "i16_le"},
                                             {"s16be", "i16_be"},
                                             {"u16le", "u16_le"},
                                             {"u16be", "u16_be"},
                                             {"s32le", "i32_le"},
                                             {"s32be", "i32_be"},
                                             {"u32le", "u32_le"},
                                             {"u32be", "u32_be"},
                                             {"f32le", "f32_le"},
                                             {"f32be", "f32_be"},
                                             {"f64le", "f64_le"},
                                             {"f64be", "f64_be"}}};
  // An I/Q format is looked up by the format of its single values: cs16le has `real` s16le, which
  // gives "ci16_le" when complex is true. The prefix follows the `complex` argument alone, not
  // format.iq.
  const std::string_view real = format.iq ? format.real : format.name;
  for (const Name& name : k_names) {
    if (name.format != real) continue;
    std::string type(1, complex ? 'c' : 'r');
    type += name.sigmf;
    return type;
  }
  return std::nullopt;
}

namespace {

// The carried metadata with the layout of the samples as they are written;
// none where it is no SigMF object (the chunk then says nothing).
std::optional<std::string> carried_text(const SigmfDescription& d) {
  rapidjson::Document doc;
  doc.Parse(d.carried.data(), d.carried.size());
  // Returning none makes sigmf_metadata_text build a fresh text instead.
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  const auto global = doc.FindMember("global");
  if (global == doc.MemberEnd() || !global->value.IsObject()) return std::nullopt;
  auto& g = global->value;
  auto& a = doc.GetAllocator();
  // Replaces a field where it stands, or adds it at the end. Assigning a RapidJSON value moves it,
  // and a new name is copied into the document's allocator, so the strings live as long as the
  // document.
  const auto set = [&](const char* name, rapidjson::Value value) {
    if (const auto m = g.FindMember(name); m != g.MemberEnd()) {
      m->value = value;
    } else {
      g.AddMember(rapidjson::Value(name, a), value, a);
    }
  };
  const auto datatype = g.FindMember("core:datatype");
  // Has to be worked out before core:datatype is overwritten below, after which the two would
  // always match. A missing or non-string type counts as converted, because nothing then shows
  // that the bytes are the same.
  const bool converted = datatype == g.MemberEnd() || !datatype->value.IsString() ||
                         d.datatype != datatype->value.GetString();
  // A hash of other bytes than those written would be wrong.
  if (converted) g.RemoveMember("core:sha512");
  set("core:datatype", rapidjson::Value(d.datatype.c_str(), a));
  set("core:sample_rate", rapidjson::Value(d.rate));
  // SigMF's default is one channel: said where the recording said it, or where it is more.
  if (g.HasMember("core:num_channels") || d.channels != 1)
    set("core:num_channels", rapidjson::Value(d.channels));
  set("core:recorder", rapidjson::Value("wavwrap", a));
  // A version the recording already states is kept; this one only fills a gap.
  if (!g.HasMember("core:version")) set("core:version", rapidjson::Value("1.2.6", a));
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.SetIndent(' ', 4);
  doc.Accept(w);
  std::string out(buffer.GetString(), buffer.GetSize());
  out += '\n';
  return out;
}

}  // namespace

std::optional<std::string> compact_json_object(std::string_view text) {
  // An empty view may have a null pointer for its data, which must not reach the parser.
  if (text.empty()) return std::nullopt;
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  // The parser takes the whole text as one value, so anything but white space after the object is
  // a parse error. An array or a bare number parses but is refused here.
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  // Writer puts no space between tokens and escapes line breaks within strings, which keeps the
  // result on one line.
  doc.Accept(w);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string sigmf_metadata_text(const SigmfDescription& d) {
  if (!d.carried.empty()) {
    // Carried metadata that cannot be used is passed over without a word, and the text is built
    // from the other fields as if nothing had been carried.
    if (auto text = carried_text(d)) return std::move(*text);
  }
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.SetIndent(' ', 4);
  const auto key = [&](std::string_view name) {
    w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
  };
  const auto text = [&](std::string_view name, std::string_view value) {
    // Leaves before the key is written: a key without its value would make the JSON invalid.
    if (value.empty()) return;
    key(name);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  w.StartObject();
  key("global");
  w.StartObject();
  text("core:datatype", d.datatype);
  key("core:sample_rate");
  w.Uint(d.rate);
  // Written even when it is 1, unlike in carried metadata, where a count of 1 is added only if the
  // recording stated one.
  key("core:num_channels");
  w.Uint(d.channels);
  text("core:version", "1.2.6");
  text("core:recorder", "wavwrap");
  text("core:description", d.description);
  text("core:author", d.author);
  text("core:hw", d.hw);
  w.EndObject();
  key("captures");
  w.StartArray();
  // The one capture is always written, even when neither a time nor a frequency is known and it
  // holds just its start at sample 0.
  w.StartObject();
  key("core:sample_start");
  w.Uint(0);
  if (d.datetime) text("core:datetime", moment_text(*d.datetime));
  if (d.frequency) {
    key("core:frequency");
    // A whole frequency is written as an integer, 100000000 and not 100000000.0. The bound of 9e15
    // lies just below 2^53, up to which a double holds every whole number exactly, and far inside
    // the range of the cast. Fractions and larger values go out as doubles.
    if (*d.frequency == std::floor(*d.frequency) && std::abs(*d.frequency) < 9e15) {
      w.Int64(static_cast<std::int64_t>(*d.frequency));
    } else {
      w.Double(*d.frequency);
    }
  }
  w.EndObject();
  w.EndArray();
  key("annotations");
  w.StartArray();
  w.EndArray();
  w.EndObject();
  std::string out(buffer.GetString(), buffer.GetSize());
  out += '\n';
  return out;
}

}  // namespace wavwrap

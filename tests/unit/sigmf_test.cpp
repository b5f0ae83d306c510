/*
 * Tests the reading of SigMF metadata, from JSON text to a sample format, channels, rate and tags
 * for a WAV file. Most tests build a document with meta(), pass it to read() and look at the
 * recording, its warnings or the error. The tables draw the line between the two outcomes: a bad
 * field that decides how the samples are laid out refuses the recording, while one that feeds only
 * a tag is dropped with a warning. The later tests cover file suffixes and read_sigmf_marks, a
 * separate reader that reports no errors and leaves out what it cannot use.
 */
#include "format/sigmf.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The reader's answer and what it read, as one value for the tests.
struct Read {
  // Must be checked before the recording is used: the arrow operator gives the recording whether
  // or not the reading succeeded.
  std::expected<void, wavwrap::SigmfError> status;
  wavwrap::SigmfRecording recording;

  [[nodiscard]] bool has_value() const { return status.has_value(); }
  explicit operator bool() const { return has_value(); }
  const wavwrap::SigmfRecording* operator->() const { return &recording; }
  [[nodiscard]] const wavwrap::SigmfError& error() const { return status.error(); }
};

Read read(std::string_view json) {
  // An empty status means success; the reader's answer replaces it on the next line, while the
  // recording is filled in place.
  Read r{.status = {}, .recording = {}};
  r.status = wavwrap::read_sigmf(json, r.recording);
  return r;
}

// The global text is put straight after the version field, so it has to begin with a comma.
// captures is a whole JSON value and may be of the wrong type on purpose.
std::string meta(const std::string& global, const std::string& captures = "[]") {
  return R"({"global": {"core:version": "1.0.0")" + global + R"(}, "captures": )" + captures +
         R"(, "annotations": []})";
}

TEST(Sigmf, EveryDataTypeMapsToAFormatAndChannels) {
  struct Case {
    const char* type;
    const char* format;
    int channels;
  };
  const Case cases[] = {
      {"rf64_le", "f64le", 1}, {"rf64_be", "f64be", 1}, {"cf64_le", "f64le", 2},
      {"cf64_be", "f64be", 2}, {"rf32_le", "f32le", 1}, {"rf32_be", "f32be", 1},
      {"cf32_le", "f32le", 2}, {"cf32_be", "f32be", 2}, {"ri32_le", "s32le", 1},
      {"ri32_be", "s32be", 1}, {"ci32_le", "s32le", 2}, {"ci32_be", "s32be", 2},
      {"ri16_le", "s16le", 1}, {"ri16_be", "s16be", 1}, {"ci16_le", "s16le", 2},
      {"ci16_be", "s16be", 2}, {"ru32_le", "u32le", 1}, {"ru32_be", "u32be", 1},
      {"cu32_le", "u32le", 2}, {"cu32_be", "u32be", 2}, {"ru16_le", "u16le", 1},
      {"ru16_be", "u16be", 1}, {"cu16_le", "u16le", 2}, {"cu16_be", "u16be", 2},
      {"ri8", "s8", 1},        {"ci8", "s8", 2},        {"ru8", "u8", 1},
      {"cu8", "u8", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Three SigMF channels show that the counts are multiplied: ci16_le gives 6 channels, ri16_le
    // gives 3.
    const auto r = read(
        meta(std::string(R"(, "core:datatype": ")") + c.type + R"(", "core:num_channels": 3)"));
    ASSERT_TRUE(r.has_value()) << r.error().reason();
    EXPECT_EQ(r->format.name, c.format);
    EXPECT_EQ(r->channels, 3 * c.channels);
    // No sample rate was given, which is not an error: the rate is just left empty.
    EXPECT_FALSE(r->rate);
    EXPECT_TRUE(r->metadata.empty());
  }
}

// What --unwrap writes as core:datatype, -f takes back as the same format.
TEST(Sigmf, EveryDataTypeWrittenIsAFormatName) {
  for (const wavwrap::SampleFormat& format : wavwrap::sample_formats()) {
    const auto type = wavwrap::sigmf_datatype(format, format.iq);
    // Nothing comes back for a format that SigMF has no type for, and there is no name to check.
    if (!type) continue;
    SCOPED_TRACE(*type);
    const auto back = wavwrap::find_sample_format(*type);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, format.name);
  }
}

TEST(Sigmf, CarriesDescriptionAuthorHardwareRecorderTimeAndFrequency) {
  // The rate is written as 2048000.0: a number with a decimal point is taken as long as its value
  // is whole. The second capture's frequency of 1 must not show up anywhere, as the tags come from
  // the first.
  const auto r = read(meta(
      R"(, "core:datatype": "cu8", "core:sample_rate": 2048000.0, "core:description": "NOAA 19",
             "core:author": "Ann", "core:hw": "RTL-SDR", "core:recorder": "gqrx")",
      R"([{"core:sample_start": 0, "core:datetime": "2024-05-01T12:34:56Z",
                "core:frequency": 137100000}, {"core:sample_start": 10, "core:frequency": 1}])"));
  ASSERT_TRUE(r.has_value()) << r.error().reason();
  EXPECT_EQ(r->rate, 2048000u);
  // The description and the frequency share the comment tag, one line each.
  EXPECT_EQ(*r->metadata.find("ICMT"), "NOAA 19\nCentre frequency: 137100000 Hz");
  EXPECT_EQ(*r->metadata.find("IART"), "Ann");
  EXPECT_EQ(*r->metadata.find("ISRC"), "RTL-SDR");
  EXPECT_EQ(*r->metadata.find("ISFT"), "gqrx");
  EXPECT_EQ(*r->metadata.find("ICRD"), "2024-05-01T12:34:56Z");
  ASSERT_TRUE(r->metadata.start);
  // 2024-05-01 begins at 1714521600, and 12:34:56 adds 45296 seconds.
  EXPECT_EQ(r->metadata.start->seconds, 1714566896);
  const auto fraction =
      read(meta(R"(, "core:datatype": "cu8")", R"([{"core:frequency": 433.92e6}])"));
  ASSERT_TRUE(fraction.has_value());
  // The number is written out in whole hertz, not in the exponent form it had in the JSON.
  EXPECT_EQ(*fraction->metadata.find("ICMT"), "Centre frequency: 433920000 Hz");
}

// Fields only a tag or the auxi chunk depends on: left out with a warning
// that names them, and the samples still wrapped.
TEST(Sigmf, LeavesOutMalformedMetadataWithAWarning) {
  struct Case {
    std::string json;
    const char* field;
    const char* reason;  // a part of it
    const char* id;      // the tag left out
  };
  // Each document has exactly one thing wrong. In the last, the antenna extension is marked
  // optional and must bring no warning, so only capture_details is named.
  const Case cases[] = {
      {meta(R"(, "core:datatype": "cu8", "core:description": 5)"), "global core:description",
       "expected a string", "ICMT"},
      {meta(R"(, "core:datatype": "cu8", "core:author": "a\u0000b")"), "global core:author", "NUL",
       "IART"},
      {meta(R"(, "core:datatype": "cu8")", R"([{"core:datetime": "yesterday"}])"),
       "captures[0] core:datetime", "ISO 8601", "ICRD"},
      {meta(R"(, "core:datatype": "cu8")", R"([{"core:datetime": 1714566896}])"),
       "captures[0] core:datetime", "ISO 8601", "ICRD"},
      {meta(R"(, "core:datatype": "cu8")", R"([{"core:frequency": "137 MHz"}])"),
       "captures[0] core:frequency", "a number", "ICMT"},
      {meta(R"(, "core:datatype": "cu8", "core:extensions": [{"name": "antenna", "version":
           "1.0.0", "optional": true}, {"name": "capture_details", "version": "1.0.0",
           "optional": false}])"),
       "global core:extensions",
       "the extension \"capture_details\" is required by the recording and not read by wavwrap; "
       "the samples are wrapped as the core fields describe",
       "ICMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = read(c.json);
    ASSERT_TRUE(r.has_value()) << r.error().reason();
    // Checked with ASSERT because the first warning is read below.
    ASSERT_EQ(r->warnings.size(), 1u);
    EXPECT_EQ(r->warnings[0].field(), c.field);
    EXPECT_NE(r->warnings[0].reason().find(c.reason), std::string_view::npos)
        << r->warnings[0].reason();
    // For the extension case this shows only that the warning adds no comment of its own, as no
    // description or frequency was given.
    EXPECT_EQ(r->metadata.find(c.id), nullptr);
    // An unreadable date must leave no start time behind, and likewise for the frequency below.
    EXPECT_FALSE(r->metadata.start);
    EXPECT_FALSE(r->metadata.frequency);
  }
}

// The centre frequency goes into the auxi chunk for I/Q, and into the
// comment alone for real samples.
TEST(Sigmf, FrequencyOfComplexRecordingsIsForTheAuxiChunk) {
  const auto complex =
      read(meta(R"(, "core:datatype": "ci16_le")", R"([{"core:frequency": 1.2e9}])"));
  ASSERT_TRUE(complex.has_value());
  EXPECT_TRUE(complex->complex);
  // Compared exactly: the value is carried over as a double, with no rounding to whole hertz.
  EXPECT_EQ(complex->metadata.frequency, 1.2e9);
  const auto real = read(meta(R"(, "core:datatype": "ri16_le")", R"([{"core:frequency": 1.2e9}])"));
  ASSERT_TRUE(real.has_value());
  EXPECT_FALSE(real->complex);
  EXPECT_FALSE(real->metadata.frequency);
  EXPECT_EQ(*real->metadata.find("ICMT"), "Centre frequency: 1200000000 Hz");
}

TEST(Sigmf, RefusesWhatAWavFileCannotSayNamingTheField) {
  struct Case {
    std::string json;
    const char* field;
    const char* reason;  // a part of it
  };
  // 4294967296 is 2^32 and would become 0 if cut to 32 bits. 40000 channels of cu8 make 80000 in
  // the WAV file, past its 65535, though 40000 alone would fit. The header_bytes case with an
  // empty first capture shows that later captures are checked too and that the field name carries
  // the index.
  const Case cases[] = {
      {meta(R"(, "core:sample_rate": 8000)"), "global core:datatype", "missing"},
      {meta(R"(, "core:datatype": 8)"), "global core:datatype", "expected a string"},
      {meta(R"(, "core:datatype": "ci12_le")"), "global core:datatype",
       "unknown data type \"ci12_le\""},
      {meta(R"(, "core:datatype": "ci16")"), "global core:datatype", "unknown data type"},
      {meta(R"(, "core:datatype": "ri8_le")"), "global core:datatype", "unknown data type"},
      {meta(R"(, "core:datatype": "cu8", "core:sample_rate": 2.5)"), "global core:sample_rate",
       "2.5 is not a whole number"},
      {meta(R"(, "core:datatype": "cu8", "core:sample_rate": 0)"), "global core:sample_rate",
       "not a whole number"},
      {meta(R"(, "core:datatype": "cu8", "core:sample_rate": 4294967296)"),
       "global core:sample_rate", "from 1 to 2147483647"},
      {meta(R"(, "core:datatype": "cu8", "core:sample_rate": "8000")"), "global core:sample_rate",
       "not a whole number"},
      {meta(R"(, "core:datatype": "cu8", "core:num_channels": 0)"), "global core:num_channels",
       "whole number"},
      {meta(R"(, "core:datatype": "cu8", "core:num_channels": 40000)"), "global core:num_channels",
       "65535"},
      {meta(R"(, "core:datatype": "cu8", "core:trailing_bytes": 4)"), "global core:trailing_bytes",
       "after the samples"},
      {meta(R"(, "core:datatype": "cu8", "core:dataset": "x.bin")"), "global core:dataset",
       "non-conforming"},
      {meta(R"(, "core:datatype": "cu8", "core:metadata_only": true)"), "global core:metadata_only",
       "no samples"},
      {meta(R"(, "core:datatype": "cu8")", R"([{"core:header_bytes": 512}])"),
       "captures[0] core:header_bytes", "header within"},
      {meta(R"(, "core:datatype": "cu8")", R"([{}, {"core:header_bytes": 2}])"),
       "captures[1] core:header_bytes", "header within"},
      {meta(R"(, "core:datatype": "cu8")", R"({})"), "captures", "an array"},
      {R"({"captures": []})", "global", "missing"},
      {R"([1, 2])", "the file", "a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = read(c.json);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().line(), 0u);
    EXPECT_EQ(r.error().field(), c.field);
    // Only part of the reason is compared, so the wording around it can change without touching
    // the table.
    EXPECT_NE(r.error().reason().find(c.reason), std::string_view::npos) << r.error().reason();
  }
  // What WAV can say is not refused: fields at 0, metadata_only false.
  EXPECT_TRUE(read(meta(R"(, "core:datatype": "cu8", "core:trailing_bytes": 0,
      "core:metadata_only": false)",
                        R"([{"core:header_bytes": 0}])")));
}

TEST(Sigmf, InvalidJsonIsPlacedByLineAndColumn) {
  const auto r = read("{\n  \"global\": {\n    \"core:datatype\": \"cu8\"\n    \"x\": 1}}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().line(), 4u);
  EXPECT_EQ(r.error().column(), 5u);
  // The whole text is compared here, so a change in the parser's own messages shows up in this
  // test.
  EXPECT_EQ(r.error().reason(), "invalid JSON: Missing a comma or '}' after an object member");
  // Deep nesting is parsed without recursion, and refused as a document.
  const auto deep = read(std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_FALSE(deep.has_value());
  // Empty text is an error as well, not a document without fields.
  EXPECT_FALSE(read("").has_value());
}

TEST(Sigmf, FilesAreToldBySuffix) {
  EXPECT_EQ(wavwrap::sigmf_file("a/rec.sigmf-meta"), wavwrap::SigmfFile::meta);
  EXPECT_EQ(wavwrap::sigmf_file("rec.sigmf-data"), wavwrap::SigmfFile::data);
  EXPECT_EQ(wavwrap::sigmf_file("rec.sigmf"), wavwrap::SigmfFile::archive);
  EXPECT_EQ(wavwrap::sigmf_file("rec.raw"), wavwrap::SigmfFile::none);
  // Only the suffix at the end is replaced: the folder's own .sigmf stays as it is.
  EXPECT_EQ(wavwrap::sigmf_sibling("d.sigmf/rec.sigmf-meta", ".sigmf-data"),
            "d.sigmf/rec.sigmf-data");
}

}  // namespace

namespace {

TEST(Sigmf, MarksAreTheCapturesAndAnnotationsAsTheyStand) {
  // Written out in full, as meta() always leaves the annotations empty. Two captures and two
  // annotations are usable; the others have a start that is negative, missing or not whole, or are
  // no object at all.
  const std::string json = R"({"global": {"core:datatype": "cf32_le", "core:version": "1.0.0"},
    "captures": [{"core:sample_start": 0, "core:frequency": 433.92e6},
                 {"core:sample_start": 5000}, {"core:sample_start": -1}, "no object"],
    "annotations": [
      {"core:sample_start": 100, "core:sample_count": 50, "core:freq_lower_edge": 433.9e6,
       "core:freq_upper_edge": 434e6, "core:label": "burst", "x:deep": [[1]]},
      {"core:sample_start": 7, "core:label": 12, "core:freq_lower_edge": "low"},
      {"core:sample_count": 9},
      {"core:sample_start": 1.5}]})";
  const wavwrap::SigmfMarks marks = wavwrap::read_sigmf_marks(json);
  // The capture starting at -1 and the string are dropped without an error, and the order of the
  // rest is kept.
  ASSERT_EQ(marks.captures.size(), 2U);
  EXPECT_EQ(marks.captures[0].frequency, 433.92e6);
  EXPECT_EQ(marks.captures[1].sample_start, 5000U);
  // No frequency of its own: the one of the capture before is not carried over.
  EXPECT_FALSE(marks.captures[1].frequency);
  ASSERT_EQ(marks.annotations.size(), 2U);  // no whole sample_start: left out
  const auto& burst = marks.annotations[0];
  EXPECT_EQ(burst.sample_start, 100U);
  EXPECT_EQ(burst.sample_count, 50U);
  EXPECT_EQ(burst.lower_edge, 433.9e6);
  EXPECT_EQ(burst.upper_edge, 434e6);
  EXPECT_EQ(burst.label, "burst");
  // fields holds the annotation as compact JSON, including names the reader has no member for,
  // such as x:deep.
  EXPECT_NE(burst.fields.find(R"("x:deep":[[1]])"), std::string::npos);
  // Fields of the wrong type are left out; the annotation stays.
  EXPECT_EQ(marks.annotations[1].label, "");
  EXPECT_FALSE(marks.annotations[1].lower_edge);
  // The label 12 is no string, so label is empty, yet its value can still be seen in fields.
  EXPECT_NE(marks.annotations[1].fields.find(R"("core:label":12)"), std::string::npos);
}

TEST(Sigmf, MarksOfHostileMetadataStayBounded) {
  // A field nested past what a writer should recurse into is left out of the fields.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string json =
      R"({"annotations": [{"core:sample_start": 1, "core:label": "a", "x:deep": )" + deep + "}]}";
  const auto marks = wavwrap::read_sigmf_marks(json);
  ASSERT_EQ(marks.annotations.size(), 1U);
  // Just the deep field is gone; the ones beside it are kept in their order. The [[1]] of the test
  // before is shallow enough to stay.
  EXPECT_EQ(marks.annotations[0].fields, R"({"core:sample_start":1,"core:label":"a"})");
  // More annotations than a picture shows: the first k_most_marks.
  std::string many = R"({"annotations": [)";
  // Five more than the limit, with a comma before every annotation but the first.
  for (std::size_t i = 0; i < wavwrap::k_most_marks + 5; ++i)
    many += (i ? "," : "") + std::string(R"({"core:sample_start": )") + std::to_string(i) + "}";
  many += "]}";
  EXPECT_EQ(wavwrap::read_sigmf_marks(many).annotations.size(), wavwrap::k_most_marks);
  // Invalid JSON gives empty marks and no error, so a caller cannot tell it from a recording
  // without any.
  EXPECT_TRUE(wavwrap::read_sigmf_marks("not json").annotations.empty());
}

}  // namespace

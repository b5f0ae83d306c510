/*
 * Runs wavwrap's command-line parser on word lists and compares the outcome with tables of
 * expected values. Each row becomes a CommandLine, which builds an argv-like array and hands it to
 * parse_options. The result holds either the parsed options or an error with a problem, the
 * argument at fault and the OUTPUT path if one was found. The tests check that has_value matches
 * the row before reading either side. The parser's strings come from the CommandLine, so each loop
 * declares it before the result and keeps it until the checks are done.
 */
#include "format/options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using wavwrap::Action;
using wavwrap::OptionProblem;

// getopt wants writable strings; these live as long as the parse result.
struct CommandLine {
  // Pointers are taken from words_ after the move, since the parameter no longer holds the
  // strings. Neither words_ nor program_ may change afterwards, and the object should stay where
  // it is: a copy's pointers would still lead to the original's strings.
  explicit CommandLine(std::vector<std::string> words) : words_(std::move(words)) {
    pointers_.push_back(program_.data());
    for (auto& w : words_) pointers_.push_back(w.data());
    // The null entry ends the array as argv[argc] does in main.
    pointers_.push_back(nullptr);
  }
  auto parse() {
    // The span leaves the null out, so its size is argc: three words make five pointers and a span
    // of four.
    return wavwrap::parse_options(std::span<char*>(pointers_.data(), pointers_.size() - 1));
  }

 private:
  // Fills argv[0], which getopt skips when it looks for options.
  std::string program_ = "wavwrap";
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Brackets keep empty words and spaces visible in a failure trace: -f with an empty value prints
// as [-f][].
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += "[" + w + "]";
  return out;
}

TEST(Options, AcceptedForms) {
  struct Case {
    std::vector<std::string> words;
    std::string_view format;
    std::uint16_t channels;
    std::vector<std::string> positionals;
  };
  // Rows without -f or -c show the defaults, u8 and one channel. 65535 is the largest count a
  // 16-bit field holds, and " +7" shows that a leading space and plus sign are accepted. The empty
  // row parses too: missing positionals are not an error at this stage.
  const Case cases[] = {
      {{"in", "out", "8000"}, "u8", 1, {"in", "out", "8000"}},
      {{"-c", "2", "-f", "s16le", "in", "out", "48000"}, "s16le", 2, {"in", "out", "48000"}},
      {{"-c2", "-fs16be", "in", "out", "1"}, "s16be", 2, {"in", "out", "1"}},
      {{"--channels=6", "--format", "f32le", "a", "b", "c"}, "f32le", 6, {"a", "b", "c"}},
      {{"--channels", "3", "--form=alaw", "a", "b", "c"}, "alaw", 3, {"a", "b", "c"}},  // prefixes
      {{"-c", "65535", "a", "b", "c"}, "u8", 65535, {"a", "b", "c"}},
      {{"-c", " +7", "a", "b", "c"}, "u8", 7, {"a", "b", "c"}},
      {{"-f", "s8", "-f", "mulaw", "a", "b", "c"}, "mulaw", 1, {"a", "b", "c"}},  // last wins
      // Options stand anywhere, as GNU tools allow; "--" ends them.
      {{"in", "-c", "2"}, "u8", 2, {"in"}},
      {{"in", "out", "48000", "-c", "2", "-f", "s16le"}, "s16le", 2, {"in", "out", "48000"}},
      {{"in", "--", "-c", "2"}, "u8", 1, {"in", "-c", "2"}},
      {{"--", "-c.raw", "out", "8000"}, "u8", 1, {"-c.raw", "out", "8000"}},
      {{"-", "-", "8000"}, "u8", 1, {"-", "-", "8000"}},
      {{"-c", "2", "-", "out", "8000"}, "u8", 2, {"-", "out", "8000"}},
      {{}, "u8", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    CommandLine line(c.words);
    const auto parsed = line.parse();
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->action, Action::convert);
    EXPECT_EQ(parsed->format.name, c.format);
    EXPECT_EQ(parsed->channels, c.channels);
    // Copied into strings so that the comparison is by text.
    EXPECT_EQ(std::vector<std::string>(parsed->positionals.begin(), parsed->positionals.end()),
              c.positionals);
  }
}

// -r in place of RATE, I/Q formats counting pairs, and the rate's suffixes.
TEST(Options, RatesAndIqPairs) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::uint32_t> rate;
    std::uint16_t channels;
  };
  // An unset rate means RATE was left among the positionals and not read from -r. The suffixes
  // multiply, so 2.4M is 2,400,000 and 44.1k is 44,100. For cs16 and cu8 the count given with -c
  // is doubled, 3 to 6 and 2 to 4, whichever of -c and -f comes first.
  const Case cases[] = {
      {{"-r", "2.4M", "in", "out"}, 2400000, 1},
      {{"--rate=44.1k", "in", "out"}, 44100, 1},
      {{"in", "out", "-r8000"}, 8000, 1},
      {{"-f", "cs16", "-c", "3", "in", "out", "8000"}, std::nullopt, 6},
      {{"-c", "2", "-f", "cu8", "in", "out", "8000"}, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    CommandLine line(c.words);
    const auto parsed = line.parse();
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->rate, c.rate);
    EXPECT_EQ(parsed->channels, c.channels);
  }
  // The suffix is case-sensitive, so 8K is refused where 8k is accepted elsewhere. 44.1 without a
  // suffix is not a whole number of hertz. After --rate the next word is its value even with a
  // leading dash, so -5 is a bad rate and not an unknown option.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"-r", "8K", "in", "out"},
                                                {"-r", "44.1", "in", "out"},
                                                {"--rate", "-5", "in", "out"}}) {
    SCOPED_TRACE(joined(words));
    CommandLine line(words);
    const auto parsed = line.parse();
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().problem, OptionProblem::invalid_rate);
  }
}

TEST(Options, Switches) {
  struct Case {
    std::vector<std::string> words;
    bool align, in_place, sync;
  };
  // -pi is two short options in one word, and -i must still be seen behind -p. After "--" the same
  // -i is a plain argument and sets nothing.
  const Case cases[] = {
      {{"in", "out", "8000"}, false, false, false},
      {{"-a", "in", "out", "8000"}, true, false, false},
      {{"--align", "--fsync", "in", "out", "8000"}, true, false, true},
      {{"-i", "file", "8000"}, false, true, false},
      {{"-pi", "-c2", "file", "8000"}, false, true, false},
      {{"--in-place", "-f", "s16le", "file", "8000"}, false, true, false},
      {{"file", "-i", "8000"}, false, true, false},  // after a positional too
      {{"file", "--", "-i", "8000"}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    CommandLine line(c.words);
    const auto parsed = line.parse();
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->align, c.align);
    EXPECT_EQ(parsed->in_place, c.in_place);
    EXPECT_EQ(parsed->sync, c.sync);
  }
}

// Every mode takes the options that do something in it.
TEST(Options, EachModeTakesItsOwnOptions) {
  struct Case {
    std::vector<std::string> words;
    Action action;
  };
  // In-place work is a switch within a mode, not an action of its own: with -i the action is still
  // convert, unwrap or repair.
  const Case cases[] = {
      {{"-a", "-c", "2", "-f", "s16le", "-m", "title=x", "--bwf", "--start", "2024-01-02T03:04:05",
        "--frequency", "1M", "-p", "--fsync", "--channel-layout", "stereo", "a", "b", "8k"},
       Action::convert},
      {{"-a", "-r", "8k", "-t", "d", "-p", "--fsync", "a", "b"}, Action::convert},
      {{"-i", "-p", "--fsync", "-f", "s16le", "a", "8k"}, Action::convert},
      {{"--unwrap", "-f", "s16be", "-p", "--fsync", "a.wav", "b"}, Action::unwrap},
      {{"--unwrap", "-i", "-f", "s16be", "a.wav"}, Action::unwrap},
      {{"--unwrap", "--sigmf", "-t", "d", "a.wav"}, Action::unwrap},
      {{"--unwrap", "--sigmf", "a.wav", "b.sigmf-meta"}, Action::unwrap},
      {{"--repair", "-o", "b.wav", "-p", "--fsync", "a.wav"}, Action::repair},
      {{"--repair", "--in-place", "a.wav", "b.wav"}, Action::repair},
      {{"--info", "--json", "a.wav"}, Action::info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    CommandLine line(c.words);
    const auto parsed = line.parse();
    // The main check of this test: an option refused for its mode would make the parse fail here.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->action, c.action);
  }
}

TEST(Options, HelpAndVersion) {
  // Help is reported even with valid options before it and an argument after it. --vers works
  // because a long option may be cut to any prefix that fits only one name.
  const std::pair<std::vector<std::string>, Action> cases[] = {
      {{"-h"}, Action::help},
      {{"--help"}, Action::help},
      {{"-c", "2", "--help", "in"}, Action::help},
      {{"--version"}, Action::version},
      {{"--vers"}, Action::version},
  };
  for (const auto& [words, action] : cases) {
    SCOPED_TRACE(joined(words));
    CommandLine line(words);
    const auto parsed = line.parse();
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->action, action);
  }
}

TEST(Options, RefusedFormsSayWhatAndWhere) {
  struct Case {
    std::vector<std::string> words;
    OptionProblem problem;
    std::string argument;
    // Null where no OUTPUT is expected, either because too few arguments stand on the line or
    // because the mode leaves it unreported, as the --unwrap rows with a second argument show.
    const char* output;  // OUTPUT as the error reports it
  };
  // Errors found while reading words quote the option as typed, without its value: --bogus=1 gives
  // --bogus. Errors about modes use the long name even when the short one was typed, so -ai gives
  // --align. An error also outranks a later -h, as the -x -h row shows. Scanning goes on after the
  // first problem, which is how OUTPUT is found behind it.
  const Case cases[] = {
      {{"-x", "in", "out", "8000"}, OptionProblem::unknown_option, "-x", "out"},
      {{"--bogus", "in", "-", "8000"}, OptionProblem::unknown_option, "--bogus", "-"},
      {{"--bogus=1"}, OptionProblem::unknown_option, "--bogus", nullptr},
      {{"--help=yes"}, OptionProblem::unexpected_value, "--help", nullptr},
      {{"-c"}, OptionProblem::missing_value, "-c", nullptr},
      {{"-c", "2", "-f"}, OptionProblem::missing_value, "-f", nullptr},
      {{"--format"}, OptionProblem::missing_value, "--format", nullptr},
      {{"-f", "s17", "in", "out", "8000"}, OptionProblem::unknown_format, "s17", "out"},
      {{"-f", "S16-LE", "a", "b", "c"}, OptionProblem::unknown_format, "S16-LE", "b"},
      {{"-f", "", "a", "b", "c"}, OptionProblem::unknown_format, "", "b"},
      {{"-c", "0", "a", "b", "c"}, OptionProblem::invalid_channels, "0", "b"},
      {{"-c", "65536", "a", "b", "c"}, OptionProblem::invalid_channels, "65536", "b"},
      {{"-c", "2x", "a", "b", "c"}, OptionProblem::invalid_channels, "2x", "b"},
      {{"-c", "-1", "a", "b", "c"}, OptionProblem::invalid_channels, "-1", "b"},
      {{"-c", "", "a", "b", "c"}, OptionProblem::invalid_channels, "", "b"},
      // The first problem is the one reported; OUTPUT is still found.
      {{"-c", "0", "-x", "a", "b", "c"}, OptionProblem::invalid_channels, "0", "b"},
      {{"-x", "-h"}, OptionProblem::unknown_option, "-x", nullptr},
      // A negative number where an argument stands is a rate, and refused as one.
      {{"in", "out", "-5"}, OptionProblem::invalid_rate, "-5", "out"},
      {{"in", "out", "-48000"}, OptionProblem::invalid_rate, "-48000", "out"},
      {{"--unwrap", "--info", "a.wav"}, OptionProblem::two_modes, "--info", nullptr},
      // An option that would do nothing in the mode given.
      {{"--info", "-f", "s16le", "a.wav"}, OptionProblem::not_for_mode, "--format", nullptr},
      {{"--unwrap", "-r", "8k", "a.wav", "b"}, OptionProblem::not_for_mode, "--rate", nullptr},
      {{"--repair", "-t", "d", "a.wav"}, OptionProblem::not_for_mode, "--target-directory",
       nullptr},
      {{"-i", "-t", "d", "a"}, OptionProblem::not_for_mode, "--in-place", nullptr},
      {{"-ai", "file", "8000"}, OptionProblem::not_for_mode, "--align", nullptr},
      {{"--unwrap", "-i", "--sigmf", "a.wav"}, OptionProblem::not_for_mode, "--sigmf", nullptr},
      {{"--json", "in", "-", "8000"}, OptionProblem::only_for_mode, "--json", "-"},
      {{"--sigmf", "-t", "d", "a"}, OptionProblem::only_for_mode, "--sigmf", nullptr},
      {{"-o", "x.wav", "--unwrap", "a.wav", "b"}, OptionProblem::only_for_mode, "--output",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    CommandLine line(c.words);
    const auto parsed = line.parse();
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().problem, c.problem);
    EXPECT_EQ(parsed.error().argument, c.argument);
    // The null case is split off because the text comparison below needs a real string on both
    // sides.
    if (c.output == nullptr) {
      EXPECT_EQ(parsed.error().output_path, nullptr);
    } else {
      ASSERT_NE(parsed.error().output_path, nullptr);
      EXPECT_STREQ(parsed.error().output_path, c.output);
    }
  }
}

}  // namespace

namespace {

// A layout gives the speakers; the channel count follows from it, or must
// agree with -c where both are given.
TEST(Options, ChannelLayouts) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::uint32_t> mask;  // unset: refused
    std::uint16_t channels;
    // Read only for refused rows; the default merely fills the field in the others.
    OptionProblem problem = OptionProblem::unknown_option;
  };
  // Each bit of the mask is one speaker, so the channel count is the number of set bits: 0x60F has
  // six, 0xFF eight. "none" gives a mask of 0, which differs from an unset one, and leaves the
  // count to -c. 5.1 needs six channels and clashes with -c 2. Hexadecimal masks need at least one
  // digit and must fit 32 bits; 0x1FFFFFFFF takes 33.
  const Case cases[] = {
      {{"--channel-layout", "5.1(side)", "a", "b", "c"}, 0x60F, 6},
      {{"--channel-layout=7.1(wide)", "a", "b", "c"}, 0xFF, 8},
      {{"-c", "2", "--channel-layout", "stereo", "a", "b", "c"}, 0x3, 2},
      {{"--channel-layout", "0x3F", "a", "b", "c"}, 0x3F, 6},
      {{"-c", "4", "--channel-layout", "none", "a", "b", "c"}, 0, 4},  // no speakers: -c counts
      {{"a", "b", "c"}, std::nullopt, 1},                              // the usual ones
      {{"-c", "2", "--channel-layout", "5.1", "a", "b", "c"},
       {},
       0,
       OptionProblem::channel_layout_mismatch},
      {{"--channel-layout", "22.2", "a", "b", "c"}, {}, 0, OptionProblem::unknown_channel_layout},
      {{"--channel-layout", "0x", "a", "b", "c"}, {}, 0, OptionProblem::unknown_channel_layout},
      {{"--channel-layout", "0x1FFFFFFFF", "a", "b", "c"},
       {},
       0,
       OptionProblem::unknown_channel_layout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    CommandLine line(c.words);
    const auto parsed = line.parse();
    // A channel count of 0 is what marks a refused row. The unset mask cannot do it, because the
    // row with no layout option also has one and must parse.
    if (c.channels == 0) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().problem, c.problem);
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    // Both sides are optional, so an unset mask matches only an unset one and never a mask of 0.
    EXPECT_EQ(parsed->speaker_mask, c.mask);
    EXPECT_EQ(parsed->channels, c.channels);
  }
}

}  // namespace

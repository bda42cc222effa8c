// The host's parsers and formatters on their own: option values (sizes, disk names, dates,
// levels, extra fields), the command-line parser (GNU order, clusters, attached values,
// abbreviations, "--"), JSON quoting, the progress line and the message forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_text.h"
#include "json_writer.h"
#include "progress_display.h"
#include "settings.h"
#include "tools/json_value.h"
#include "value_parsers.h"

namespace tarnex::cli {
namespace {

// Hands texts and values straight to the program's helper functions and compares what comes back,
// without starting a child process. Larger sets of inputs stand in tables run through one loop,
// which prints the input or the message on failure so that the row can be found. A rejected option
// value is an empty optional, while the command-line parser reports trouble as a non-empty
// `error`, so that is checked before `settings` is read. The JSON writer's output is checked by
// reading it back with the tests' own reader.
TEST(CliValueParsers, ByteCountsAndSplitSizes) {
  struct Case {
    const char* text;
    std::optional<uint32_t> bytes;
  };
  // Suffixes count in powers of 1024: "64k" is 64 * 1024 = 65536. The result must fit 32 bits, so
  // 3G (3221225472) passes, while 4G and 4294967296 are one above the largest value and must be
  // refused, not wrapped to 0.
  const Case cases[] = {
      {"0", 0u},
      {"12345", 12345u},
      {"64k", 65536u},
      {"64K", 65536u},
      {"3M", 3u << 20},
      {"2G", 2u << 30},
      {"3G", 3u << 30},
      {"4G", std::nullopt},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"k", std::nullopt},
      {"-1", std::nullopt},
      {"1.5M", std::nullopt},
      {"10 k", std::nullopt},
      {"12kb", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseByteCount(c.text), c.bytes) << c.text;

  // Disk names are matched without regard to case, and two spellings may share one size. Text that
  // is no disk name can still be a byte count: "100k" is 100 * 1024 = 102400.
  EXPECT_EQ(ParseSplitSize("floppy-1.44"), 1457664u);
  EXPECT_EQ(ParseSplitSize("FLOPPY-720K"), 730112u);
  EXPECT_EQ(ParseSplitSize("tcsCDR"), 681574400u);
  EXPECT_EQ(ParseSplitSize("cd-r"), 681574400u);
  EXPECT_EQ(ParseSplitSize("100k"), 102400u);
  // The beginning of a disk name is not enough.
  EXPECT_EQ(ParseSplitSize("floppy"), std::nullopt);
}

TEST(CliValueParsers, Dates) {
  struct Case {
    const char* text;
    bool valid;
    CalendarTime time;
  };
  // Parts of the time that are left out become zero. Each field needs its full number of digits,
  // the date must exist in the calendar (29 February in 2024 but not in 2021), and nothing may
  // follow the seconds.
  const Case cases[] = {
      {"2021-03-04", true, {2021, 3, 4, 0, 0, 0, 0}},
      {"2021-03-04T05:06", true, {2021, 3, 4, 5, 6, 0, 0}},
      {"2021-03-04 05:06:07", true, {2021, 3, 4, 5, 6, 7, 0}},
      {"2024-02-29", true, {2024, 2, 29, 0, 0, 0, 0}},
      {"2021-02-29", false, {}},
      {"2021-13-01", false, {}},
      {"2021-3-4", false, {}},
      {"2021-03-04T5:06", false, {}},
      {"2021-03-04T05:06:07Z", false, {}},
      {"2021-03-04X05:06", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    const std::optional<EntryTime> parsed = ParseDate(c.text);
    // The assertion comes first so that a wrongly accepted or refused text is reported by itself,
    // before any time is compared.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->time, c.time) << c.text;
    }
  }
}

TEST(CliValueParsers, LevelsExtraFieldsAndSpanning) {
  EXPECT_EQ(ParseLevel("0"), 0);
  EXPECT_EQ(ParseLevel("9"), 9);
  EXPECT_EQ(ParseLevel("10"), std::nullopt);
  EXPECT_EQ(ParseLevel("-1"), std::nullopt);
  // The names combine as bits: "ut" is 1, "ntfs" and "unicode" together are 10, and all four make
  // 15, which leaves 4 for "sd".
  EXPECT_EQ(ParseExtraHeaders("none"), 0);
  EXPECT_EQ(ParseExtraHeaders("ut"), 1);
  EXPECT_EQ(ParseExtraHeaders("ntfs,unicode"), 10);
  EXPECT_EQ(ParseExtraHeaders("UT,ntfs,sd,unicode"), 15);
  // "none" cannot be combined with other names, and a trailing comma counts as an empty, unknown
  // name.
  EXPECT_EQ(ParseExtraHeaders("none,ut"), std::nullopt);
  EXPECT_EQ(ParseExtraHeaders("ut,"), std::nullopt);
  EXPECT_EQ(ParseExtraHeaders("zip64"), std::nullopt);
  EXPECT_EQ(ParseSpan("never"), 0);
  EXPECT_EQ(ParseSpan("always"), 1);
  EXPECT_EQ(ParseSpan("removable"), 2);
  EXPECT_EQ(ParseSpan("floppy"), std::nullopt);
}

// Puts a program name in front, as main would receive it, so an empty list gives an argument count
// of 1. No null pointer closes the array, so the parser has to stop by the count.
ParseOutcome Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tarnex");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CliCommandLine, OptionsStandAnywhereInTheGnuManner) {
  // "-rj9" is three options in one cluster, "-bsrc" carries its value attached, and "--tem" is
  // short for the one long option it fits. After "--" even "-v" and "--store" are plain masks.
  const ParseOutcome parsed =
      Parse({"zip", "a.zip", "-rj9", "-bsrc", "docs/*", "--level=3", "-x", "*.o", "--exclude=*.a",
             "--tem", "/tmp/t", "--", "-v", "--store"});
  ASSERT_EQ(parsed.error, "");
  const Settings& s = parsed.settings;
  EXPECT_EQ(s.command, Command::Zip);
  EXPECT_EQ(s.archive, u"a.zip");
  EXPECT_EQ(s.masks, (std::vector<std::u16string>{u"docs/*", u"-v", u"--store"}));
  EXPECT_TRUE(s.recurse);
  EXPECT_TRUE(s.junkPaths);
  EXPECT_EQ(s.level, 3);  // the last of -9 and --level=3
  EXPECT_EQ(s.basePath, u"src");
  EXPECT_EQ(s.excludes, (std::vector<std::u16string>{u"*.o", u"*.a"}));
  EXPECT_EQ(s.tempDir, u"/tmp/t");
  // Together with the masks above, this shows that the words after "--" were not read as options
  // as well.
  EXPECT_FALSE(s.verbose);
  EXPECT_FALSE(s.store);
}

TEST(CliCommandLine, EachCommandTakesItsOwnOperandsAndOptions) {
  const ParseOutcome convert = Parse({"convert", "--split", "floppy-1.44", "in.zip", "out.zip"});
  ASSERT_EQ(convert.error, "");
  EXPECT_EQ(convert.settings.archive, u"in.zip");
  EXPECT_EQ(convert.settings.destination, u"out.zip");
  EXPECT_EQ(convert.settings.splitSize, 1457664u);

  // An option such as -v may stand before the command.
  const ParseOutcome describe = Parse({"-v", "describe", "skip", "12"});
  ASSERT_EQ(describe.error, "");
  EXPECT_TRUE(describe.settings.verbose);
  EXPECT_EQ(describe.settings.describeTable, "skip");

  const ParseOutcome unzip = Parse({"unzip", "a.zip", "-on", "-d", "out", "--to-stdout"});
  ASSERT_EQ(unzip.error, "");
  // Both letters of "-on" take effect; the parser lets the two settings stand side by side.
  EXPECT_TRUE(unzip.settings.overwrite);
  EXPECT_TRUE(unzip.settings.skipExisting);
  EXPECT_EQ(unzip.settings.unzipTo, u"out");

  // Asking for help lifts the need for operands: "remove" with nothing but an archive is an error
  // in the table below.
  const ParseOutcome help = Parse({"remove", "--help"});
  EXPECT_EQ(help.error, "");
  EXPECT_TRUE(help.settings.help);
  EXPECT_EQ(help.settings.command, Command::Remove);

  struct Bad {
    std::vector<const char*> args;
    const char* message;
  };
  // Options belong to commands: --to-stdout is known to unzip but not to zip, and -9 the other way
  // round. Before the command, -x is unknown although zip accepts it.
  const std::vector<Bad> bad = {
      {{"zip", "a.zip", "--skip"}, "ambiguous option --skip"},
      {{"zip", "a.zip", "--to-stdout"}, "unknown option --to-stdout"},
      {{"unzip", "a.zip", "-9"}, "unknown option -9"},
      {{"zip", "a.zip", "-b"}, "option --base-path needs a value"},
      {{"zip", "a.zip", "--store=yes"}, "option --store takes no value"},
      {{"zip", "-pmypassword", "a.zip"}, "-p takes no value: it asks for the password"},
      {{"remove", "a.zip"}, "missing operand"},
      {{"info", "a.zip", "b.zip"}, "too many operands"},
      {{"-x", "zip"}, "unknown option -x"},
      {{}, "no command given"},
  };
  for (const Bad& b : bad) {
    const ParseOutcome outcome = Parse(b.args);
    EXPECT_NE(outcome.error.find(b.message), std::string::npos) << outcome.error;
    // A password attached to -p by mistake must not be repeated in the error message.
    EXPECT_EQ(outcome.error.find("mypassword"), std::string::npos);
  }
}

TEST(CliJson, QuotingEscapesAndRepairs) {
  EXPECT_EQ(JsonQuote("plain"), "\"plain\"");
  EXPECT_EQ(JsonQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonQuote("tab\there\nnl\x01"), "\"tab\\there\\nnl\\u0001\"");
  // The literals are split because a hex escape takes in every hex digit that follows: "\x9Fe"
  // would be read as one escape. Valid UTF-8 passes through unescaped.
  EXPECT_EQ(JsonQuote("gr\xC3\xBC\xC3\x9F"
                      "e"),
            "\"gr\xC3\xBC\xC3\x9F"
            "e\"");
  // A stray byte, an overlong form and an encoded surrogate become U+FFFD.
  EXPECT_EQ(JsonQuote("\xFF"), "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(JsonQuote("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // Each bad byte is replaced on its own, so this three-byte form yields three replacement
  // characters.
  EXPECT_EQ(JsonQuote("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");

  JsonWriter json;
  json.BeginObject();
  json.Key("list");
  json.BeginArray();
  // Line breaks are asked for around the items, while commas are left to the writer; the parse
  // below fails if the two get in each other's way.
  json.NewLine();
  json.Integer(-1);
  json.NewLine();
  json.Unsigned(4294967295u);
  json.NewLine();
  json.EndArray();
  json.Key("ok");
  json.Bool(true);
  json.EndObject();
  const std::optional<testing::JsonValue> parsed = testing::JsonReader::Parse(json.Text());
  ASSERT_TRUE(parsed) << json.Text();
  EXPECT_EQ(parsed->Find("list")->items.size(), 2u);
  // The value lies above the signed 32-bit range, so it would come back negative if it were
  // narrowed on the way.
  EXPECT_EQ(parsed->Find("list")->items[1].Integer(), 4294967295);
  EXPECT_TRUE(parsed->Find("ok")->boolean);
}

TEST(CliProgress, PercentagesAndTheLine) {
  // A total of zero gives 0 instead of a division by zero. Results round to the nearest (66.7
  // becomes 67), and more done than planned stays at 100.
  EXPECT_EQ(Percentage(0, 0), 0u);
  EXPECT_EQ(Percentage(1, 3), 33u);
  EXPECT_EQ(Percentage(2, 3), 67u);
  EXPECT_EQ(Percentage(5, 5), 100u);
  EXPECT_EQ(Percentage(7, 5), 100u);
  EXPECT_EQ(Percentage(uint64_t{1} << 41, uint64_t{1} << 42), 50u);

  ProgressSnapshot snapshot;
  snapshot.filesTotal = 10;
  snapshot.filesDone = 4;
  snapshot.bytesTotal = 4 << 20;
  snapshot.bytesDone = 1 << 20;
  snapshot.currentName = "docs/a.txt";
  const std::string line = ProgressDisplay::Render("zipping", snapshot, 2.0, 200);
  // 1 of 4 MiB is 25%, which fills 5 of the 20 cells; the file count does not enter into it. 1 MiB
  // in 2 seconds is 512 KiB/s, and the remaining 3 MiB at that rate take 6 seconds.
  EXPECT_EQ(line,
            "zipping [#####---------------]  25%  4/10 files  1.0 MiB of 4.0 MiB  "
            "512 KiB/s  0:06 left  docs/a.txt");
  // Cut to the terminal's width, one column kept free.
  EXPECT_EQ(ProgressDisplay::Render("zipping", snapshot, 2.0, 40).size(), 39u);
  // No rate before half a second has passed.
  EXPECT_EQ(ProgressDisplay::Render("zipping", snapshot, 0.1, 200).find("/s"), std::string::npos);
}

TEST(CliText, NamesTimesAndMessages) {
  EXPECT_EQ(DisplayName(u"docs\\sub\\a.txt"), "docs/sub/a.txt");
  EXPECT_EQ(DisplayName(u"gr\u00FC\u00DFe"),
            "gr\xC3\xBC\xC3\x9F"
            "e");
  // The 999 is dropped, not rounded up, so the seconds stay at 08.
  EXPECT_EQ(FormatTime(EntryTime::FromCalendar({2021, 3, 4, 5, 6, 8, 999})), "2021-03-04T05:06:08");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(ResultLine(518), "tarnex: 518 Operation aborted by user.");
  EXPECT_EQ(CodeWithText(CodeTable::Warning, 323), "323 (no file matches this mask)");
  // A number without a text in the table is printed alone, without empty brackets.
  EXPECT_EQ(CodeWithText(CodeTable::Error, 7), "7");
}

}  // namespace
}  // namespace tarnex::cli

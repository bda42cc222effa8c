/*
 * Turns the argument vector into a Settings value and builds the help from the same two constant
 * tables, so parsing and documentation share their rows. A Parser reads global options first, then
 * the command name, then options and operands in mixed order; once the command is known, its bit
 * decides which option rows apply. A matched row goes through one switch that stores or converts
 * its value, and operands are checked and assigned last. The first error stops the parse and comes
 * back as text in ParseOutcome, with the settings filled only as far as the parse got.
 */
#include "settings.h"

#include <array>
#include <cstring>
#include <string_view>

#include "display_text.h"
#include "value_parsers.h"

namespace tarnex::cli {
namespace {

// Commands as bits, so that each option names the commands that take it.
enum : uint32_t {
  kZip = 1u << 0,
  kUnzip = 1u << 1,
  kList = 1u << 2,
  kTest = 1u << 3,
  kInfo = 1u << 4,
  kRemove = 1u << 5,
  kConvert = 1u << 6,
  kPreview = 1u << 7,
  kDescribe = 1u << 8,
  kGlobal = 1u << 9,  // before the command
  // Bits 0 to 9, kGlobal included, so options marked kAll are also taken before the command. A
  // further command bit needs a wider mask, for example 0x7FF for a bit 10.
  kAll = 0x3FF,
};

// Ties a row of kOptions to its case in Parser::Apply. Digit has no row: ShortCluster builds its
// own OptionSpec for -0 ... -9, which then shares the case of Level.
enum class Id {
  Quiet,
  Verbose,
  Help,
  Version,
  BasePath,
  Recurse,
  JunkPaths,
  Exclude,
  Folders,
  Newer,
  Older,
  MinSize,
  MaxSize,
  SkipExisting,
  NeverOverwrite,
  SkipNotExisting,
  SkipOlder,
  SkipOlderVersion,
  Level,
  Digit,
  Store,
  Split,
  Span,
  Sfx,
  Comment,
  NoTemp,
  TempDir,
  Move,
  Extra,
  Replace,
  PasswordFile,
  PromptPassword,
  Directory,
  Overwrite,
  ToStdout,
  Json,
  HeadersOnly,
  Sizes,
};

// An option needs at least one of the two names, because Spelled falls back to shortName when
// longName is null. A non-null argument makes the parser demand a value and is also the
// placeholder shown in the help.
struct OptionSpec {
  Id id;
  char shortName;        // 0: none
  const char* longName;  // null: none
  const char* argument;  // null: takes no value
  uint32_t commands;
  const char* help;
  const char* byDefault;  // null: nothing to say
};

// Sets of command bits shared by several rows. Adding a command to one of them gives it the whole
// group of options, in parsing and in help.
constexpr uint32_t kSelect = kZip | kPreview;
constexpr uint32_t kFilter = kZip | kPreview | kUnzip | kList | kRemove;
constexpr uint32_t kPasswords = kZip | kUnzip | kTest;

// Rows appear in the help in this order. Among the rows one command accepts, a short letter must
// stay unique, since ShortCluster keeps the last match; a new long name can make an abbreviation
// ambiguous that worked before. A new option takes an Id, a row and a case in Apply: the switch
// there has no default, so with a forgotten case the option would be accepted and do nothing.
constexpr std::array kOptions = {
    OptionSpec{Id::BasePath, 'b', "base-path", "DIR", kSelect,
               "folder the masks are relative to (BasePath)", "the current folder"},
    OptionSpec{Id::Recurse, 'r', "recurse", nullptr, kFilter,
               "masks also match in subfolders (ProcessSubfolders)", "off"},
    OptionSpec{Id::JunkPaths, 'j', "junk-paths", nullptr, kSelect | kUnzip | kList | kConvert,
               "names without their folders (PreservePaths off)", "paths kept"},
    OptionSpec{Id::Exclude, 'x', "exclude", "MASK", kFilter,
               "leave out what MASK matches (FilesToExclude); repeatable", "none"},
    OptionSpec{Id::Folders, 0, "folders", nullptr, kFilter,
               "take folder entries too (ExcludedFileAttributes without folders)",
               "folder entries left out"},
    OptionSpec{Id::Newer, 0, "newer", "DATE", kFilter,
               "only files modified at or after DATE, YYYY-MM-DD[THH:MM[:SS]] (MinDateToProcess)",
               "no limit"},
    OptionSpec{Id::Older, 0, "older", "DATE", kFilter,
               "only files modified at or before DATE (MaxDateToProcess)", "no limit"},
    OptionSpec{Id::MinSize, 0, "min-size", "N", kFilter,
               "only files of at least N bytes; k, M, G suffixes (MinSizeToProcess)", "0"},
    OptionSpec{Id::MaxSize, 0, "max-size", "N", kFilter,
               "only files of at most N bytes, 0 for no limit (MaxSizeToProcess)", "0"},
    OptionSpec{Id::SkipExisting, 0, "skip-existing", nullptr, kZip | kUnzip | kList | kConvert,
               "skip files whose name is already there (SkipIfExisting)", "off"},
    OptionSpec{Id::NeverOverwrite, 'n', "never-overwrite", nullptr, kUnzip | kList,
               "never overwrite an existing file (SkipIfExisting)", "off"},
    OptionSpec{Id::SkipNotExisting, 0, "skip-not-existing", nullptr,
               kZip | kUnzip | kList | kConvert,
               "only files that are already there: freshen (SkipIfNotExisting)", "off"},
    OptionSpec{Id::SkipOlder, 0, "skip-older", nullptr, kZip | kUnzip | kList | kConvert,
               "skip files not newer than the one already there (SkipIfOlderDate)", "off"},
    OptionSpec{Id::SkipOlderVersion, 0, "skip-older-version", nullptr, kZip | kUnzip,
               "keep a file whose version is higher (SkipIfOlderVersion)", "off"},
    OptionSpec{Id::Level, 'l', "level", "N", kSelect,
               "compression level 0 to 9 (CompressionLevel); -0 ... -9 alike", "6"},
    OptionSpec{Id::Store, 0, "store", nullptr, kSelect,
               "store without compressing (CompressionMethod 0)", "deflate"},
    OptionSpec{Id::Extra, 0, "extra", "LIST", kSelect,
               "extra fields, of ut, ntfs, sd, unicode or none (ExtraHeaders)", "ntfs,unicode"},
    OptionSpec{Id::Split, 0, "split", "SIZE", kZip | kConvert,
               "split into parts of SIZE bytes; k, M, G suffixes or a disk name such as "
               "floppy-1.44 (SplitSize)",
               "no splitting"},
    OptionSpec{Id::Span, 0, "span", "MODE", kZip | kConvert,
               "spread over disks: never, always or removable (SpanMultipleDisks)", "removable"},
    OptionSpec{Id::Sfx, 0, "sfx", "MODULE", kZip | kConvert,
               "put the self-extractor program MODULE in front (SfxBinaryModule)", "none"},
    OptionSpec{Id::Comment, 'z', "comment", "TEXT", kZip | kConvert | kRemove,
               "set the archive comment to TEXT", "kept as it is"},
    OptionSpec{Id::NoTemp, 0, "no-temp", nullptr, kZip | kConvert | kRemove,
               "update in place, without a temporary file (UseTempFile off)",
               "temporary file used"},
    OptionSpec{Id::TempDir, 0, "temp-dir", "DIR", kZip | kConvert | kRemove,
               "folder of the temporary file (TempFolder)", "the system's temporary folder"},
    OptionSpec{Id::Move, 0, "move", nullptr, kZip,
               "delete the zipped files once the archive tests sound (DeleteZippedFiles)", "off"},
    OptionSpec{Id::Replace, 0, "replace", "MODE", kZip | kConvert,
               "a name already in the archive: ask, always or never replace it", "always"},
    OptionSpec{Id::PasswordFile, 0, "password-file", "FILE", kPasswords,
               "the password is the first line of FILE", "TARNEX_PASSWORD, else none"},
    OptionSpec{Id::PromptPassword, 'p', nullptr, nullptr, kPasswords,
               "ask for the password without echo (twice when zipping)",
               "TARNEX_PASSWORD, else none"},
    OptionSpec{Id::Directory, 'd', "directory", "DIR", kUnzip | kList,
               "extract into DIR (UnzipToFolder)", "the current folder"},
    OptionSpec{Id::Overwrite, 'o', "overwrite", nullptr, kUnzip,
               "replace existing files without asking", "ask on a terminal, else never replace"},
    OptionSpec{Id::ToStdout, 0, "to-stdout", nullptr, kUnzip,
               "write the entries' data to standard output", "off"},
    OptionSpec{Id::Json, 0, "json", nullptr, kList | kInfo, "print JSON", "a table"},
    OptionSpec{Id::HeadersOnly, 0, "headers-only", nullptr, kTest,
               "check the local headers only, not the data", "headers and data"},
    OptionSpec{Id::Sizes, 0, "sizes", nullptr, kPreview,
               "also compress each file to tell the compressed total", "off"},
    OptionSpec{Id::Quiet, 'q', "quiet", nullptr, kAll, "no progress line and no per-file lines",
               "off"},
    OptionSpec{Id::Verbose, 'v', "verbose", nullptr, kAll, "one line per file", "off"},
    OptionSpec{Id::Help, 'h', "help", nullptr, kAll, "show this help", nullptr},
    OptionSpec{Id::Version, 0, "version", nullptr, kAll, "show the version", nullptr},
};

// Parser::Operands checks the two limits before it indexes the operand list, so they must match
// what its switch reads: convert and describe read two operands, and their minimum of 2 guarantees
// them.
struct CommandSpec {
  Command command;
  uint32_t bit;
  const char* name;
  const char* operands;
  const char* summary;
  size_t minOperands;
  size_t maxOperands;  // SIZE_MAX: any number
};

// Command::None has no row, so looking it up gives null; CommandName and HelpText use that to
// speak for the program as a whole.
constexpr std::array kCommands = {
    CommandSpec{Command::Zip, kZip, "zip", "ARCHIVE [MASK...]", "Create or update ARCHIVE", 1,
                SIZE_MAX},
    CommandSpec{Command::Unzip, kUnzip, "unzip", "ARCHIVE [MASK...]", "Extract entries", 1,
                SIZE_MAX},
    CommandSpec{Command::List, kList, "list", "ARCHIVE [MASK...]", "List entries", 1, SIZE_MAX},
    CommandSpec{Command::Test, kTest, "test", "ARCHIVE", "Test entries", 1, 1},
    CommandSpec{Command::Info, kInfo, "info", "ARCHIVE", "Sum up ARCHIVE", 1, 1},
    CommandSpec{Command::Remove, kRemove, "remove", "ARCHIVE MASK...", "Remove entries", 2,
                SIZE_MAX},
    CommandSpec{Command::Convert, kConvert, "convert", "SOURCE DEST",
                "Copy SOURCE into DEST (single, split, spanned, self-extracting)", 2, 2},
    CommandSpec{Command::Preview, kPreview, "preview", "[MASK...]",
                "Show the files a zip would take", 0, SIZE_MAX},
    CommandSpec{Command::Describe, kDescribe, "describe", "error|warning|skip CODE",
                "Print the text of a result, warning or skip code", 2, 2},
};

// Returns a pointer into kCommands, valid for the whole run, or null for a value without a row.
const CommandSpec* FindCommand(Command command) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.command == command) return &spec;
  }
  return nullptr;
}

// Names must match in full and in case. Unlike long options, commands cannot be abbreviated, so
// 'conv' finds nothing.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& spec : kCommands) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// Walks argv once from left to right through next_, which Run and TakeValue both advance, so one
// object serves a single Run. The helpers return false after storing a message in error_, and
// their callers stop on that. The string_views point into argv, which must stay unchanged during
// the parse.
class Parser {
 public:
  Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  ParseOutcome Run();

 private:
  // Applies one option; false after a usage error.
  bool Apply(const OptionSpec& option, std::string_view value);
  bool ShortCluster(std::string_view cluster);
  bool LongOption(std::string_view text);
  // Returns false in every case so that callers can write return Fail(...). An earlier message is
  // kept, so the user sees the first cause.
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  // Before the command, commandBit_ is kGlobal, a bit that only the kAll rows carry. So -r is
  // unknown there, although 'zip -r' works.
  bool Accepts(const OptionSpec& option) const { return (option.commands & commandBit_) != 0; }
  // The next argument as an option's value.
  bool TakeValue(const OptionSpec& option, std::string_view& value);
  bool Operands(const std::vector<std::string_view>& operands);
  std::string Spelled(const OptionSpec& option) const {
    return option.longName != nullptr ? std::string("--") + option.longName
                                      : std::string("-") + option.shortName;
  }

  int argc_;
  const char* const* argv_;
  // Index of the next unread argument; it starts at 1 because argv[0] is the program name.
  int next_ = 1;
  Settings settings_;
  uint32_t commandBit_ = kGlobal;
  std::string commandName_ = "tarnex";
  std::string error_;
};

// Takes the following argument whatever it looks like: in 'zip -b -r a.zip' the base folder
// becomes '-r', and a '--' would be consumed the same way. Moving next_ past it keeps Run from
// reading the value again as an operand.
bool Parser::TakeValue(const OptionSpec& option, std::string_view& value) {
  if (next_ >= argc_) return Fail("option " + Spelled(option) + " needs a value");
  value = argv_[next_++];
  return true;
}

// Callers have already checked that the command accepts the option, and pass an empty value for
// one that takes none. A repeated option overwrites its earlier value, except --exclude, which
// collects them.
bool Parser::Apply(const OptionSpec& option, std::string_view value) {
  Settings& s = settings_;
  const std::string bad = "invalid value for " + Spelled(option) + ": '" + std::string(value) + "'";
  switch (option.id) {
    case Id::Quiet:
      s.quiet = true;
      break;
    case Id::Verbose:
      s.verbose = true;
      break;
    case Id::Help:
      s.help = true;
      break;
    case Id::Version:
      s.version = true;
      break;
    case Id::BasePath:
      s.basePath = FromArgument(value);
      break;
    case Id::Recurse:
      s.recurse = true;
      break;
    case Id::JunkPaths:
      s.junkPaths = true;
      break;
    case Id::Exclude:
      s.excludes.push_back(FromArgument(value));
      break;
    case Id::Folders:
      s.folders = true;
      break;
    case Id::Newer:
      // The result is stored first and then tested for presence, not for its value. In the cases
      // below that use this form, a parsed 0 therefore passes, as --max-size and --level need.
      if (!(s.newer = ParseDate(value))) return Fail(bad);
      break;
    case Id::Older:
      if (!(s.older = ParseDate(value))) return Fail(bad);
      break;
    case Id::MinSize:
      if (!(s.minSize = ParseByteCount(value))) return Fail(bad);
      break;
    case Id::MaxSize:
      if (!(s.maxSize = ParseByteCount(value))) return Fail(bad);
      break;
    case Id::SkipExisting:
    // Both options set one flag, so Settings does not tell them apart; they differ only in name
    // and in the commands that take them.
    case Id::NeverOverwrite:
      s.skipExisting = true;
      break;
    case Id::SkipNotExisting:
      s.skipNotExisting = true;
      break;
    case Id::SkipOlder:
      s.skipOlder = true;
      break;
    case Id::SkipOlderVersion:
      s.skipOlderVersion = true;
      break;
    case Id::Level:
    // '-9' arrives as Digit and '-l 9' as Level, both with the value "9"; the last one given wins.
    case Id::Digit:
      if (!(s.level = ParseLevel(value))) return Fail(bad);
      break;
    case Id::Store:
      s.store = true;
      break;
    case Id::Extra:
      if (!(s.extraHeaders = ParseExtraHeaders(value))) return Fail(bad);
      break;
    case Id::Split:
      if (!(s.splitSize = ParseSplitSize(value))) return Fail(bad);
      break;
    case Id::Span:
      if (!(s.span = ParseSpan(value))) return Fail(bad);
      break;
    case Id::Sfx:
      s.sfxModule = FromArgument(value);
      break;
    case Id::Comment:
      s.comment = FromArgument(value);
      break;
    case Id::NoTemp:
      s.noTemp = true;
      break;
    case Id::TempDir:
      s.tempDir = FromArgument(value);
      break;
    case Id::Move:
      s.move = true;
      break;
    case Id::Replace:
      // The words are compared exactly, so 'Always' is refused. Without the option, replace stays
      // empty instead of becoming Always, so a reader of Settings can tell a default from a
      // choice.
      if (value == "ask") {
        s.replace = ReplacePolicy::Ask;
      } else if (value == "always") {
        s.replace = ReplacePolicy::Always;
      } else if (value == "never") {
        s.replace = ReplacePolicy::Never;
      } else {
        return Fail(bad);
      }
      break;
    case Id::PasswordFile:
      // Stays in the bytes typed, unlike the other folders and files, which go through
      // FromArgument to become 16-bit text.
      s.passwordFile = std::string(value);
      break;
    case Id::PromptPassword:
      s.promptPassword = true;
      break;
    case Id::Directory:
      s.unzipTo = FromArgument(value);
      break;
    case Id::Overwrite:
      s.overwrite = true;
      break;
    case Id::ToStdout:
      s.toStdout = true;
      break;
    case Id::Json:
      s.json = true;
      break;
    case Id::HeadersOnly:
      s.headersOnly = true;
      break;
    case Id::Sizes:
      s.sizes = true;
      break;
  }
  return true;
}

// Letters are applied one by one until one takes a value; that one gets the rest of the cluster,
// or the next argument if nothing is left. '-rl9' sets recurse and then the level from "9", and
// '-r9' does the same by way of the digit. An '=' is not stripped here, so '-l=9' passes "=9" as
// the value.
bool Parser::ShortCluster(std::string_view cluster) {
  // cluster is what follows the '-': one or more letters, the last may take a value.
  for (size_t i = 0; i < cluster.size(); ++i) {
    const char letter = cluster[i];
    if (letter >= '0' && letter <= '9') {
      // Takes the place of a table row so that digits pass through Accepts and Apply like other
      // options. Its commands equal those of the Level row, so unzip refuses -5; the two must
      // change together.
      static constexpr OptionSpec kDigit{Id::Digit, 0, nullptr, nullptr, kSelect, "", nullptr};
      if (!Accepts(kDigit)) return Fail(std::string("unknown option -") + letter);
      if (!Apply(kDigit, cluster.substr(i, 1))) return false;
      continue;
    }
    const OptionSpec* found = nullptr;
    for (const OptionSpec& option : kOptions) {
      if (option.shortName == letter && Accepts(option)) found = &option;
    }
    if (found == nullptr) return Fail(std::string("unknown option -") + letter);
    // This refuses '-pq' as well, although -q is an option; '-qp' works because p comes last.
    if (found->id == Id::PromptPassword && i + 1 < cluster.size()) {
      // Whatever follows may be a password typed in the wrong place: never repeat it.
      return Fail("-p takes no value: it asks for the password");
    }
    if (found->argument == nullptr) {
      if (!Apply(*found, "")) return false;
      continue;
    }
    std::string_view value = cluster.substr(i + 1);
    // Empty means that nothing was attached to the letter, so the value is the next argument. That
    // argument may itself be empty: -z "" reaches Apply with an empty comment.
    if (value.empty() && !TakeValue(*found, value)) return false;
    return Apply(*found, value);
  }
  return true;
}

// Only names that the current command accepts compete, so an abbreviation depends on the command:
// '--re' is ambiguous for zip, where it fits recurse and replace, but means recurse for unzip.
// text comes without its dashes. An empty name, from '--' before the command or from '--=x',
// matches nothing.
bool Parser::LongOption(std::string_view text) {
  std::string_view name = text;
  // Keeps a missing value apart from an empty one: '--comment=' sets an empty comment, while
  // '--comment' takes the next argument. The split is at the first '=', so a value may contain
  // more of them.
  std::optional<std::string_view> value;
  if (const size_t equals = text.find('='); equals != std::string_view::npos) {
    name = text.substr(0, equals);
    value = text.substr(equals + 1);
  }
  const OptionSpec* found = nullptr;
  size_t prefixMatches = 0;
  for (const OptionSpec& option : kOptions) {
    if (option.longName == nullptr || !Accepts(option)) continue;
    const std::string_view candidate = option.longName;
    // An exact name ends the search and resets the count, so '--skip-older' is accepted although
    // skip-older-version begins with it, whatever the order of the rows.
    if (candidate == name) {
      found = &option;
      prefixMatches = 1;
      break;
    }
    // An unambiguous abbreviation is accepted, as GNU programs do.
    if (candidate.starts_with(name) && !name.empty()) {
      found = &option;
      ++prefixMatches;
    }
  }
  if (found == nullptr) return Fail("unknown option --" + std::string(name));
  if (prefixMatches > 1) return Fail("ambiguous option --" + std::string(name));
  if (found->argument == nullptr) {
    if (value) return Fail("option --" + std::string(found->longName) + " takes no value");
    return Apply(*found, "");
  }
  std::string_view given;
  if (value) {
    given = *value;
  } else if (!TakeValue(*found, given)) {
    return false;
  }
  return Apply(*found, given);
}

// Run calls this after setting the command from a table row, so the lookup cannot give null. The
// count checks come first because the switch indexes operands without further tests. The second
// message quotes the first surplus operand, which for test is operands[1].
bool Parser::Operands(const std::vector<std::string_view>& operands) {
  const CommandSpec* spec = FindCommand(settings_.command);
  if (operands.size() < spec->minOperands) {
    return Fail(std::string("missing operand: ") + spec->name + " " + spec->operands);
  }
  if (operands.size() > spec->maxOperands) {
    return Fail("too many operands for " + std::string(spec->name) + ": '" +
                std::string(operands[spec->maxOperands]) + "'");
  }
  Settings& s = settings_;
  switch (s.command) {
    // Both operands are stored as typed; whether such a table or code exists is not checked here.
    case Command::Describe:
      s.describeTable = std::string(operands[0]);
      s.describeCode = std::string(operands[1]);
      return true;
    case Command::Convert:
      s.archive = FromArgument(operands[0]);
      s.destination = FromArgument(operands[1]);
      return true;
    case Command::Preview:
      for (std::string_view mask : operands) s.masks.push_back(FromArgument(mask));
      return true;
    // Covers zip, unzip, list, test, info and remove: the first operand is the archive and the
    // others are masks. test and info stop at one operand, so masks stays empty; remove needs two,
    // so it has at least one mask.
    default:
      s.archive = FromArgument(operands[0]);
      for (size_t i = 1; i < operands.size(); ++i) s.masks.push_back(FromArgument(operands[i]));
      return true;
  }
}

ParseOutcome Parser::Run() {
  // Before the command only the options every command takes may stand.
  while (next_ < argc_) {
    const std::string_view arg = argv_[next_];
    // A lone '-' or an empty argument is not an option; it ends the loop and is then looked up as
    // the command. '--' has two characters, so it goes to LongOption, which refuses it at this
    // point.
    if (arg.size() < 2 || arg[0] != '-') break;
    ++next_;
    const bool ok = arg[1] == '-' ? LongOption(arg.substr(2)) : ShortCluster(arg.substr(1));
    if (!ok) return {settings_, error_};
  }
  if (next_ >= argc_) {
    // Without a command only help or version is a complete request, so 'tarnex -q' is an error.
    // The command stays None, for which HelpText gives the help of the whole program.
    if (!settings_.help && !settings_.version) {
      return {settings_, "no command given"};
    }
    return {settings_, ""};
  }
  const std::string_view name = argv_[next_++];
  const CommandSpec* spec = FindCommand(name);
  if (spec == nullptr) return {settings_, "unknown command '" + std::string(name) + "'"};
  settings_.command = spec->command;
  // From here on options are matched against this command. What global options have set is kept,
  // so 'tarnex -q zip a.zip' is quiet.
  commandBit_ = spec->bit;
  commandName_ = spec->name;

  std::vector<std::string_view> operands;
  bool optionsEnded = false;
  while (next_ < argc_) {
    const std::string_view arg = argv_[next_++];
    // Options and operands may mix until '--'. After it everything is an operand, so 'remove a.zip
    // -- -old.txt' passes '-old.txt' as a mask. A lone '-' is an operand too.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg[1] == '-') {
      if (!LongOption(arg.substr(2))) break;
    } else if (!ShortCluster(arg.substr(1))) {
      break;
    }
  }
  // An error outranks help: 'zip --bogus --help' reports the unknown option. Help and version in
  // turn come before the operand check, so 'zip --help' works without an ARCHIVE.
  if (!error_.empty()) return {settings_, spec->name + std::string(": ") + error_};
  if (settings_.help || settings_.version) return {settings_, ""};
  if (!Operands(operands)) return {settings_, spec->name + std::string(": ") + error_};
  return {settings_, ""};
}

// `text` broken into lines of at most kHelpWidth columns; lines after the first start at
// column `indent`.
constexpr size_t kHelpWidth = 100;
// Column where the option texts start. The longest left parts, those of --password-file FILE and
// --skip-older-version, have 26 characters and so still leave two spaces.
constexpr size_t kHelpIndent = 28;

// Fills lines greedily. first is the finished left part of the first line and counts towards its
// width; sizes are in bytes, which equal columns for ASCII text.
std::string Wrapped(std::string first, std::string_view text, size_t indent) {
  std::string out;
  std::string line = std::move(first);
  size_t start = 0;
  while (start < text.size()) {
    // A bracketed part ("[default: ...]") stays on one line.
    size_t end = text[start] == '[' ? text.find(']', start) : text.find(' ', start);
    // Moves past the ']' so that it belongs to the word; the character after it is then skipped as
    // the separator, so a default text must contain no ']'. Only the first character of a word is
    // tested, which leaves 'YYYY-MM-DD[THH:MM[:SS]]' an ordinary word.
    if (end != std::string_view::npos && text[start] == '[') ++end;
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    // The second test prevents a break on a line that holds nothing but its indent. A word too
    // long for any line thus overruns the width instead of leaving a blank line above it.
    if (line.size() + word.size() > kHelpWidth && line.size() > indent) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
      line.assign(indent, ' ');
    }
    line += word;
    line += ' ';
    // Steps over the space. After the last word this lies one past the end of text, which ends the
    // loop.
    start = end + 1;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return out + line + "\n";
}

std::string OptionLine(const OptionSpec& option) {
  std::string left = "  ";
  if (option.shortName != 0) {
    left += '-';
    left += option.shortName;
    if (option.longName != nullptr) left += ", ";
  } else {
    // Four spaces replace a short form such as '-b, ', so long names start at column 6 either way.
    left += "    ";
  }
  if (option.longName != nullptr) {
    left += "--";
    left += option.longName;
  }
  if (option.argument != nullptr) {
    left += ' ';
    left += option.argument;
  }
  // '  -b, --base-path DIR' has 21 characters and gets 7 spaces. resize would cut a part longer
  // than the column, so that one gets two spaces instead.
  if (left.size() < kHelpIndent) {
    left.resize(kHelpIndent, ' ');
  } else {
    left += "  ";
  }
  std::string help = option.help;
  if (option.byDefault != nullptr) {
    help += " [default: ";
    help += option.byDefault;
    help += "]";
  }
  return Wrapped(std::move(left), help, kHelpIndent);
}

// Lists the rows that Accepts admits for this command, the global ones included, so the help and
// the parser agree.
std::string CommandHelp(const CommandSpec& spec) {
  std::string text = "Usage: tarnex " + std::string(spec.name) + " [OPTION...] " + spec.operands +
                     "\n" + spec.summary +
                     ".\n\nOptions (before or after the operands; -- ends "
                     "them):\n";
  for (const OptionSpec& option : kOptions) {
    if ((option.commands & spec.bit) == 0) continue;
    text += OptionLine(option);
    // Digits have no row, so their line is added after --level. '  -0 ... -9' has 11 characters,
    // hence the padding of 28 - 11 = 17 spaces.
    if (option.id == Id::Level) {
      text += Wrapped(std::string("  -0 ... -9").append(kHelpIndent - 11, ' '),
                      "the same as -l 0 ... -l 9", kHelpIndent);
    }
  }
  // Must name the same commands as the --split row, whose values this list explains.
  if (spec.command == Command::Zip || spec.command == Command::Convert) {
    std::string names;
    for (const DiskSizeName& size : kDiskSizeNames) {
      names += size.name;
      names += ' ';
    }
    text += "\n" + Wrapped("Disk names for --split: ", names, 2);
  }
  if ((kPasswords & spec.bit) != 0) {
    text +=
        "\nThe password comes from --password-file, -p or the environment variable "
        "TARNEX_PASSWORD.\n";
  }
  return text;
}

}  // namespace

// The returned settings own their strings and do not refer to argv.
ParseOutcome ParseCommandLine(int argc, const char* const* argv) {
  return Parser(argc, argv).Run();
}

const char* CommandName(Command command) {
  const CommandSpec* spec = FindCommand(command);
  return spec == nullptr ? "tarnex" : spec->name;
}

std::string VersionText() {
  // TARNEX_VERSION must expand to a string literal, because it is joined with its neighbours at
  // compile time.
  return "tarnex " TARNEX_VERSION "\n";
}

std::string HelpText(Command command) {
  if (const CommandSpec* spec = FindCommand(command)) return CommandHelp(*spec);
  std::string text =
      "Usage: tarnex COMMAND [OPTION...] OPERANDS\n"
      "Zip archives from the shell: create, update, list, test, extract, remove, convert.\n\n"
      "Commands:\n";
  for (const CommandSpec& spec : kCommands) {
    std::string left = "  " + std::string(spec.name) + " " + spec.operands;
    // The longest entry, describe with its operands, has 34 characters, so the summaries stand at
    // least four spaces away. The size test keeps resize from cutting a longer entry.
    if (left.size() < 38) left.resize(38, ' ');
    text += left + spec.summary + "\n";
  }
  text +=
      "\nExit status: 0 success, 1 warnings (526), 2 files skipped (527), 3 any other result,\n"
      "64 usage error.\n";
  for (const CommandSpec& spec : kCommands) {
    text += "\n" + CommandHelp(spec);
  }
  return text;
}

}  // namespace tarnex::cli

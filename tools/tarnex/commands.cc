/*
 * Carries out one parsed command and turns its result into an exit status. RunCommand sets up the
 * console, obtains a password where the command uses one, builds a HostEngine, copies the settings
 * into it and calls the Run method for the command. During a listing or a preview a callback
 * copies entries into rows, and the table and JSON functions turn those rows into text once the
 * run has returned. Describe looks up a code table and needs no engine. A result other than
 * success also gets a message line.
 */
#include "commands.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "display_text.h"
#include "engine/compression_ratio.h"
#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "host_engine.h"
#include "json_writer.h"
#include "passwords.h"
#include "terminal.h"
#include "value_parsers.h"

namespace tarnex::cli {
namespace {

// What a listing or a preview shows of one entry, copied while the entry still exists.
struct Row {
  std::u16string name;
  std::u16string comment;
  uint32_t size = 0;
  uint32_t compressed = 0;
  uint32_t crc = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t attributes = 0;
  EntryTime modified;
  int32_t reason = 0;
  uint32_t disk = 0;
};

Row RowOf(const ZipEntry& entry) {
  Row row;
  row.name = entry.name;
  row.comment = entry.comment;
  row.size = entry.uncompressedSize;
  row.compressed = entry.compressedSize;
  row.crc = entry.crc32;
  row.method = entry.method;
  row.flags = entry.flags;
  // The attributes a host sees: the low 14 bits, as the control's events give them.
  row.attributes = entry.externalAttributes & 0x3FFF;
  row.modified = entry.lastModified;
  row.reason = entry.skipReason;
  // An entry with diskNumber 0 becomes disk 1 in the row, the way people count disks.
  row.disk = uint32_t{entry.diskNumber} + 1;
  return row;
}

bool Encrypted(const Row& row) {
  return (row.flags & ZipEntry::kFlagEncrypted) != 0;
}

// Text beyond 511 characters is cut by vsnprintf, so the callers use this for numbers and short
// columns and append names and comments to the string themselves. The attribute lets the compiler
// check the arguments against the format.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

std::string MethodColumn(const Row& row) {
  if (row.method == ZipEntry::kMethodStored) return "Stored";
  if (row.method == ZipEntry::kMethodDeflated) {
    // Bits 1 and 2 of the flags choose the letter: flags 0x0002 give index 1 and "Defl:X", flags
    // 0x0006 give index 3 and "Defl:S". The mask keeps the index within the four letters, whatever
    // other bits are set.
    static constexpr char kOption[] = {'N', 'X', 'F', 'S'};
    return std::string("Defl:") + kOption[(row.flags >> 1) & 3];
  }
  // Other methods appear as their number in at least three digits, so 9 gives "Unk:009".
  return Format("Unk:%03u", unsigned{row.method});
}

std::string Plural(uint64_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Notes after a row's name: encryption and exclusion.
std::string RowNotes(const Row& row) {
  std::string notes;
  if (Encrypted(row)) notes += "  [encrypted]";
  if (row.reason != 0) {
    notes += "  [excluded: " + CodeWithText(CodeTable::SkippingReason, row.reason) + "]";
  }
  return notes;
}

// ---- the engine from the settings ---------------------------------------------------------

void ApplySettings(const Settings& s, HostEngine& engine) {
  // Optional settings are assigned only when they were given; otherwise the engine keeps the value
  // it already has. The plain switches are copied every time, some of them inverted, because the
  // setting names the exception (junkPaths, noTemp) and the engine property names the normal
  // behaviour.
  engine.zipFilename = s.archive;
  for (const std::u16string& mask : s.masks) engine.filesToProcess.AddMasks(mask);
  for (const std::u16string& mask : s.excludes) engine.filesToExclude.AddMasks(mask);
  engine.processSubfolders = s.recurse;
  engine.preservePaths = !s.junkPaths;
  if (s.basePath) engine.basePath = *s.basePath;
  // Folders are left out through an attribute bit in the exclusion mask; clearing that one bit
  // admits them and leaves the other excluded attributes as they are.
  if (s.folders) engine.excludedFileAttributes &= ~tfaFolder;
  if (s.newer) engine.minDateToProcess = *s.newer;
  if (s.older) engine.maxDateToProcess = *s.older;
  if (s.minSize) engine.minSizeToProcess = *s.minSize;
  if (s.maxSize) engine.maxSizeToProcess = *s.maxSize;
  engine.skipIfExisting = s.skipExisting;
  engine.skipIfNotExisting = s.skipNotExisting;
  engine.skipIfOlderDate = s.skipOlder;
  engine.skipIfOlderVersion = s.skipOlderVersion;
  if (s.level) engine.compressionLevel = *s.level;
  if (s.store) engine.compressionMethod = ZipEntry::kMethodStored;
  if (s.extraHeaders) engine.extraHeaders = *s.extraHeaders;
  if (s.splitSize) engine.splitSize = *s.splitSize;
  if (s.span) engine.spanMultipleDisks = *s.span;
  if (s.sfxModule) engine.sfxSettings.binaryModule = *s.sfxModule;
  engine.useTempFile = !s.noTemp;
  if (s.tempDir) engine.tempFolder = *s.tempDir;
  engine.deleteZippedFiles = s.move;
  if (s.unzipTo) engine.unzipToFolder = *s.unzipTo;
}

ReplacePolicy ReplaceFor(const Settings& s, const Terminal& terminal) {
  // Unzip must not overwrite files silently: it asks when there is a terminal and otherwise keeps
  // what exists. With toStdout no destination file is written, so there is nothing to ask about.
  // The other commands replace unless the settings name a policy.
  if (s.command == Command::Unzip) {
    if (s.overwrite || s.toStdout) return ReplacePolicy::Always;
    return terminal.Interactive() ? ReplacePolicy::Ask : ReplacePolicy::Never;
  }
  return s.replace.value_or(ReplacePolicy::Always);
}

// ---- outputs ------------------------------------------------------------------------------

std::string ListTable(const std::u16string& archive, const std::vector<Row>& rows,
                      const std::optional<std::u16string>& comment) {
  std::string text = "Archive:  " + DisplayName(archive) + "\n";
  if (comment && !comment->empty()) text += DisplayText(*comment) + "\n";
  text += " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n";
  text += "--------  ------  ------- ---- ---------- ----- --------  ----\n";
  // The rows hold 32-bit sizes, so the totals are 64-bit: two entries of 3 GiB each would already
  // overflow a 32-bit sum.
  uint64_t size = 0;
  uint64_t compressed = 0;
  for (const Row& row : rows) {
    size += row.size;
    compressed += row.compressed;
    text += Format("%8u  %-6s %8u %3u%% %s %08x  ", row.size, MethodColumn(row).c_str(),
                   row.compressed, unsigned{CompressionRatio(row.compressed, row.size)},
                   FormatShortTime(row.modified).c_str(), row.crc);
    text += DisplayName(row.name) + RowNotes(row) + "\n";
    if (!row.comment.empty()) text += "          " + DisplayText(row.comment) + "\n";
  }
  // Filled with the two sums just to obtain the ratio for the totals line.
  ArchiveSummary sums;
  sums.compressedSize = compressed;
  sums.uncompressedSize = size;
  text += "--------          -------  ---                            -------\n";
  // The casts match %llu on platforms where uint64_t is unsigned long rather than unsigned long
  // long.
  text += Format("%8llu         %8llu %3u%%                            ",
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(compressed),
                 unsigned{sums.Ratio()});
  text += Plural(rows.size(), "file") + "\n";
  return text;
}

// The result code goes into the document itself, because RunCommand prints the JSON after a failed
// run too; a script has to read "result" before it relies on "entries", which may then be empty or
// partial.
std::string ListJson(int32_t result, const std::vector<Row>& rows) {
  JsonWriter json;
  json.BeginObject();
  json.Key("result");
  json.Integer(result);
  json.Key("entries");
  json.BeginArray();
  for (const Row& row : rows) {
    json.NewLine();
    json.BeginObject();
    json.Key("name");
    // Separators are turned to `/` in names, while the comment below goes through DisplayText,
    // which leaves its backslashes alone.
    json.String(DisplayName(row.name));
    json.Key("size");
    json.Unsigned(row.size);
    json.Key("compressed");
    json.Unsigned(row.compressed);
    json.Key("crc");
    json.Unsigned(row.crc);
    json.Key("method");
    json.Unsigned(row.method);
    json.Key("encrypted");
    json.Bool(Encrypted(row));
    json.Key("attributes");
    json.Unsigned(row.attributes);
    json.Key("modified");
    json.String(FormatTime(row.modified));
    json.Key("comment");
    json.String(DisplayText(row.comment));
    json.Key("excluded");
    json.Bool(row.reason != 0);
    json.Key("reason");
    json.Integer(row.reason);
    json.Key("disk");
    json.Unsigned(row.disk);
    json.EndObject();
  }
  // Puts the closing bracket on its own line after the entries; an empty list gets no line break.
  if (!rows.empty()) json.NewLine();
  json.EndArray();
  json.EndObject();
  return json.Text() + "\n";
}

std::string PreviewTable(const std::vector<Row>& rows, std::optional<uint32_t> compressedTotal) {
  std::string text = "    Size  Modified          Name\n";
  text += "--------  ----------------  ----\n";
  uint64_t size = 0;
  uint64_t taken = 0;
  for (const Row& row : rows) {
    // Excluded rows are still printed, with their reason, but stay out of the size and the count.
    // Three rows of 100 bytes with one excluded end in a size of 200 and "2 files, 1 excluded".
    if (row.reason == 0) {
      size += row.size;
      ++taken;
    }
    text += Format("%8u  %s  ", row.size, FormatShortTime(row.modified).c_str());
    text += DisplayName(row.name) + RowNotes(row) + "\n";
  }
  text += "--------                    -------\n";
  text += Format("%8llu                    ", static_cast<unsigned long long>(size));
  text += Plural(taken, "file");
  if (taken != rows.size()) text += ", " + std::to_string(rows.size() - taken) + " excluded";
  text += "\n";
  // The total is present only when the sizes were asked for. Its ratio is taken against the size
  // of the included rows, not of all the rows shown.
  if (compressedTotal) {
    ArchiveSummary sums;
    sums.compressedSize = *compressedTotal;
    sums.uncompressedSize = size;
    text += Format("Compressed: %u bytes (%u%% saved)\n", *compressedTotal, unsigned{sums.Ratio()});
  }
  return text;
}

std::string InfoText(const std::u16string& archive, const ArchiveSummary& summary) {
  std::string text = "Archive:      " + DisplayName(archive) + "\n";
  text += "Files:        " + std::to_string(summary.files) + "\n";
  text += "Compressed:   " + std::to_string(summary.compressedSize) + "\n";
  text += "Uncompressed: " + std::to_string(summary.uncompressedSize) + "\n";
  text += "Ratio:        " + std::to_string(summary.Ratio()) + "%\n";
  text += std::string("Spanned:      ") + (summary.spanned ? "yes" : "no") + "\n";
  return text;
}

std::string InfoJson(int32_t result, const ArchiveSummary& summary) {
  JsonWriter json;
  json.BeginObject();
  json.Key("result");
  json.Integer(result);
  json.Key("files");
  json.Unsigned(summary.files);
  json.Key("compressed");
  json.Unsigned(summary.compressedSize);
  json.Key("uncompressed");
  json.Unsigned(summary.uncompressedSize);
  json.Key("ratio");
  json.Unsigned(summary.Ratio());
  json.Key("spanned");
  json.Bool(summary.spanned);
  json.EndObject();
  return json.Text() + "\n";
}

// ---- describe -----------------------------------------------------------------------------

int Describe(const Settings& s, Console& console) {
  // Has no initial value because each branch that goes on assigns it; the last branch returns.
  CodeTable table;
  if (s.describeTable == "error") {
    table = CodeTable::Error;
  } else if (s.describeTable == "warning") {
    table = CodeTable::Warning;
  } else if (s.describeTable == "skip") {
    table = CodeTable::SkippingReason;
  } else {
    console.Message("tarnex: describe: the table is error, warning or skip, not '" +
                    s.describeTable + "'");
    return kExitUsage;
  }
  const std::optional<int32_t> code = ParseInteger(s.describeCode);
  if (!code) {
    console.Message("tarnex: describe: '" + s.describeCode + "' is not a number");
    return kExitUsage;
  }
  // A number that parses but is not in the chosen table is treated as a usage error, like a bad
  // table name.
  const CodeInfo* info = FindCode(table, *code);
  if (info == nullptr) {
    console.Message("tarnex: describe: no " + s.describeTable + " has the code " +
                    std::to_string(*code));
    return kExitUsage;
  }
  std::string line(info->description);
  // Verbose output puts the code and its symbolic name before the description, in the form "VALUE
  // NAME: DESCRIPTION".
  if (s.verbose) line = std::to_string(info->value) + " " + std::string(info->name) + ": " + line;
  console.Output(line + "\n");
  return kExitSuccess;
}

// Results after which a table still means something: success, warnings, skipped files.
bool Completed(int32_t result) {
  return result == terSuccess || result == terWarnings || result == terFilesSkipped;
}

}  // namespace

// Results without a case of their own, whatever their value, give kExitFailed, so a new engine
// error needs no change here. A new result that is not a failure needs its own case, and one in
// Completed if its tables should be printed.
int ExitStatusFor(int32_t result) {
  switch (result) {
    case terSuccess:
      return kExitSuccess;
    case terWarnings:
      return kExitWarnings;
    case terFilesSkipped:
      return kExitSkipped;
    default:
      return kExitFailed;
  }
}

int RunCommand(const Settings& s) {
  Console console;
  if (s.quiet) console.DisableStatus();
  // Standard output belongs to the extracted data in this mode, so informational lines move to
  // standard error and cannot mix with it. This has to happen before anything is printed.
  if (s.toStdout) console.InfoToStderr();
  if (s.command == Command::Describe) return Describe(s, console);

  Terminal terminal(console);
  std::string password;
  // The password is settled before the engine exists, so a problem with it ends the run with the
  // usage status before any archive is opened. The other commands run with an empty password.
  if (s.command == Command::Zip || s.command == Command::Unzip || s.command == Command::Test) {
    PasswordOutcome outcome = ObtainPassword(s, terminal, s.command == Command::Zip);
    if (!outcome.error.empty()) {
      console.Message("tarnex: " + outcome.error);
      return kExitUsage;
    }
    if (outcome.password) password = std::move(*outcome.password);
  }

  HostChoices choices;
  choices.verbose = s.verbose;
  choices.quiet = s.quiet;
  choices.replace = ReplaceFor(s, terminal);
  choices.toStdout = s.toStdout;
  choices.comment = s.comment;
  HostEngine engine(console, terminal, choices);
  ApplySettings(s, engine);
  // Masks that hold no mask at all (empty, only separators, too long) leave the list empty,
  // and an empty list would remove every entry: the opposite of naming what goes.
  if (s.command == Command::Remove && engine.filesToProcess.Empty()) {
    console.Message(
        "tarnex: remove: no mask names an entry to remove\nTry 'tarnex remove --help'.");
    return kExitUsage;
  }
  // From here the engine holds the password and the local copy is wiped at once, which leaves the
  // two engine fields to be wiped after the run.
  engine.encryptionPassword = password;
  Wipe(password);

  std::vector<Row> rows;
  // Called while RunList or RunPreview is working. The entry is copied into a Row because the
  // tables are printed after the run, when the entry may be gone.
  engine.onListed = [&rows](const ZipEntry& entry) { rows.push_back(RowOf(entry)); };

  int32_t result = terSuccess;
  switch (s.command) {
    case Command::Zip:
      result = engine.RunZip();
      break;
    case Command::Unzip:
      result = engine.RunUnzip();
      break;
    case Command::List:
      result = engine.RunList();
      // JSON is printed whatever the result, since it carries the code; the table appears only for
      // results that Completed accepts, so a failed listing is not shown as if it were whole.
      if (s.json) {
        console.Output(ListJson(result, rows));
      } else if (Completed(result)) {
        console.Output(ListTable(s.archive, rows, engine.ArchiveComment()));
      }
      break;
    case Command::Test:
      result = engine.RunTest(!s.headersOnly);
      // Warnings and skipped files also count as completed elsewhere, but this sentence claims
      // that no errors were found, so it needs plain success.
      if (result == terSuccess && !s.quiet) {
        console.Output("No errors detected in " +
                       std::string(s.headersOnly ? "the local headers" : "compressed data") +
                       " of " + DisplayName(s.archive) + ".\n");
      }
      break;
    case Command::Info: {
      // Only receives the out parameter; RunInformation also stores the value in the summary, and
      // that is what gets printed.
      bool spanned = false;
      result = engine.RunInformation(spanned);
      if (s.json) {
        console.Output(InfoJson(result, engine.Summary()));
      } else if (Completed(result)) {
        console.Output(InfoText(s.archive, engine.Summary()));
      }
      break;
    }
    case Command::Remove:
      result = engine.RunRemove();
      break;
    case Command::Convert:
      result = engine.RunConvert(s.destination);
      break;
    case Command::Preview: {
      uint32_t compressedTotal = 0;
      result = engine.RunPreview(s.sizes, compressedTotal);
      if (Completed(result)) {
        console.Output(
            PreviewTable(rows, s.sizes ? std::optional<uint32_t>(compressedTotal) : std::nullopt));
      }
      break;
    }
    // Describe has returned near the top of the function. Both labels run nothing and leave the
    // result at terSuccess.
    case Command::Describe:
    case Command::None:
      break;
  }
  // The engine keeps a copy of the password; it is not needed any more.
  Wipe(engine.encryptionPassword);
  // Each run copies the password here, and a password typed at a prompt can take its place, so
  // this field is wiped separately.
  Wipe(engine.operationPassword);
  if (result != terSuccess) console.Message(ResultLine(result));
  return ExitStatusFor(result);
}

}  // namespace tarnex::cli

// What one run of the host was asked to do: the command, its operands and every option, as
// parsed from the command line. Values keep the form the library takes (16-bit paths,
// tneExtraHeader bits, byte counts), so the commands only copy them into the engine.
// A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/entry_time.h"

namespace tarnex::cli {

enum class Command { None, Zip, Unzip, List, Test, Info, Remove, Convert, Preview, Describe };

// How name clashes are answered (--replace, -o).
enum class ReplacePolicy { Ask, Always, Never };

struct Settings {
  Command command = Command::None;
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool verbose = false;

  // Operands.
  std::u16string archive;             // ARCHIVE, or SOURCE of convert
  std::u16string destination;         // DEST of convert
  std::vector<std::u16string> masks;  // MASK...
  std::string describeTable;          // error, warning or skip
  std::string describeCode;

  // Selection.
  std::optional<std::u16string> basePath;  // -b
  bool recurse = false;                    // -r
  bool junkPaths = false;                  // -j
  std::vector<std::u16string> excludes;    // -x
  bool folders = false;                    // --folders
  std::optional<EntryTime> newer;          // --newer
  std::optional<EntryTime> older;          // --older
  std::optional<uint32_t> minSize;         // --min-size
  std::optional<uint32_t> maxSize;         // --max-size
  bool skipExisting = false;               // --skip-existing, -n
  bool skipNotExisting = false;            // --skip-not-existing
  bool skipOlder = false;                  // --skip-older
  bool skipOlderVersion = false;           // --skip-older-version

  // Writing.
  std::optional<int32_t> level;             // -l N, -0 ... -9
  bool store = false;                       // --store
  std::optional<uint32_t> splitSize;        // --split
  std::optional<int32_t> span;              // --span (tneDiskSpanning)
  std::optional<std::u16string> sfxModule;  // --sfx
  std::optional<std::u16string> comment;    // -z
  bool noTemp = false;                      // --no-temp
  std::optional<std::u16string> tempDir;    // --temp-dir
  bool move = false;                        // --move
  std::optional<int32_t> extraHeaders;      // --extra
  std::optional<ReplacePolicy> replace;     // --replace

  // Passwords.
  std::optional<std::string> passwordFile;  // --password-file (a path as typed)
  bool promptPassword = false;              // -p

  // Unzip.
  std::optional<std::u16string> unzipTo;  // -d
  bool overwrite = false;                 // -o
  bool toStdout = false;                  // --to-stdout

  // Output.
  bool json = false;         // --json
  bool headersOnly = false;  // --headers-only
  bool sizes = false;        // --sizes
};

// The outcome of parsing: settings, or the message of a usage error.
struct ParseOutcome {
  Settings settings;
  std::string error;  // empty when the command line is sound
};

ParseOutcome ParseCommandLine(int argc, const char* const* argv);

// The help of one command, or of the whole program for Command::None.
std::string HelpText(Command command);
std::string VersionText();
// The command's name as typed.
const char* CommandName(Command command);

}  // namespace tarnex::cli

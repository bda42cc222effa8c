/*
 * Turns a command line into an exit status. A parse error comes first, then help, then the
 * version, and each of these returns without touching the interrupt handlers or any archive.
 */
#include "cli_main.h"

#include <cstdio>
#include <string>

#include "commands.h"
#include "interrupt.h"
#include "settings.h"

namespace tarnex::cli {

int Main(int argc, const char* const* argv) {
  const ParseOutcome parsed = ParseCommandLine(argc, argv);
  const Settings& settings = parsed.settings;
  if (!parsed.error.empty()) {
    const std::string command =
        settings.command == Command::None ? "" : std::string(" ") + CommandName(settings.command);
    std::fprintf(stderr, "tarnex: %s\nTry 'tarnex%s --help'.\n", parsed.error.c_str(),
                 command.c_str());
    return kExitUsage;
  }
  if (settings.help) {
    std::fputs(HelpText(settings.command).c_str(), stdout);
    return kExitSuccess;
  }
  if (settings.version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitSuccess;
  }
  // Installed before the command starts, so that an interrupt during it is already handled.
  InstallInterruptHandlers();
  return RunCommand(settings);
}

}  // namespace tarnex::cli

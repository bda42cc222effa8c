// tarnex: the command-line host of the Tarnex Zip library. Every archive operation from the
// shell, with a progress line, prompts on a terminal and machine-readable listings; see
// `tarnex --help` and the README for the commands, their options and the exit statuses.
#include "cli_main.h"

int main(int argc, char** argv) {
  return tarnex::cli::Main(argc, argv);
}

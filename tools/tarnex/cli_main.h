// The whole run of the host, from the command line to the exit status: parse, help and
// version, the interrupt handlers, the command. main() only calls it, so that a test build of
// the host with stand-in services can run exactly the same program.
#pragma once

namespace tarnex::cli {

int Main(int argc, const char* const* argv);

}  // namespace tarnex::cli

// Ctrl-C handling: SIGINT, SIGTERM and SIGHUP only set a flag, which the host engine turns
// into the engine's abort request at its next ContinueProcessing, so the running operation
// unwinds cleanly (temporary files discarded, a new archive removed). A second Ctrl-C ends
// the program at once, for the rare operation that is stuck outside the engine's checks.
// Blocking reads of the terminal are interrupted too (the handlers do not restart them).
//
// A reader of standard output that goes away (`tarnex zip -v ... | head`) would otherwise
// kill the program with SIGPIPE half way through writing an archive; SIGPIPE is ignored
// instead and the failed write requests the same clean abort.
#pragma once

namespace tarnex::cli {

// Installs the handlers; call once, before the first operation.
void InstallInterruptHandlers();
// True once an interrupt signal has arrived (or was requested).
bool Interrupted();
// Asks for the abort as Ctrl-C does.
void RequestInterrupt();

}  // namespace tarnex::cli

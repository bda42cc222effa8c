#include "interrupt.h"

#include <signal.h>

namespace tarnex::cli {
namespace {

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
  interrupted = 1;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART, so a prompt waiting for an answer sees the interrupt; SA_RESETHAND makes
  // the second signal take its default action.
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void RequestInterrupt() {
  interrupted = 1;
}

bool Interrupted() {
  return interrupted != 0;
}

}  // namespace tarnex::cli

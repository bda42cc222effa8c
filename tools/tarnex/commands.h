// The host's commands: each configures a HostEngine from the settings, runs its operation,
// prints what the command shows (tables, JSON, per-file lines) and gives the exit status.
// Called once per run from main, on the main thread.
#pragma once

#include <cstdint>

#include "settings.h"

namespace tarnex::cli {

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitWarnings = 1;
inline constexpr int kExitSkipped = 2;
inline constexpr int kExitFailed = 3;
inline constexpr int kExitUsage = 64;

// The exit status that stands for an operation's result.
int ExitStatusFor(int32_t result);

// Runs the parsed command; the exit status.
int RunCommand(const Settings& settings);

}  // namespace tarnex::cli

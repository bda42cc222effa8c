// Where the host's password comes from: --password-file (its first line), -p (asked on the
// terminal without echo, twice when zipping) or the environment variable TARNEX_PASSWORD,
// in that order of precedence. The password is taken as UTF-8 text and handed to the
// library in its 8-bit (ANSI) form; text with characters that form cannot hold is refused
// rather than weakened, since each such character would become the same `?`. Nothing here
// prints a password.
#pragma once

#include <optional>
#include <string>

#include "settings.h"
#include "terminal.h"

namespace tarnex::cli {

struct PasswordOutcome {
  std::optional<std::string> password;  // ANSI bytes; nullopt: no password given
  std::string error;                    // a usage error (exit 64) when not empty
};

// `confirm`: ask twice at the prompt (zipping).
PasswordOutcome ObtainPassword(const Settings& settings, Terminal& terminal, bool confirm);

// A password typed as UTF-8, in the library's 8-bit form; nullopt when it cannot be held.
std::optional<std::string> PasswordToAnsi(const std::string& utf8);

}  // namespace tarnex::cli

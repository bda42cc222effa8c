/*
 * Picks one password source, reads it as UTF-8 and converts it to the 8-bit form. ObtainPassword
 * chooses the source, and Converted turns the text into either a password or an error message. The
 * first source that is set decides: when it fails, its error is returned and the later ones are
 * not tried.
 */
#include "passwords.h"

#include <cstdlib>
#include <fstream>

#include "engine/zip_engine.h"
#include "storage/code_page.h"
#include "storage/platform_files.h"

namespace tarnex::cli {
namespace {

PasswordOutcome Converted(std::string utf8, std::string_view source) {
  PasswordOutcome outcome;
  outcome.password = PasswordToAnsi(utf8);
  Wipe(utf8);
  if (!outcome.password) {
    outcome.error = "the password from " + std::string(source) +
                    " has characters that zip passwords cannot hold (only Windows-1252 "
                    "characters can be used)";
  } else if (outcome.password->size() > kMaxPasswordLength) {
    // The limit counts bytes of the 8-bit form, not of the UTF-8 input; a password of exactly
    // kMaxPasswordLength passes.
    Wipe(*outcome.password);
    outcome.password.reset();
    outcome.error = "the password from " + std::string(source) + " is longer than " +
                    std::to_string(kMaxPasswordLength) + " characters";
  }
  return outcome;
}

}  // namespace

std::optional<std::string> PasswordToAnsi(const std::string& utf8) {
  const std::u16string wide = Utf8ToWide(utf8);
  // A character replaced by `?` comes back as `?` and differs from the original, while a real `?`
  // compares equal.
  std::string ansi = WideToAnsi(wide);
  // A character without an 8-bit form (or a byte that is not UTF-8) does not come back.
  if (AnsiToWide(ansi) != wide) {
    Wipe(ansi);
    return std::nullopt;
  }
  return ansi;
}

PasswordOutcome ObtainPassword(const Settings& settings, Terminal& terminal, bool confirm) {
  if (settings.passwordFile) {
    std::ifstream in(ToSystemPath(FromSystemPath(*settings.passwordFile)), std::ios::binary);
    if (!in) return {std::nullopt, "cannot read the password file " + *settings.passwordFile};
    std::string line;
    // With room reserved, a line of up to 256 bytes is read without reallocating, which would
    // leave pieces of the password in freed memory.
    line.reserve(256);
    std::getline(in, line);
    // getline removes only the line feed, so a file with CRLF endings would otherwise add a
    // carriage return to the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Converted(std::move(line), "the password file");
  }
  if (settings.promptPassword) {
    if (!terminal.Interactive()) return {std::nullopt, "-p needs a terminal to ask on"};
    std::optional<std::string> first = terminal.ReadLine("Password: ", false);
    if (!first) return {std::nullopt, "no password was entered"};
    if (confirm) {
      std::optional<std::string> second = terminal.ReadLine("Password again: ", false);
      // A second prompt that returns nothing counts as a mismatch.
      const bool same = second && *second == *first;
      if (second) Wipe(*second);
      if (!same) {
        Wipe(*first);
        return {std::nullopt, "the two passwords do not match"};
      }
    }
    return Converted(std::move(*first), "the prompt");
  }
  if (const char* fromEnvironment = std::getenv("TARNEX_PASSWORD")) {
    return Converted(fromEnvironment, "TARNEX_PASSWORD");
  }
  // Both fields empty means that no password was given, which is not an error.
  return {};
}

}  // namespace tarnex::cli

#pragma once
// Stored bytes (names, origins, descriptions) may hold control bytes. Sent
// raw to a terminal they could retitle, clear or reprogram it, so a stream
// that is a terminal gets them escaped; a pipe or a file gets the bytes as
// stored, as scripts expect.

#include <iosfwd>
#include <string>
#include <string_view>

// Control bytes written as C escapes (\n, \t, \a, \033, \177, ...), C1
// controls too, whether raw or UTF-8 encoded; every other byte as it is.
std::string escapeControlBytes(std::string_view bytes);

// Where a command talks, and whether each stream is a terminal.
struct Console {
  std::ostream& out;
  std::ostream& err;
  bool outTerminal = false;
  bool errTerminal = false;

  std::string forOut(std::string_view bytes) const {
    return outTerminal ? escapeControlBytes(bytes) : std::string(bytes);
  }
  std::string forErr(std::string_view bytes) const {
    return errTerminal ? escapeControlBytes(bytes) : std::string(bytes);
  }

  // Standard output and error, each checked for a terminal.
  static Console standard();
};

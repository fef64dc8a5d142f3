/*
 * Escapes control bytes for terminals and leaves printable ASCII, UTF-8 sequences and legacy
 * code-page letters as they are. C0 controls and DEL get named or octal escapes, and C1 controls
 * get octal escapes byte by byte. Console::standard records isatty for each stream, so forOut and
 * forErr escape only for a terminal.
 */
#include "ops/console_text.hpp"

#include <unistd.h>

#include <iostream>

#include "text/utf8.hpp"

namespace {

// Always three digits, so ESC (0x1B) becomes \033 and a digit that follows cannot join the escape.
void appendOctal(std::string& out, unsigned char byte) {
  out.push_back('\\');
  out.push_back(static_cast<char>('0' + ((byte >> 6) & 7)));
  out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
  out.push_back(static_cast<char>('0' + (byte & 7)));
}

void appendEscaped(std::string& out, unsigned char byte) {
  // Indexed by byte minus 7: 7 gives \a, 10 gives \n and 13 gives \r.
  static constexpr char kNamed[] = "abtnvfr";  // bytes 7 to 13
  if (byte >= 7 && byte <= 13) {
    out.push_back('\\');
    out.push_back(kNamed[byte - 7]);
  } else {
    appendOctal(out, byte);
  }
}

}  // namespace

std::string escapeControlBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x20 || byte == 0x7F) {
      appendEscaped(out, byte);
      ++i;
      continue;
    }
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    if (const std::size_t length = text::utf8Length(bytes, i); length > 1) {
      // U+0080 to U+009F are the C1 controls in their UTF-8 form.
      const bool c1 = byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F;
      for (std::size_t k = 0; k < length; ++k) {
        if (c1) appendOctal(out, static_cast<unsigned char>(bytes[i + k]));
        else out.push_back(bytes[i + k]);
      }
      i += length;
      continue;
    }
    // A byte outside UTF-8: a legacy code page's letter stays, a raw C1 control does not.
    if (byte <= 0x9F) appendOctal(out, byte);
    else out.push_back(static_cast<char>(byte));
    ++i;
  }
  return out;
}

Console Console::standard() {
  return Console{std::cout, std::cerr, ::isatty(STDOUT_FILENO) != 0, ::isatty(STDERR_FILENO) != 0};
}

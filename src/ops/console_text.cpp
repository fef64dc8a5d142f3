#include "ops/console_text.hpp"

#include <unistd.h>

#include <iostream>

namespace {

void appendOctal(std::string& out, unsigned char byte) {
  out.push_back('\\');
  out.push_back(static_cast<char>('0' + ((byte >> 6) & 7)));
  out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
  out.push_back(static_cast<char>('0' + (byte & 7)));
}

void appendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kNamed[] = "abtnvfr";  // bytes 7 to 13
  if (byte >= 7 && byte <= 13) {
    out.push_back('\\');
    out.push_back(kNamed[byte - 7]);
  } else {
    appendOctal(out, byte);
  }
}

// Length of the valid UTF-8 sequence at `at` (2 to 4), or 0.
std::size_t utf8Length(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, value = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, value = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, value = lead & 0x07U;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xC0U) != 0x80U) return 0;
    value = (value << 6) | (next & 0x3FU);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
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
    if (const std::size_t length = utf8Length(bytes, i)) {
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

/*
 * Turns arbitrary bytes into a JSON string literal by walking them one UTF-8 sequence at a time:
 * valid multibyte sequences are copied as they are, single bytes are escaped where JSON needs it,
 * and a byte starting no valid sequence becomes a lone-surrogate escape.
 */
#include "ops/json_text.hpp"

#include <cstdio>

#include "text/utf8.hpp"

namespace {

void appendUnicodeEscape(std::string& out, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", value);
  out += text;
}

}  // namespace

std::string jsonString(std::string_view bytes) {
  std::string out = "\"";
  out.reserve(bytes.size() + 2);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = text::utf8Length(bytes, i);
    if (length == 0) {
      appendUnicodeEscape(out, 0xDC00U + byte);
      ++i;
    } else if (length > 1) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (byte < 0x20 || byte == 0x7F) appendUnicodeEscape(out, byte);
          else out.push_back(static_cast<char>(byte));
      }
      ++i;
    }
  }
  out += '"';
  return out;
}

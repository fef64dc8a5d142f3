/*
 * Decodes byte strings to wide text, then splits it into glyphs, the unit that every width, cut
 * and wrap here measures. toWide uses UTF-8 when the whole string decodes and Windows-1252
 * otherwise. Since displayWidth, firstColumns, lastColumns, cutWithEllipsis and wrapWords all go
 * through toGlyphs, they agree on widths. The boundary functions give byte offsets an editor can
 * cut at.
 */
#include "tui/text.hpp"

#include <cwchar>
#include <optional>

#include "text/utf8.hpp"

namespace zadizi {
namespace {

// Characters 0x80..0x9F of Windows-1252; 0 marks the undefined bytes.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr wchar_t kReplacement = 0xFFFD;

// curses keeps at most this many characters in one cell (CCHARW_MAX).
constexpr std::size_t kMaxCharsPerCell = 5;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character of the well-formed sequence of `length` bytes at `at`.
wchar_t decodeSequence(std::string_view bytes, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  // The lead byte's payload bits depend on the length, and each continuation byte adds six more.
  // E.g. C3 A9: (0xC3 & 0x1F) = 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3F);
  }
  return static_cast<wchar_t>(code);
}

std::optional<std::wstring> decodeUtf8(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = text::utf8Length(bytes, at);
    // A length of 0 at any offset fails the whole string, so toWide falls back to Windows-1252 for
    // all of it, never for part.
    if (length == 0) return std::nullopt;
    text.push_back(decodeSequence(bytes, at, length));
    at += length;
  }
  return text;
}

bool isControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Calls visit(character, byte offset) for each character of `bytes`, decoded
// the way toWide decodes them.
template <typename Visit>
void forEachCharacter(std::string_view bytes, Visit visit) {
  if (isValidUtf8(bytes)) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t length = text::utf8Length(bytes, at);
      visit(decodeSequence(bytes, at, length), at);
      at += length;
    }
    return;
  }
  // Each byte gives exactly one character here, so the index in the decoded text is also the byte
  // offset.
  const std::wstring text = fromWindows1252(bytes);
  for (std::size_t at = 0; at < text.size(); ++at) visit(text[at], at);
}

}  // namespace

std::wstring fromWindows1252(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (char raw : bytes) {
    const auto byte = static_cast<unsigned char>(raw);
    // Only 0x80..0x9F differ from the byte's own value; the table's zeros become the replacement
    // character.
    if (byte >= 0x80 && byte < 0xA0) {
      const char16_t mapped = kWindows1252High[byte - 0x80];
      text.push_back(mapped == 0 ? kReplacement : static_cast<wchar_t>(mapped));
    } else {
      text.push_back(static_cast<wchar_t>(byte));
    }
  }
  return text;
}

std::wstring toWide(std::string_view bytes) {
  if (auto text = decodeUtf8(bytes)) return std::move(*text);
  return fromWindows1252(bytes);
}

std::vector<Glyph> toGlyphs(std::wstring_view text) {
  std::vector<Glyph> glyphs;
  glyphs.reserve(text.size());
  for (wchar_t c : text) {
    const int width = characterColumns(c);
    // A negative width marks a character that must not reach the terminal; it still takes one
    // column as "?".
    if (width < 0) {
      glyphs.push_back(Glyph{L"?", 1});
    } else if (width == 0) {
      // A mark is kept only while the cell holds fewer than kMaxCharsPerCell characters, base
      // included; further marks, and any before the first glyph, are dropped.
      if (!glyphs.empty() && glyphs.back().chars.size() < kMaxCharsPerCell) {
        glyphs.back().chars.push_back(c);
      }
    } else {
      glyphs.push_back(Glyph{std::wstring(1, c), width});
    }
  }
  return glyphs;
}

int displayWidth(std::wstring_view text) {
  int width = 0;
  for (const Glyph& glyph : toGlyphs(text)) width += glyph.width;
  return width;
}

int displayWidth(std::string_view bytes) { return displayWidth(toWide(bytes)); }

std::wstring firstColumns(std::wstring_view text, int columns) {
  std::wstring kept;
  int used = 0;
  for (const Glyph& glyph : toGlyphs(text)) {
    // Stops at the first glyph that does not fit, so "ab" plus a two-column glyph in 3 columns
    // keeps "ab".
    if (used + glyph.width > columns) break;
    kept += glyph.chars;
    used += glyph.width;
  }
  return kept;
}

std::wstring lastColumns(std::wstring_view text, int columns) {
  const std::vector<Glyph> glyphs = toGlyphs(text);
  std::size_t first = glyphs.size();
  int used = 0;
  // Walks back from the end while the next glyph still fits; `first` ends as the earliest glyph
  // kept.
  while (first > 0 && used + glyphs[first - 1].width <= columns) {
    --first;
    used += glyphs[first].width;
  }
  std::wstring kept;
  for (std::size_t i = first; i < glyphs.size(); ++i) kept += glyphs[i].chars;
  return kept;
}

int glyphCount(std::wstring_view text) { return static_cast<int>(toGlyphs(text).size()); }

std::size_t withoutLastCharacter(std::string_view value) {
  if (value.empty()) return 0;
  if (isValidUtf8(value)) {
    std::size_t at = value.size() - 1;
    while (at > 0 && isContinuation(static_cast<unsigned char>(value[at]))) --at;
    return at;
  }
  return value.size() - 1;
}

std::vector<std::size_t> glyphBoundaries(std::string_view value) {
  std::vector<std::size_t> starts;
  forEachCharacter(value, [&starts](wchar_t c, std::size_t at) {
    // Controls count, as they become "?" glyphs. The first start is always 0, so marks before any
    // spacing character join the first glyph.
    if (characterColumns(c) != 0) starts.push_back(starts.empty() ? 0 : at);
  });
  starts.push_back(value.size());
  return starts;
}

std::vector<std::size_t> characterBoundaries(std::string_view value) {
  // Offsets only: no decoded copy of what may be a secret.
  const bool utf8 = isValidUtf8(value);
  std::vector<std::size_t> starts;
  // Invalid strings step one byte at a time, matching the one character per byte of Windows-1252.
  for (std::size_t at = 0; at < value.size(); at += utf8 ? text::utf8Length(value, at) : 1) starts.push_back(at);
  starts.push_back(value.size());
  return starts;
}

std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

int characterColumns(wchar_t c) { return isControl(c) ? -1 : ::wcwidth(c); }

std::wstring cutWithEllipsis(std::wstring_view text, int columns) {
  if (displayWidth(text) <= columns) return firstColumns(text, columns);
  if (columns < 1) return L"";
  return firstColumns(text, columns - 1) + L"\u2026";
}

std::vector<std::wstring> wrapWords(std::wstring_view text, int columns) {
  std::vector<std::wstring> lines;
  if (columns < 1) return lines;
  std::wstring line;
  int lineWidth = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L' ', start);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring_view word = text.substr(start, end - start);
    start = end + 1;
    const int wordWidth = displayWidth(word);
    // A word joins the line after one blank when it fits; an empty word from a run of blanks also
    // joins, keeping the extra blank. Columns 4, "ab cd": 2 + 1 + 2 > 4, so "cd" starts a new
    // line.
    if (!line.empty() && lineWidth + 1 + wordWidth <= columns) {
      line += L' ';
      line += word;
      lineWidth += 1 + wordWidth;
      continue;
    }
    if (word.empty()) continue;  // no line starts with a blank
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    lineWidth = 0;
    // A word wider than a line fills whole lines first. A glyph wider than
    // the line itself is left out.
    for (const Glyph& glyph : toGlyphs(word)) {
      if (glyph.width > columns) continue;
      if (lineWidth + glyph.width > columns) {
        lines.push_back(std::move(line));
        line.clear();
        lineWidth = 0;
      }
      line += glyph.chars;
      lineWidth += glyph.width;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace zadizi

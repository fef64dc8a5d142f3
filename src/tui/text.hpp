#pragma once
// Text as the terminal shows it. Strings are bytes: a string that is valid
// UTF-8 is read as UTF-8 (file names), any other as Windows-1252 (the
// catalogue's texts). Widths count terminal columns, not bytes.
// The width functions follow the C library's LC_CTYPE locale, as curses does.

#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.hpp"

namespace zadizi {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Pure ASCII is valid.
using text::isValidUtf8;

// Each byte as its Windows-1252 character; the five bytes that code page
// leaves undefined become U+FFFD.
std::wstring fromWindows1252(std::string_view bytes);

// `bytes` decoded as UTF-8 when valid, else as Windows-1252.
std::wstring toWide(std::string_view bytes);

// One character cell group on screen: a spacing character followed by the
// zero-width marks drawn over it, and the columns it takes (1 or 2).
struct Glyph {
  std::wstring chars;
  int width = 1;
};

// Splits text into glyphs. Control characters and characters the locale
// cannot show become "?", so nothing sent to the terminal can act as a
// command. Zero-width marks without a character to sit on are dropped.
std::vector<Glyph> toGlyphs(std::wstring_view text);

// Columns the text takes on screen.
int displayWidth(std::wstring_view text);
int displayWidth(std::string_view bytes);

// The longest leading run of whole glyphs that fits in `columns`, as the
// glyphs' characters (so with the "?" stand-ins of toGlyphs).
std::wstring firstColumns(std::wstring_view text, int columns);

// The longest trailing run of whole glyphs that fits in `columns`, likewise.
std::wstring lastColumns(std::wstring_view text, int columns);

// Number of glyphs.
int glyphCount(std::wstring_view text);

// The byte length of `value` without its last character: a whole UTF-8
// sequence when the value is valid UTF-8, else one byte. 0 for "".
std::size_t withoutLastCharacter(std::string_view value);

// Where each glyph of `value` (as toGlyphs sees it) starts, as byte offsets,
// followed by value.size(): glyph i is the bytes [b[i], b[i + 1]). Zero-width
// marks belong to the glyph before them, leading ones to the first glyph.
std::vector<std::size_t> glyphBoundaries(std::string_view value);

// Where each character of `value` starts, as byte offsets, followed by
// value.size(): whole UTF-8 sequences when the value is valid UTF-8, else
// single bytes. A masked field edits and shows these, one asterisk each, so
// a zero-width mark typed into it is a key press that shows.
std::vector<std::size_t> characterBoundaries(std::string_view value);

// Length of the UTF-8 sequence that `lead` starts (2 to 4), or 0 when the
// byte cannot start a multi-byte sequence.
std::size_t utf8SequenceLength(unsigned char lead);

// Columns one character takes: 0 for a zero-width mark, -1 for a control
// character or one the locale cannot show.
int characterColumns(wchar_t c);

// The text whole when it fits in `columns`, else its first columns - 1
// columns followed by an ellipsis, U+2026 (nothing when columns < 1).
std::wstring cutWithEllipsis(std::wstring_view text, int columns);

// Lines of at most `columns` columns, broken at blanks; a word wider than a
// line is broken inside it. Empty text gives no line.
std::vector<std::wstring> wrapWords(std::wstring_view text, int columns);

}  // namespace zadizi

#pragma once
// The wizard's message catalogue: one read-only table per language, all with
// the same keys in the same order. Texts are Windows-1252 bytes.

#include <array>
#include <cstddef>

namespace idioms {

// One catalogue row. A null text counts as a missing translation.
struct CatalogueRow {
  const char* key;
  const char* text;
};

inline constexpr std::size_t kCatalogueRowCount = 37;
using CatalogueTable = std::array<CatalogueRow, kCatalogueRowCount>;

extern const CatalogueTable englishTable;
extern const CatalogueTable spanishTable;
extern const CatalogueTable portugueseTable;

}  // namespace idioms

#include "i18n/translate.hpp"

#include <string>
#include <unordered_map>

#include "i18n/catalogue_tables.hpp"

idioms::Lang currentLang = idioms::Lang::English;
std::mutex langMutex;

namespace {

using OverrideMap = std::unordered_map<std::string, std::string>;

// Per-language replacements consulted before the static tables. Nothing in
// the program fills them, so they stay empty; built on first use so that a
// translation during static initialisation still finds them constructed.
OverrideMap& overrideMap(int lang) {
  static OverrideMap maps[3];
  return maps[(lang == 1 || lang == 2) ? lang : 0];
}

const idioms::CatalogueTable& tableOf(int lang) {
  switch (lang) {
    case 1:
      return idioms::spanishTable;
    case 2:
      return idioms::portugueseTable;
    default:
      return idioms::englishTable;
  }
}

// A copy of the override text of `key` in `lang`, or nothing.
std::optional<std::string> fromOverride(int lang, std::string_view key) {
  const OverrideMap& map = overrideMap(lang);
  if (map.empty()) return std::nullopt;
  auto found = map.find(std::string(key));
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

void setCurrentLang(idioms::Lang lang) {
  std::lock_guard<std::mutex> lock(langMutex);
  currentLang = lang;
}

std::optional<std::string_view> lookupTable(int lang, std::string_view key) {
  for (const idioms::CatalogueRow& row : tableOf(lang)) {
    if (row.key == nullptr) continue;
    std::string_view rowKey(row.key);
    if (rowKey.size() != key.size() || rowKey != key) continue;
    if (row.text == nullptr) return std::nullopt;
    return std::string_view(row.text);
  }
  return std::nullopt;
}

std::optional<std::string_view> lookupTable(idioms::Lang lang, std::string_view key) {
  return lookupTable(static_cast<int>(lang), key);
}

std::string tr(std::string_view key) {
  std::lock_guard<std::mutex> lock(langMutex);
  const int lang = static_cast<int>(currentLang);
  const int english = static_cast<int>(idioms::Lang::English);

  if (auto text = fromOverride(lang, key)) return *text;
  if (auto text = lookupTable(lang, key)) return std::string(*text);
  if (auto text = fromOverride(english, key)) return *text;
  if (auto text = lookupTable(english, key)) return std::string(*text);
  return std::string(key);
}

#pragma once
// Translation of catalogue keys into the wizard's current language.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/lang.hpp"

// The process-wide language of the wizard's texts; starts as English.
// Read and written only while langMutex is held.
extern idioms::Lang currentLang;

// Guards currentLang and the catalogue's override maps.
extern std::mutex langMutex;

// Stores `lang` as the current language, under langMutex.
void setCurrentLang(idioms::Lang lang);

// The text of `key` in the current language, else in English, else the key
// itself. Never fails for an unknown key; the result is Windows-1252 bytes.
std::string tr(std::string_view key);

// The text of the row whose key is exactly `key` in the table of `lang`
// (1 Spanish, 2 Portuguese, anything else English), or nothing when no row
// matches or the matching row has no text.
std::optional<std::string_view> lookupTable(int lang, std::string_view key);
std::optional<std::string_view> lookupTable(idioms::Lang lang, std::string_view key);

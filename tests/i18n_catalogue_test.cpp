/*
 * Checks the translation layer. tr looks a key up in the table of the language set by
 * setCurrentLang and returns that row's bytes, or the key itself when no row matches it whole.
 * lookupTable takes the language as a number, and numbers outside the three tables read as
 * English. The three catalogue tables run row for row on the same keys. formatMessage fills {n}
 * placeholders from its argument list, and since the current language outlives a test, tests that
 * change it put English back.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "i18n/catalogue_tables.hpp"
#include "i18n/format_message.hpp"
#include "i18n/translate.hpp"

namespace {

using idioms::Lang;

class I18nTranslate : public ::testing::Test {
 protected:
  // Runs even after a failed check, so the next test starts in English whatever language this one
  // left set.
  void TearDown() override { setCurrentLang(Lang::English); }
};

struct TranslationCase {
  Lang lang;
  std::string key;
  std::string expected;  // Windows-1252 bytes
};

TEST_F(I18nTranslate, GivesTheCatalogueBytesOfTheCurrentLanguage) {
  // Escapes end their literal where a hex digit follows ("\xED" "a").
  const std::vector<TranslationCase> cases = {
      {Lang::English, "MSG_VAULT_EMPTY", "Vault is empty."},
      {Lang::English, "MSG_FILE_NOT_FOUND_IN_VAULT", "File not found in vault:\n{0}"},
      {Lang::Spanish, "YES", "S\xED"},
      {Lang::Spanish, "MENU_LIST_GROUPS", "Listar grupos de claves"},
      {Lang::Spanish, "PROMPT_OUTPUT_DIR_EMPTY_RESTORE", "Directorio de salida (vac\xEDo = restore):"},
      {Lang::Spanish, "SMART_ASK_32_BYTES",
       "El archivo {0} tiene 32 bytes. Podr\xED" "a ser shared_secret o clave sim\xE9trica."},
      {Lang::Spanish, "SMART_CONFIRM_DILITHIUM_PRIV",
       "El archivo {0} ({1} bytes) parece una CLAVE PRIVADA Dilithium. \xBF" "Confirmar?"},
      {Lang::Spanish, "KEYHOLD_TITLE_EXTRACT_FAILED", "Keyhold - Error al extraer"},
      {Lang::Portuguese, "NO", "N\xE3o"},
      {Lang::Portuguese, "PROMPT_OUTPUT_DIR_EMPTY_RESTORE", "Diret\xF3rio de sa\xED" "da (vazio = restore):"},
      {Lang::Portuguese, "PROMPT_DESCRIPTION_OPTIONAL", "Descri\xE7\xE3o (opcional):"},
      {Lang::Portuguese, "MSG_ADDED_DIR_OK", "Diret\xF3rio adicionado ao vault."},
      {Lang::Portuguese, "FILES_COUNT", "{0} arquivos"},
      // Out-of-range languages read as English.
      {static_cast<Lang>(7), "YES", "Yes"},
      {static_cast<Lang>(-1), "NO", "No"},
  };
  for (const TranslationCase& c : cases) {
    setCurrentLang(c.lang);
    EXPECT_EQ(tr(c.key), c.expected) << c.key << " in language " << static_cast<int>(c.lang);
  }
}

TEST_F(I18nTranslate, UnknownKeysComeBackUnchangedInEveryLanguage) {
  // Each key is a near miss of a real one: the three-byte key ending in NUL would match OK only if
  // the lookup stopped at the NUL, and the empty key must match no row.
  const std::vector<std::string> keys = {
      "NOT_A_KEY",
      "ok",                // case differs from OK
      "KEYHOLD_TITLE_EX",  // proper prefix of a key
      "YES ",              // no trimming
      std::string("OK\0", 3),
      "",
  };
  for (Lang lang : {Lang::English, Lang::Spanish, Lang::Portuguese}) {
    setCurrentLang(lang);
    for (const std::string& key : keys) EXPECT_EQ(tr(key), key) << static_cast<int>(lang);
  }
}

TEST_F(I18nTranslate, KeyIsTheViewedBytesOnly) {
  setCurrentLang(Lang::Spanish);
  // The view covers only "NO", which Spanish gives as "No"; a lookup reading on to the NUL would
  // see "NOTHING", find no row and return it unchanged.
  const char buffer[] = "NOTHING";
  EXPECT_EQ(tr(std::string_view(buffer, 2)), "No");  // "NO", not NUL-terminated
}

TEST(I18nLookupTable, SelectsTheTableByNumberAndMatchesWholeKeys) {
  EXPECT_EQ(lookupTable(1, "YES"), std::optional<std::string_view>("S\xED"));
  EXPECT_EQ(lookupTable(2, "YES"), std::optional<std::string_view>("Sim"));
  EXPECT_EQ(lookupTable(0, "YES"), std::optional<std::string_view>("Yes"));
  // Table 0 is English, 1 Spanish and 2 Portuguese; 3 has no table of its own and falls back to
  // English.
  EXPECT_EQ(lookupTable(3, "YES"), std::optional<std::string_view>("Yes"));
  EXPECT_EQ(lookupTable(Lang::Portuguese, "EXIT"), std::optional<std::string_view>("Sair"));
  EXPECT_EQ(lookupTable(1, "YE"), std::nullopt);
  EXPECT_EQ(lookupTable(1, "YESS"), std::nullopt);
}

TEST(CatalogueTables, HoldTheSameKeysInTheSameOrderWithEveryText) {
  const idioms::CatalogueTable* tables[] = {&idioms::englishTable, &idioms::spanishTable,
                                            &idioms::portugueseTable};
  std::set<std::string> keys;
  // Rows are compared by index, so a key added to one table alone shows up as a mismatch at that
  // 1-based row in the others.
  for (std::size_t row = 0; row < idioms::kCatalogueRowCount; ++row) {
    const std::string key = idioms::englishTable[row].key;
    EXPECT_TRUE(keys.insert(key).second) << "duplicate key " << key;
    for (const idioms::CatalogueTable* table : tables) {
      EXPECT_EQ(std::string((*table)[row].key), key) << "row " << row + 1;
      // A null text aborts the test at the first row lacking one and names that row's key.
      ASSERT_NE((*table)[row].text, nullptr) << key;
    }
  }
  EXPECT_EQ(std::string(idioms::englishTable.front().key), "OK");
  EXPECT_EQ(std::string(idioms::englishTable.back().key), "FILES_COUNT");
}

struct FormatCase {
  std::string name;
  std::string text;
  std::vector<std::string> args;
  std::string expected;
};

TEST(I18nFormatMessage, FillsNumberedPlaceholders) {
  // Arguments are filled in turn: in "{0} {1}" with {"{1}", "B"}, {0} first becomes "{1}", giving
  // "{1} {1}", and then both become "B". Text put in for {0} is not scanned again for {0}, so that
  // case stays "{0}!". "{10}" is a token of its own, so eleven arguments give "bK".
  const std::vector<FormatCase> cases = {
      {"not-found message", "File not found in vault:\n{0}", {"id_kyber.sk"}, "File not found in vault:\nid_kyber.sk"},
      {"same placeholder twice", "{0} and {0}", {"x"}, "x and x"},
      {"argument 0 holds token 1", "{0} {1}", {"{1}", "B"}, "B B"},
      {"argument 0 holds token 0", "{0}!", {"{0}"}, "{0}!"},
      {"no arguments", "File {0} has {1}", {}, "File {0} has {1}"},
      {"placeholder without argument", "{0} of {1}", {"one"}, "one of {1}"},
      {"two digits", "{1}{10}", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "K"}, "bK"},
      {"empty argument", "[{0}]", {""}, "[]"},
      {"adjacent tokens", "{0}{0}{0}", {"ab"}, "ababab"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(formatMessage(c.text, c.args), c.expected) << c.name;
}

TEST(I18nFormatMessage, FillsACatalogueText) {
  setCurrentLang(Lang::Portuguese);
  EXPECT_EQ(formatMessage(tr("MSG_FILE_NOT_FOUND_IN_VAULT"), {"a.key"}),
            "Arquivo n\xE3o encontrado no vault:\na.key");
  // A plain TEST has no TearDown, so English is put back here by hand.
  setCurrentLang(Lang::English);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/secure_buffer.hpp"
#include "tui/form.hpp"
#include "tui/secret_prompt.hpp"
#include "tui_test_terminal.hpp"

namespace {

using namespace tui_test;
using vault_crypto::SecureBuffer;

constexpr int kEsc = 27;
// "s3cr" + e-acute + "t": six characters in seven bytes.
const std::string kSecret = "s3cr\xC3\xA9t";

std::vector<int> typing(const std::string& bytes) {
  std::vector<int> keys;
  for (char c : bytes) keys.push_back(static_cast<unsigned char>(c));
  return keys;
}

std::vector<int> operator+(std::vector<int> keys, const std::vector<int>& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// The field's value box on 80 x 25 starts at row 4, column 23.
constexpr int kFieldRow = 4;
constexpr int kValueBoxColumn = 23;

// Neither the whole secret nor its one letter outside ASCII on any row.
void expectSecretNowhereOnScreen() {
  for (int row = 0; row < getmaxy(stdscr); ++row) {
    const std::wstring text = screenRow(row);
    EXPECT_EQ(text.find(L"s3cr"), std::wstring::npos) << "row " << row;
    EXPECT_EQ(text.find(L'\u00E9'), std::wstring::npos) << "row " << row;
  }
}

TEST(SecretPrompt, ShowsOneAsteriskPerCharacterAndNeverTheText) {
  Session session(25, 80);
  SecureBuffer out;
  pushKeys(typing(kSecret) + std::vector<int>{kEsc});
  EXPECT_FALSE(zadizi::tuiPromptSecret(session.app, "Keyhold", "Passphrase:", out, 1024));
  // Still focused: six asterisks, then the cursor's blank cell.
  EXPECT_EQ(screenText(kFieldRow, kValueBoxColumn, 8), L"[****** ");
  EXPECT_EQ(screenText(kFieldRow, 5, 11), L"Passphrase:");
  expectSecretNowhereOnScreen();
  // Nor was it ever drawn: no earlier picture of the field showed the é.
  EXPECT_EQ(session.terminal.finish().find("\xC3\xA9"), std::string::npos);
}

TEST(SecretPrompt, OkGivesExactlyTheTypedBytes) {
  Session session(25, 80);
  SecureBuffer out = SecureBuffer::copyOf(std::string_view("previous"));
  pushKeys(typing(kSecret) + std::vector<int>{'\n', '\n'});
  ASSERT_TRUE(zadizi::tuiPromptSecret(session.app, "Keyhold", "Passphrase:", out, 1024));
  EXPECT_EQ(out.text(), kSecret);
  EXPECT_EQ(out.size(), 7u);
  // The field without the focus shows its asterisks too.
  EXPECT_EQ(screenText(kFieldRow, kValueBoxColumn, 8), L"[****** ");
  expectSecretNowhereOnScreen();
  EXPECT_TRUE(keysAllRead());
}

struct SecretCase {
  std::string name;
  std::size_t maxLen;
  std::vector<int> keys;
  bool confirmed;
  std::string out;  // the buffer afterwards ("previous" when left alone)
  int stars;        // asterisks in the field's last picture
  int bells;
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

class SecretPromptKeys : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretPromptKeys, EditsACharacterAtATime) {
  const SecretCase& c = GetParam();
  Session session(25, 80);
  SecureBuffer out = SecureBuffer::copyOf(std::string_view("previous"));
  pushKeys(c.keys);
  EXPECT_EQ(zadizi::tuiPromptSecret(session.app, "Keyhold", "Passphrase:", out, c.maxLen), c.confirmed);
  EXPECT_EQ(out.text(), c.out);
  const std::wstring field = screenText(kFieldRow, kValueBoxColumn, 42);
  EXPECT_EQ(std::count(field.begin(), field.end(), L'*'), c.stars) << "field shows: " << testing::PrintToString(field);
  EXPECT_TRUE(keysAllRead()) << "the dialog returned before its last key";
  EXPECT_EQ(session.finish(), c.bells);
}

const std::vector<int> kConfirm = {'\n', '\n'};

INSTANTIATE_TEST_SUITE_P(
    Keys, SecretPromptKeys,
    ::testing::Values(
        SecretCase{"BackspaceTakesAWholeCharacter", 1024,
                   typing(kSecret) + std::vector<int>{KEY_LEFT, KEY_BACKSPACE} + kConfirm, true, "s3crt", 5, 0},
        SecretCase{"BackspaceAfterTheLastCharacterTakesItAll", 1024,
                   typing("ab\xE6\x97\xA5") + std::vector<int>{127} + kConfirm, true, "ab", 2, 0},
        // Only its asterisk shows, so a combining mark counts on its own.
        SecretCase{"ACombiningMarkIsACharacterOfItsOwn", 1024,
                   typing("e\xCC\x81x") + std::vector<int>{KEY_LEFT, KEY_BACKSPACE, kEsc}, false, "previous", 2, 0},
        SecretCase{"CursorKeysHomeEndAndDelete", 1024,
                   typing("bc\xC3\xA9") +
                       std::vector<int>{KEY_HOME, 'a', KEY_END, 'd', KEY_LEFT, KEY_LEFT, KEY_DC, KEY_HOME, KEY_DC} +
                       kConfirm,
                   true, "bcd", 3, 0},
        SecretCase{"NothingToDeleteBeeps", 1024, std::vector<int>{'a', KEY_DC, KEY_HOME, 8} + kConfirm, true, "a", 1,
                   2},
        SecretCase{"TheByteLimitHoldsAndBeeps", 3, typing("ab\xC3\xA9" "c") + kConfirm, true, "abc", 3, 1},
        SecretCase{"AControlCharacterIsRefused", 1024, typing("a\xC2\x85" "b") + kConfirm, true, "ab", 2, 1},
        SecretCase{"EmptyIsAnAnswerTheCallerJudges", 1024, kConfirm, true, "", 0, 0},
        SecretCase{"EscCancelsAndLeavesTheBufferAlone", 1024, typing(kSecret) + std::vector<int>{kEsc}, false,
                   "previous", 6, 0},
        SecretCase{"CancelButtonCancels", 1024, typing("ab") + std::vector<int>{'\t', '\t', '\n'}, false, "previous",
                   2, 0},
        SecretCase{"ClosedKeyboardCancels", 1024, typing("ab"), false, "previous", 2, 0}),
    [](const ::testing::TestParamInfo<SecretCase>& info) { return info.param.name; });

// A masked field that outgrows its buffer moves to a larger one itself
// (wiping the old): the text stays whole, and the box scrolls in asterisks.
TEST(SecretPrompt, AMaskedFieldKeepsALongTextWhole) {
  std::string typed;
  for (int i = 0; i < 300; ++i) typed += static_cast<char>('a' + i % 26);
  Session session(25, 80, typed);  // through the keyboard pipe, which then closes
  zadizi::Form form(session.app);
  form.fields.push_back(zadizi::FormField{"Passphrase:", "", true, false, 1024});
  EXPECT_EQ(form.run(), -1);
  EXPECT_EQ(form.fields[0].value, typed);
  EXPECT_EQ(screenText(kFieldRow, kValueBoxColumn, 42), L"[" + std::wstring(39, L'*') + L" ]");
}

// An erase leaves the bytes it moved past the string's new end; those go too.
TEST(SecretPrompt, WipeStringClearsTheSpareCapacityToo) {
  std::string text = "a passphrase long enough for the heap";
  text.erase(2, 11);
  const char* bytes = text.data();
  const std::size_t capacity = text.capacity();
  ASSERT_NE(std::string(bytes, capacity).find("heap"), std::string::npos) << "the erase moved nothing past the end";
  zadizi::wipeString(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), bytes);
  EXPECT_EQ(std::string(bytes, capacity), std::string(capacity, '\0'));
}

}  // namespace

/*
 * Drives the wizard's passphrase dialog on a test terminal, with the keys queued by pushKeys
 * before askHidden, readPassphrase or readNewPassphrase reads them, and the dialog read back with
 * screenText. PassphraseFileVariable sets or removes the passphrase-file variable for one test and
 * puts back what was there when it goes out of scope, which decides whether the file or the dialog
 * answers. Running out of queued keys counts as cancelling, so each test queues every key its
 * dialogs need.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "crypto/passphrase_source.hpp"
#include "test_support.hpp"
#include "tui_test_terminal.hpp"
#include "wizard/passphrase_screen.hpp"

namespace {

using namespace tui_test;
using namespace vault_crypto;

constexpr int kEsc = 27;

// The variable as the test needs it, and as it was afterwards.
class PassphraseFileVariable {
 public:
  explicit PassphraseFileVariable(const char* value) {
    // The earlier value is kept before being overwritten; when there was none, saved_ stays empty
    // and the destructor removes the variable instead.
    if (const char* saved = std::getenv(kPassphraseFileVariable)) saved_ = saved;
    if (value != nullptr) {
      ::setenv(kPassphraseFileVariable, value, 1);
    } else {
      ::unsetenv(kPassphraseFileVariable);
    }
  }
  ~PassphraseFileVariable() {
    if (saved_) {
      ::setenv(kPassphraseFileVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kPassphraseFileVariable);
    }
  }
  // Not copyable, so exactly one object puts the variable back.
  PassphraseFileVariable(const PassphraseFileVariable&) = delete;
  PassphraseFileVariable& operator=(const PassphraseFileVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Each answer typed, then Enter twice (to "OK", then on it), in order.
void typeThenConfirm(std::initializer_list<std::string> answers) {
  std::vector<int> keys;
  for (const std::string& answer : answers) {
    // Cast through unsigned char so bytes above 0x7F queue as positive key codes, not negative
    // ints.
    for (char c : answer) keys.push_back(static_cast<unsigned char>(c));
    keys.push_back('\n');
    keys.push_back('\n');
  }
  pushKeys(keys);
}

TEST(WizardPassphraseScreen, AsksInAMaskedDialogTitledKeyhold) {
  Session session(25, 80);
  wizard::ScreenPassphraseTerminal terminal(session.app);
  typeThenConfirm({"p\xC3\xB8ss"});
  EXPECT_EQ(terminal.askHidden("Passphrase: ").text(), "p\xC3\xB8ss");
  // The 9-column title is centred in the 76 columns after column 2: 2 + (76 - 9) / 2 = 35.
  EXPECT_EQ(screenText(2, 2 + (76 - 9) / 2, 9), L" Keyhold ");
  EXPECT_EQ(screenText(4, 5, 12), L"Passphrase: ");
  EXPECT_EQ(screenText(4, 23, 6), L"[**** ");
}

TEST(WizardPassphraseScreen, CancellingIsNotEntered) {
  // Three ways out without OK: Esc, Tab twice to Cancel then Enter, and a keyboard that runs out
  // after one letter; each must throw NotEntered, not give back what was typed.
  for (const std::vector<int>& keys : {std::vector<int>{'x', kEsc}, std::vector<int>{'x', '\t', '\t', '\n'},
                                       std::vector<int>{'x'}}) {
    Session session(25, 80);
    wizard::ScreenPassphraseTerminal terminal(session.app);
    pushKeys(keys);
    try {
      terminal.askHidden("Passphrase: ");
      ADD_FAILURE() << "a cancelled dialog gave a passphrase";
    } catch (const PassphraseError& error) {
      EXPECT_EQ(error.kind(), PassphraseErrorKind::NotEntered);
    }
  }
}

TEST(WizardPassphraseScreen, TheFileWinsOverTheDialog) {
  testing_support::ScratchDir scratch;
  testing_support::writeFile(scratch.path() / "pass", "from the file\n");
  const std::string path = (scratch.path() / "pass").string();
  const PassphraseFileVariable variable(path.c_str());
  Session session(25, 80);  // a closed keyboard: a dialog would be cancelled
  // The file's trailing line feed is not part of the passphrase.
  EXPECT_EQ(readPassphrase(wizard::wizardPassphraseSources(session.app)).text(), "from the file");
}

TEST(WizardPassphraseScreen, WithoutTheFileTheDialogAsksWithLabelsThatFit) {
  // A null value removes the variable, so the sources fall back to the dialog.
  const PassphraseFileVariable variable(nullptr);
  Session session(25, 80);
  const PassphraseSources sources = wizard::wizardPassphraseSources(session.app);
  typeThenConfirm({"one"});
  EXPECT_EQ(readPassphrase(sources).text(), "one");
  // The label is followed by blanks, so it fits in front of the field without being cut or
  // overlapping it.
  EXPECT_EQ(screenText(4, 5, 18), L"Passphrase:       ");

  // readNewPassphrase asks twice; the second dialog's label is the one still drawn afterwards.
  typeThenConfirm({"two", "two"});
  EXPECT_EQ(readNewPassphrase(sources).text(), "two");
  EXPECT_EQ(screenText(4, 5, 18), L"Repeat it:        ");

  typeThenConfirm({"three", "four"});
  try {
    readNewPassphrase(sources);
    ADD_FAILURE() << "two different passphrases were taken";
  } catch (const PassphraseError& error) {
    EXPECT_EQ(error.kind(), PassphraseErrorKind::Mismatch);
  }
  // Every queued key was read, so each dialog took exactly its own answer and Enters.
  EXPECT_TRUE(keysAllRead());
}

}  // namespace

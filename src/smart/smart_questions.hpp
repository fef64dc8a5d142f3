#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "smart/smart_info.hpp"

// The two questions asked about a file that inference left unidentified.
// What is asked when, and what an answer means, lives in askSmartQuestions;
// how a question reaches the user is a SmartQuestioner's business, so the
// console and the wizard share the meaning.

enum class ThirtyTwoByteAnswer {
  SharedSecret,  // "[1] ML-KEM shared_secret"
  SymmetricKey,  // "[2] AES-256-GCM symmetric key"
  Neither,       // "[0] ..." or anything else
};

class SmartQuestioner {
 public:
  virtual ~SmartQuestioner() = default;
  // Asked for a 32-byte file whose name contains ".bin".
  virtual ThirtyTwoByteAnswer askThirtyTwoByteMenu(const std::string& fileName) = 0;
  // Returns the description as typed; empty leaves the file unclassified.
  virtual std::string askDescription(const std::string& fileName, std::uint64_t size) = 0;
};

// Asks on a text console: prompts to `out`, answers read from `in`. A file
// name is shown through `showName` when one is given (a terminal must not
// get a name's control bytes raw).
class ConsoleQuestioner final : public SmartQuestioner {
 public:
  using NameDisplay = std::string (*)(std::string_view);
  ConsoleQuestioner(std::istream& in, std::ostream& out, NameDisplay showName = nullptr)
      : in_(in), out_(out), showName_(showName) {}
  ThirtyTwoByteAnswer askThirtyTwoByteMenu(const std::string& fileName) override;
  std::string askDescription(const std::string& fileName, std::uint64_t size) override;
  // Each question also goes to `echo` (the terminal, when `out` is a file
  // while the answers are typed), so that nobody waits on a question unseen.
  void echoTo(std::ostream& echo, NameDisplay showName) {
    echo_ = &echo;
    echoName_ = showName;
  }

 private:
  using QuestionText = std::string (*)(const std::string& shownName, std::uint64_t size);
  void ask(QuestionText text, const std::string& fileName, std::uint64_t size);
  std::istream& in_;
  std::ostream& out_;
  NameDisplay showName_;
  std::ostream* echo_ = nullptr;
  NameDisplay echoName_ = nullptr;
};

// Completes an unidentified record by asking; returns at once for an identified one.
void askSmartQuestions(SmartInfo& info, const std::string& fileName, std::uint64_t size,
                       SmartQuestioner& questioner);

// The console form: standard input and output unless told otherwise.
void askSmartQuestions(SmartInfo& info, const std::string& fileName, std::uint64_t size,
                       std::istream& in = std::cin, std::ostream& out = std::cout);

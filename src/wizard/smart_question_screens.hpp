#pragma once
// The import's questions about doubtful files, asked on wizard screens
// instead of the console underneath them. What an answer means stays with
// askSmartQuestions.

#include "smart/smart_questions.hpp"
#include "tui/app.hpp"

namespace wizard {

class ScreenQuestioner final : public SmartQuestioner {
 public:
  explicit ScreenQuestioner(zadizi::App& app) : app_(app) {}

  // Three buttons: shared secret, symmetric key, skip. Esc skips.
  ThirtyTwoByteAnswer askThirtyTwoByteMenu(const std::string& fileName) override;

  // A one-line prompt; cancelled or empty leaves the file unclassified.
  std::string askDescription(const std::string& fileName, std::uint64_t size) override;

 private:
  zadizi::App& app_;
};

}  // namespace wizard

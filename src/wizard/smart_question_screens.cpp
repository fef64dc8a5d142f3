/*
 * Asks the import's questions about doubtful files on forms. askThirtyTwoByteMenu maps the index
 * of the pressed button to an answer. askDescription reads one line under a title that names the
 * file and its size.
 */
#include "wizard/smart_question_screens.hpp"

#include "i18n/format_message.hpp"
#include "i18n/translate.hpp"
#include "tui/dialogs.hpp"
#include "tui/form.hpp"

namespace wizard {

ThirtyTwoByteAnswer ScreenQuestioner::askThirtyTwoByteMenu(const std::string& fileName) {
  zadizi::Form form(app_);
  form.title = tr("KEYHOLD_TITLE_SMART");
  // The hint row is the form's one line of free text: it carries the question.
  form.hint = formatMessage(tr("SMART_ASK_32_BYTES"), {fileName});
  form.buttons.push_back({tr("OPT_32_SHARED_SECRET"), nullptr});
  form.buttons.push_back({tr("OPT_32_SYMMETRIC_KEY"), nullptr});
  form.buttons.push_back({tr("OPT_SKIP"), nullptr});
  // The buttons carry no action, so only the index that run returns tells them apart. Any index
  // other than 0 or 1, as on Esc, means Neither.
  switch (form.run()) {
    case 0:
      return ThirtyTwoByteAnswer::SharedSecret;
    case 1:
      return ThirtyTwoByteAnswer::SymmetricKey;
    default:
      return ThirtyTwoByteAnswer::Neither;
  }
}

std::string ScreenQuestioner::askDescription(const std::string& fileName, std::uint64_t size) {
  std::string description;
  // For a file "k.bin" of 32 bytes the title ends in " - k.bin (32 bytes)".
  const std::string title = tr("KEYHOLD_TITLE_SMART") + " - " + fileName + " (" + std::to_string(size) + " bytes)";
  if (!zadizi::tuiPrompt(app_, title, tr("PROMPT_DESCRIPTION_OPTIONAL"), description, 256, "")) return "";
  return description;
}

}  // namespace wizard

#include "tui/secret_prompt.hpp"

#include <string.h>

#include <algorithm>
#include <climits>

#include "tui/form.hpp"

namespace zadizi {
namespace {

// Room reserved up front: a passphrase of any sensible length is typed
// without the field's text ever moving to a larger buffer.
constexpr std::size_t kReservedBytes = 4096;

// Wipes the field however the dialog is left, an exception included.
class FieldWipe {
 public:
  explicit FieldWipe(std::string& text) : text_(text) {}
  ~FieldWipe() { wipeString(text_); }
  FieldWipe(const FieldWipe&) = delete;
  FieldWipe& operator=(const FieldWipe&) = delete;

 private:
  std::string& text_;
};

}  // namespace

void wipeString(std::string& text) {
  // resize within the capacity never moves the text, and makes every byte
  // the buffer holds part of the string, so all of them can be wiped.
  text.resize(text.capacity());
  // explicit_bzero: a wipe the compiler may not drop as a dead store.
  explicit_bzero(text.data(), text.size());
  text.clear();
}

bool tuiPromptSecret(App& app, const std::string& title, const std::string& label, std::size_t maxLen,
                     const std::function<void(std::string_view)>& accept) {
  bool accepted = false;
  Form form(app);
  form.title = title;
  form.hint = "TAB: next | ENTER: select | ESC: cancel";
  const int limit = static_cast<int>(std::min<std::size_t>(maxLen, INT_MAX));
  form.fields.push_back(FormField{label, std::string(), true, false, limit});
  form.buttons.push_back(FormButton{"OK", [&accepted] { accepted = true; }, false});
  form.buttons.push_back(FormButton{"Cancel", [&accepted] { accepted = false; }, false});
  // From here on the field stays where it is: the form adds no field.
  std::string& typed = form.fields[0].value;
  const FieldWipe wipe(typed);
  typed.reserve(std::min(maxLen, kReservedBytes));

  const int result = form.run();
  if (result < 0 || !accepted) return false;
  accept(typed);
  return true;
}

}  // namespace zadizi

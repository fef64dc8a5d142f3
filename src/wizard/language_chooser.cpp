#include "wizard/language_chooser.hpp"

#include "tui/form.hpp"

idioms::Lang tuiSelectLanguage(zadizi::App& app) {
  int result = -1;
  zadizi::Form form(app);
  // Not translated: the language is not chosen yet.
  form.title = "Language / Idioma";
  form.hint = "Choose language (ESC = default English)";
  // Each language named in its own words, Windows-1252 like the catalogue.
  form.buttons.push_back({"English", [&result] { result = 0; }});
  form.buttons.push_back({"Espa\xF1ol", [&result] { result = 1; }});
  form.buttons.push_back({"Portugu\xEAs", [&result] { result = 2; }});
  form.run();

  if (result == 1) return idioms::Lang::Spanish;
  if (result == 2) return idioms::Lang::Portuguese;
  return idioms::Lang::English;
}

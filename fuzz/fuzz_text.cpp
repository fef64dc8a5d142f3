// Arbitrary strings through the text code: placeholder filling, the catalogue
// lookup, SMART inference and the console questions. The input is a list of
// fields separated by NUL bytes, so seeds stay readable:
//   text-or-name NUL directory-or-arg0 NUL size-or-arg1 NUL answers-or-arg2
// Besides the sanitizers' findings, it aborts when a result leaves the
// vocabulary or breaks a promise of the interfaces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/format_message.hpp"
#include "i18n/translate.hpp"
#include "smart/smart_info.hpp"
#include "smart/smart_questions.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "\n==keyhold-fuzz== property broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> fieldsOf(std::string_view input) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = input.find('\0', start);
    fields.emplace_back(input.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return fields;
    start = cut + 1;
  }
}

std::string field(const std::vector<std::string>& fields, std::size_t i) { return i < fields.size() ? fields[i] : ""; }

// The program fills at most two placeholders with a file name and a number.
// Arguments that hold later placeholders multiply the text (as the filling
// rule says), so several arguments are kept short to keep each run bounded.
void fuzzFormatMessage(const std::vector<std::string>& fields) {
  const std::size_t count = std::min<std::size_t>(fields.size() - 1, 3);
  const std::size_t textLimit = count <= 1 ? 1024 : 256;
  const std::size_t argLimit = count <= 1 ? 256 : 16;
  const std::string text = fields[0].substr(0, textLimit);
  std::vector<std::string> args;
  for (std::size_t i = 1; i <= count; ++i) args.push_back(fields[i].substr(0, argLimit));

  if (formatMessage(text, {}) != text) fail("formatMessage without arguments changed the text");
  const std::string filled = formatMessage(text, args);
  // A non-empty argument without braces and digits cannot take part in a
  // token (an empty one can join the bytes around it into one), so after
  // filling with such arguments no token of theirs is left in the text.
  bool plain = true;
  for (const auto& arg : args)
    plain = plain && !arg.empty() && arg.find_first_of("{}0123456789") == std::string::npos;
  if (plain)
    for (std::size_t i = 0; i < args.size(); ++i)
      if (filled.find("{" + std::to_string(i) + "}") != std::string::npos)
        fail("placeholder {" + std::to_string(i) + "} left after filling");
}

void fuzzTranslate(const std::string& key, unsigned char langByte) {
  // Any int is a valid Lang; values outside 0..2 behave as English.
  const int lang = static_cast<int>(static_cast<signed char>(langByte));
  setCurrentLang(static_cast<idioms::Lang>(lang));
  const std::string text = tr(key);
  const auto own = lookupTable(lang, key);
  const auto english = lookupTable(idioms::Lang::English, key);
  const std::string expected = own ? std::string(*own) : english ? std::string(*english) : key;
  setCurrentLang(idioms::Lang::English);
  if (text != expected) fail("tr disagrees with the tables for key '" + key + "'");
}

std::uint64_t sizeFrom(const std::string& text) {
  // strtoull reads the decimal prefix; no digits gives 0.
  return std::strtoull(text.c_str(), nullptr, 10);
}

void checkVocabulary(const SmartInfo& info) {
  static const std::set<std::string> tools{"Orvane", "Pellisor", "Tamberly", "UnknownTool"};
  static const std::set<std::string> schemes{"", "ML-KEM-1024", "Dilithium", "AES-256-GCM"};
  static const std::set<std::string> types{"",           "private_key",   "public_key",
                                           "shared_secret", "symmetric_key", "generic_file"};
  static const std::set<std::string> roles{"", "client", "server"};
  if (!tools.count(info.tool) || !schemes.count(info.scheme) || !types.count(info.type) || !roles.count(info.role))
    fail("inference left its vocabulary: " + smartSummary(info));
  if (info.identified == (info.type == "generic_file")) fail("identified and generic_file disagree");
  if (info.identified && info.scheme.empty()) fail("identified without a scheme");
  const std::string summary = smartSummary(info);
  if (std::count(summary.begin(), summary.end(), '|') != 3) fail("summary without four fields: " + summary);
}

void fuzzSmart(const std::vector<std::string>& fields) {
  const std::string name = fields[0];
  const std::string directory = field(fields, 1);
  const std::uint64_t size = sizeFrom(field(fields, 2));
  SmartInfo info = inferSmartInfo(name, size, directory);
  checkVocabulary(info);
  const SmartInfo inferred = info;

  std::istringstream answers(field(fields, 3));
  std::ostringstream questions;
  askSmartQuestions(info, name, size, answers, questions);
  if (inferred.identified) {
    if (!questions.str().empty() || info.scheme != inferred.scheme || info.type != inferred.type)
      fail("an identified file was asked about or changed");
    return;
  }
  if (questions.str().empty()) fail("an unidentified file was not asked about");
  if (info.identified && info.scheme.empty()) fail("identified by the questions without a scheme");
  if (info.tool != inferred.tool || info.role != inferred.role) fail("the questions changed tool or role");
  (void)smartSummary(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> fields = fieldsOf(input);
  fuzzFormatMessage(fields);
  fuzzTranslate(fields[0], size > 0 ? data[size - 1] : 0);
  fuzzSmart(fields);
  return 0;
}

#include "app/command_arguments.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <deque>

namespace {

// What CLI11 found wrong, in the command line's language: CLI11 itself
// speaks English.
std::string parseErrorText(const CLI::ParseError& error) {
  const std::string text = error.what();
  const std::size_t colon = text.find(": ");
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    const std::size_t end = text.find(' ');
    return "falta o argumento " + text.substr(0, end);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr)
    return "falta o valor da opcao " + (colon == std::string::npos ? text : text.substr(0, colon));
  return "argumentos invalidos";
}

// Where CLI11 puts what it parsed; a deque, so the addresses it holds stay.
struct Slots {
  std::deque<std::string> operands;
  std::vector<std::string> manyOperands;  // the last operand's, when it takes many
  std::deque<std::string> values;
  std::deque<bool> flags;
};

void declareOptions(CLI::App& app, const std::vector<OptionSpec>& options, Slots& slots) {
  for (const OptionSpec& option : options) {
    const std::string name(option.name);
    if (option.takesValue)
      app.add_option(name, slots.values.emplace_back());
    else
      app.add_flag(name, slots.flags.emplace_back());
  }
}

void declareOperands(CLI::App& app, const std::vector<OperandSpec>& operands, Slots& slots) {
  for (const OperandSpec& operand : operands) {
    if (operand.many)
      app.add_option(std::string(operand.name), slots.manyOperands)->required(operand.required);
    else
      app.add_option(std::string(operand.name), slots.operands.emplace_back())->required(operand.required);
  }
}

// The options CLI11 found, then their checks.
void collectOptions(const CLI::App& app, const std::vector<OptionSpec>& options, const Slots& slots,
                    Arguments& arguments) {
  std::size_t value = 0, flag = 0;
  for (const OptionSpec& option : options) {
    const std::string name(option.name);
    if (option.takesValue) {
      const std::string& given = slots.values[value++];
      if (app.count(name) > 0) arguments.options.emplace(name, given);
    } else if (slots.flags[flag++]) {
      arguments.options.emplace(name, "");
    }
  }
  for (const OptionSpec& option : options)
    if (option.check != nullptr && arguments.has(option.name))
      if (std::optional<std::string> problem = option.check(arguments.value(option.name)))
        throw UsageError{*problem};
}

// The words CLI11 reads of an OperandsFirst call: the one
// after the operands, when it names an option, with its value. A value
// joined by '=' may be empty ("--import="): it is handed on apart, so the
// check sees it rather than CLI11 taking the next word.
std::vector<std::string> optionWords(const std::vector<OptionSpec>& options, const std::vector<std::string>& words,
                                     std::size_t first) {
  if (first >= words.size()) return {};
  const std::string& word = words[first];
  const std::string name = word.substr(0, word.find('='));
  const auto option =
      std::find_if(options.begin(), options.end(), [&](const OptionSpec& spec) { return spec.name == name; });
  if (option == options.end()) return {};
  if (!option->takesValue || name.size() + 1 < word.size()) return {word};
  if (name.size() < word.size()) return {name, ""};
  if (first + 1 < words.size()) return {name, words[first + 1]};
  return {name};
}

ParsedCall parseOptionsGrammar(const std::vector<OperandSpec>& operands, const std::vector<OptionSpec>& options,
                               std::vector<std::string> words) {
  CLI::App app;
  app.set_help_flag("--help");
  Slots slots;
  declareOperands(app, operands, slots);
  declareOptions(app, options, slots);
  std::reverse(words.begin(), words.end());  // CLI11 takes them last first
  try {
    app.parse(words);
  } catch (const CLI::ExtrasError&) {
    // CLI11 lists every word left over, last first, with the "--" that
    // ended the options among them: the first of them says enough.
    const std::vector<std::string> left = app.remaining();
    const auto first = std::find_if(left.begin(), left.end(), [](const std::string& w) { return w != "--"; });
    throw UsageError{"argumento inesperado: " + (first != left.end() ? *first : std::string("--"))};
  }
  ParsedCall call;
  for (std::size_t i = 0; i < operands.size(); ++i)
    if (operands[i].many)
      call.arguments.operands.insert(call.arguments.operands.end(), slots.manyOperands.begin(),
                                     slots.manyOperands.end());
    else if (app.count(std::string(operands[i].name)) > 0)
      call.arguments.operands.push_back(slots.operands[i]);
  collectOptions(app, options, slots, call.arguments);
  return call;
}

ParsedCall parseOperandsFirst(const std::vector<OperandSpec>& operands, const std::vector<OptionSpec>& options,
                              const std::vector<std::string>& words) {
  ParsedCall call;
  const auto required = std::count_if(operands.begin(), operands.end(), [](const OperandSpec& o) { return o.required; });
  if (words.size() < static_cast<std::size_t>(required)) {
    call.kind = ParsedCall::Kind::NotThisCommand;
    return call;
  }
  const std::size_t given = std::min(words.size(), operands.size());
  call.arguments.operands.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(given));
  CLI::App app;
  app.set_help_flag();
  Slots slots;
  declareOptions(app, options, slots);
  std::vector<std::string> read = optionWords(options, words, given);
  std::reverse(read.begin(), read.end());
  app.parse(read);
  collectOptions(app, options, slots, call.arguments);
  return call;
}

}  // namespace

ParsedCall parseCall(Grammar grammar, const std::vector<OperandSpec>& operands,
                     const std::vector<OptionSpec>& options, const std::vector<std::string>& words) {
  ParsedCall call;
  try {
    return grammar == Grammar::Options ? parseOptionsGrammar(operands, options, words)
                                       : parseOperandsFirst(operands, options, words);
  } catch (const CLI::CallForHelp&) {
    call.kind = ParsedCall::Kind::Help;
  } catch (const CLI::ParseError& error) {
    call.kind = ParsedCall::Kind::UsageError;
    call.message = parseErrorText(error);
  } catch (const UsageError& error) {
    call.kind = ParsedCall::Kind::UsageError;
    call.message = error.message;
  }
  return call;
}

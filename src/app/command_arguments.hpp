#pragma once
// The one option parser of the command line (CLI11 underneath): what a
// command's words mean, given the operands and options its table row
// declares.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class Grammar {
  // --help prints the command's usage; "--" ends the options; an unknown
  // option, a missing operand or a word too many is a usage error.
  Options,
  // add, list and extract as scripts call them: the operands come first
  // and are taken as they are (a name may begin with '-'); only the word
  // right after them may be one of the options, and every other word is
  // ignored. A missing operand is no call of the command at all.
  OperandsFirst,
};

struct OperandSpec {
  std::string_view name{};
  bool required = true;
  // The last operand only (Options grammar): every word left, each one
  // operand ("forget --import 2 a b").
  bool many = false;
};

struct OptionSpec {
  std::string_view name{};  // "--import"
  bool takesValue = false;
  // A usage error while parsing when it returns a message for the value.
  std::optional<std::string> (*check)(const std::string& value) = nullptr;
};

// A usage error found once the words are parsed (a malformed import
// number): shown as one that the parser found.
struct UsageError {
  std::string message;
};

// What the words of one call said.
class Arguments {
 public:
  std::vector<std::string> operands;                        // those given, in order
  std::map<std::string, std::string, std::less<>> options;  // those given: a flag's value is ""

  bool has(std::string_view option) const { return options.find(option) != options.end(); }
  const std::string& value(std::string_view option) const { return options.find(option)->second; }
  std::string operandOr(std::size_t index, std::string fallback) const {
    return index < operands.size() ? operands[index] : fallback;
  }
};

struct ParsedCall {
  enum class Kind {
    Run,           // `arguments` hold the call
    Help,          // --help was asked for
    UsageError,    // `message` says what is wrong
    NotThisCommand,  // an operand is missing: the general usage is shown
  };
  Kind kind = Kind::Run;
  Arguments arguments;
  std::string message;
};

// `words` are the arguments after the command's name.
ParsedCall parseCall(Grammar grammar, const std::vector<OperandSpec>& operands,
                     const std::vector<OptionSpec>& options, const std::vector<std::string>& words);

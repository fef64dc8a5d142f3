/*
 * Replaces tokens index by index; the search resumes after each inserted argument, so an argument
 * holding its own token cannot loop.
 */
#include "i18n/format_message.hpp"

std::string formatMessage(std::string text, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string token = std::string("{").append(std::to_string(i)).append("}");
    std::size_t position = 0;
    while ((position = text.find(token, position)) != std::string::npos) {
      text.replace(position, token.size(), args[i]);
      position += args[i].size();
    }
  }
  return text;
}

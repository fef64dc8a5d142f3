#include "smart/smart_questions.hpp"

#include <limits>
#include <string>

void askSmartQuestions(SmartInfo& info, const std::string& fileName, std::uint64_t size,
                       SmartQuestioner& questioner) {
  if (info.identified) return;

  if (size == 32 && asciiLower(fileName).find(".bin") != std::string::npos) {
    switch (questioner.askThirtyTwoByteMenu(fileName)) {
      case ThirtyTwoByteAnswer::SharedSecret:
        info.scheme = "ML-KEM-1024";
        info.type = "shared_secret";
        info.identified = true;
        return;
      case ThirtyTwoByteAnswer::SymmetricKey:
        info.scheme = "AES-256-GCM";
        info.type = "symmetric_key";
        info.identified = true;
        return;
      case ThirtyTwoByteAnswer::Neither:
        break;
    }
  }

  // The description stands in for the scheme; tool, type and role keep what
  // inference found.
  std::string description = questioner.askDescription(fileName, size);
  if (!description.empty()) {
    info.scheme = std::move(description);
    info.identified = true;
  }
}

void askSmartQuestions(SmartInfo& info, const std::string& fileName, std::uint64_t size,
                       std::istream& in, std::ostream& out) {
  ConsoleQuestioner questioner(in, out);
  askSmartQuestions(info, fileName, size, questioner);
}

namespace {

std::string thirtyTwoByteMenu(const std::string& shownName, std::uint64_t) {
  return "[Keyhold] Arquivo " + shownName + " tem 32 bytes. " +
         "Pode ser shared_secret ou chave simtrica.\n"
         "  [1] ML-KEM shared_secret\n"
         "  [2] AES-256-GCM symmetric key\n"
         "  [0] No sei / deixar generico\n"
         "Escolha (0/1/2): ";
}

std::string descriptionQuestion(const std::string& shownName, std::uint64_t size) {
  return "[Keyhold] Arquivo " + shownName + " (" + std::to_string(size) +
         " bytes) nao foi reconhecido automaticamente.\n"
         "  Digite uma breve descricao (ex: 'Kyber private key', 'Dilithium pubkey', "
         "'AES-256 key')\n"
         "  ou deixe em branco para pular: ";
}

}  // namespace

void ConsoleQuestioner::ask(QuestionText text, const std::string& fileName, std::uint64_t size) {
  out_ << text(showName_ ? showName_(fileName) : fileName, size);
  out_.flush();
  if (echo_) {
    *echo_ << text(echoName_ ? echoName_(fileName) : fileName, size);
    echo_->flush();
  }
}

ThirtyTwoByteAnswer ConsoleQuestioner::askThirtyTwoByteMenu(const std::string& fileName) {
  ask(thirtyTwoByteMenu, fileName, 32);

  // Skips white space and blank lines, then takes a signed 32-bit number. A
  // number out of range reads as INT_MAX or INT_MIN, anything else that is
  // not a number as 0: both mean "neither".
  int choice = 0;
  in_ >> choice;
  // A failed read must not leave the stream failed, or every later question
  // of the import would read nothing. End of input stays end of input.
  if (in_.fail() && !in_.eof()) in_.clear(in_.rdstate() & ~std::ios::failbit);
  in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');

  switch (choice) {
    case 1:
      return ThirtyTwoByteAnswer::SharedSecret;
    case 2:
      return ThirtyTwoByteAnswer::SymmetricKey;
    default:
      return ThirtyTwoByteAnswer::Neither;
  }
}

std::string ConsoleQuestioner::askDescription(const std::string& fileName, std::uint64_t size) {
  ask(descriptionQuestion, fileName, size);

  // The whole line as typed, untrimmed; end of input gives an empty text. A
  // carriage return before the line feed ends the line too (answers piped
  // from a CRLF file): the vault could not hold it.
  std::string line;
  std::getline(in_, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

#include "app/command_table.hpp"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "ops/directory_import.hpp"
#include "ops/import_choice.hpp"
#include "ops/import_restore.hpp"
#include "ops/vault_cat.hpp"
#include "ops/vault_files.hpp"
#include "ops/vault_init.hpp"
#include "ops/vault_extract.hpp"
#include "ops/vault_list.hpp"
#include "ops/vault_verify.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_path.hpp"
#include "wizard/wizard.hpp"

namespace {

constexpr std::string_view kInitUsage =
    "Usage: Keyhold init [--encrypt]\n"
    "    Create an empty vault.khv (mode 0600). A vault that is there and not empty is\n"
    "    refused and left alone.\n"
    "    --encrypt  an encrypted vault: file contents sealed under a passphrase, asked\n"
    "               twice on the terminal (or the first line of $KEYHOLD_PASSPHRASE_FILE).\n";
constexpr std::string_view kVerifyUsage =
    "Usage: Keyhold verify [--authenticate] [--json]\n"
    "    Read vault.khv once and check every import and file: the framing and the CRC32.\n"
    "    One line per problem, then a summary. Exit status 0 when the vault is sound,\n"
    "    1 when there is any problem or no vault. Nothing is written.\n"
    "    --authenticate  an encrypted vault's passphrase asked for: every import's\n"
    "                    authenticator and their chain checked, every sealed file\n"
    "                    opened, and the vault compared with what this machine saw.\n"
    "    --json          one JSON object instead: imports, files, bytes checked and\n"
    "                    the problems, each with its import, offset, kind and text.\n";
constexpr std::string_view kFilesUsage =
    "Usage: Keyhold files [--json]\n"
    "    One line per stored file, in vault order: import, datetime, size, CRC32, tool,\n"
    "    scheme, type, role and the name last.\n"
    "    --json  one JSON array of objects instead.\n";
constexpr std::string_view kCatUsage =
    "Usage: Keyhold cat [--import <n>|last] [--] <nome_arquivo>\n"
    "    Write the stored bytes of <nome_arquivo> to standard output, after checking\n"
    "    them against their CRC32; a damaged copy writes nothing.\n"
    "    --import <n>    the copy stored by import <n> (numbered from 1, as list shows)\n"
    "    --import last   the newest copy (a damaged one is an error)\n"
    "    Without --import: the copy that extract would restore.\n";
constexpr std::string_view kRestoreUsage =
    "Usage: Keyhold restore [--] <importacao>|last [<dir>]\n"
    "    Restore every file of one import (numbered from 1, as list shows) into <dir>\n"
    "    (default ./restore), checked against their CRC32 and never overwriting.\n";

struct UsageError {
  std::string message;
};

ImportChoice importChoiceOf(const std::string& text) {
  if (auto choice = parseImportChoice(text)) return *choice;
  throw UsageError{"numero de importacao invalido: " + text};
}

struct OptionCommand {
  std::string_view name;
  std::string_view usage;
  // Declares the options on `app`, and returns what runs once they are parsed.
  std::function<std::function<int()>(CLI::App& app, const Console& console)> define;
};

int statusOf(CommandResult result) { return result == CommandResult::Completed ? kExitSuccess : kExitFailure; }

const std::vector<OptionCommand>& optionCommands() {
  static const std::vector<OptionCommand> commands = {
      {"init", kInitUsage,
       [](CLI::App& app, const Console& console) {
         auto encrypt = std::make_shared<bool>(false);
         app.add_flag("--encrypt", *encrypt);
         return std::function<int()>([&console, encrypt] {
           return statusOf(initVault(*encrypt, console, vault_crypto::PassphraseSources::fromProcess()));
         });
       }},
      {"verify", kVerifyUsage,
       [](CLI::App& app, const Console& console) {
         auto authenticate = std::make_shared<bool>(false);
         auto json = std::make_shared<bool>(false);
         app.add_flag("--authenticate", *authenticate);
         app.add_flag("--json", *json);
         return std::function<int()>([&console, authenticate, json] {
           return statusOf(verifyVault(console, VerifyOptions{*authenticate, nullptr, *json}));
         });
       }},
      {"files", kFilesUsage,
       [](CLI::App& app, const Console& console) {
         auto json = std::make_shared<bool>(false);
         app.add_flag("--json", *json);
         return std::function<int()>([&console, json] { return statusOf(listFiles(console, *json)); });
       }},
      {"cat", kCatUsage,
       [](CLI::App& app, const Console& console) {
         auto name = std::make_shared<std::string>();
         auto import = std::make_shared<std::string>();
         app.add_option("nome_arquivo", *name)->required();
         app.add_option("--import", *import);
         return std::function<int()>([&console, name, import, &app] {
           const ImportChoice choice = app.count("--import") > 0 ? importChoiceOf(*import) : ImportChoice{};
           return statusOf(catStoredFile(*name, choice, console));
         });
       }},
      {"restore", kRestoreUsage,
       [](CLI::App& app, const Console& console) {
         auto import = std::make_shared<std::string>();
         auto directory = std::make_shared<std::string>(vault_format::kRestoreDirName);
         app.add_option("importacao", *import)->required();
         app.add_option("dir", *directory);
         return std::function<int()>([&console, import, directory] {
           const ImportChoice choice = importChoiceOf(*import);
           if (directory->empty()) throw UsageError{"diretorio vazio"};
           return statusOf(restoreImport(choice, *directory, console));
         });
       }},
  };
  return commands;
}

// What CLI11 found wrong, in the command line's language: CLI11 itself
// speaks English.
std::string parseErrorText(const CLI::ParseError& error) {
  const std::string text = error.what();
  const std::size_t colon = text.find(": ");
  const std::string detail = colon == std::string::npos ? text : text.substr(colon + 2);
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    const std::size_t end = text.find(' ');
    return "falta o argumento " + text.substr(0, end);
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) return "argumento inesperado: " + detail;
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr)
    return "falta o valor da opcao " + (colon == std::string::npos ? text : text.substr(0, colon));
  return "argumentos invalidos";
}

// An added command: its options parsed, then run.
int runWithOptions(const OptionCommand& command, int argc, char** argv, const Console& console) {
  CLI::App app{"", "keyhold " + std::string(command.name)};
  app.set_help_flag("--help");
  const std::function<int()> run = command.define(app, console);
  try {
    std::vector<std::string> arguments(argv + 2, argv + argc);
    std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
    app.parse(arguments);
    vault_path::checkVaultDirectory();
    return run();
  } catch (const CLI::CallForHelp&) {
    console.out << command.usage;
    return kExitSuccess;
  } catch (const CLI::ParseError& error) {
    console.err << "keyhold " << command.name << ": " << console.forErr(parseErrorText(error)) << "\n"
                << command.usage;
    return kExitUsageError;
  } catch (const UsageError& error) {
    console.err << "keyhold " << command.name << ": " << console.forErr(error.message) << "\n" << command.usage;
    return kExitUsageError;
  }
}

std::vector<Command> buildCommandTable() {
  std::vector<Command> table = {
      {"wizard",
       [](int, char**, const Console&) -> std::optional<int> {
         vault_path::checkVaultDirectory();
         return runWizard();
       }},
      {"add",
       [](int argc, char** argv, const Console&) -> std::optional<int> {
         if (argc < 3) return std::nullopt;
         vault_path::checkVaultDirectory();
         return statusOf(importDirectory(argv[2]));
       }},
      {"list",
       [](int, char**, const Console& console) -> std::optional<int> {
         vault_path::checkVaultDirectory();
         return statusOf(listVault(console));
       }},
      {"extract",
       [](int argc, char** argv, const Console& console) -> std::optional<int> {
         if (argc < 3) return std::nullopt;
         // Only "--import" after the name is read; other words after it are
         // left alone, as they always were.
         ImportChoice choice;
         const std::string option = argc > 3 ? argv[3] : "";
         if (option == "--import" || option.rfind("--import=", 0) == 0) {
           const bool joined = option != "--import";
           if (!joined && argc < 5) {
             console.err << "keyhold extract: falta o valor da opcao --import\n";
             return kExitUsageError;
           }
           const std::string value = joined ? option.substr(option.find('=') + 1) : argv[4];
           const std::optional<ImportChoice> parsed = parseImportChoice(value);
           if (!parsed) {
             console.err << "keyhold extract: numero de importacao invalido: " << console.forErr(value) << "\n";
             return kExitUsageError;
           }
           choice = *parsed;
         }
         vault_path::checkVaultDirectory();
         return statusOf(extractFromVault(argv[2], choice, console));
       }},
  };
  for (const OptionCommand& command : optionCommands())
    table.push_back({command.name, [&command](int argc, char** argv, const Console& console) -> std::optional<int> {
                       return runWithOptions(command, argc, argv, console);
                     }});
  return table;
}

}  // namespace

const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = buildCommandTable();
  return table;
}

void printAddedCommandsUsage(std::ostream& out) {
  out << "\n"
      << "More commands:\n"
      << "  " << "Keyhold" << " init [--encrypt]\n"
      << "      Create an empty vault.khv; --encrypt seals file contents under a passphrase.\n\n"
      << "  " << "Keyhold" << " verify\n"
      << "      Check every import and file of vault.khv: framing and CRC32.\n\n"
      << "  " << "Keyhold" << " files [--json]\n"
      << "      List every stored file with its import, size, CRC32 and SMART metadata.\n\n"
      << "  " << "Keyhold" << " cat <nome_arquivo> [--import <n>|last]\n"
      << "      Write the stored bytes of <nome_arquivo> to standard output.\n\n"
      << "  " << "Keyhold" << " restore <importacao>|last [<dir>]\n"
      << "      Restore every file of one import into <dir> (default ./restore).\n\n"
      << "  Each of these takes --help; -- ends its options.\n";
}

/*
 * Maps each command name to its parse rules, help texts and a run function, and sends it to the
 * vault operation it names. Each run function turns the parsed Arguments into the request or
 * option structs the operations take. It throws UsageError for option combinations and values the
 * parser does not reject itself. It turns the operation's CommandResult into an exit status
 * through statusOf. findCommand looks a row up by any of its spellings, and printCommandListings
 * writes the help entries of one grammar, so printUsage calls it once per help section.
 */
#include "app/command_table.hpp"

#include <algorithm>
#include <string>

#include "app/command_line.hpp"
#include "app/usage.hpp"
#include "ops/directory_import.hpp"
#include "ops/audit_findings.hpp"
#include "ops/import_choice.hpp"
#include "ops/import_restore.hpp"
#include "ops/key_commands.hpp"
#include "ops/vault_audit.hpp"
#include "ops/vault_cat.hpp"
#include "ops/vault_extract.hpp"
#include "ops/vault_files.hpp"
#include "ops/vault_forget.hpp"
#include "ops/vault_init.hpp"
#include "ops/vault_list.hpp"
#include "ops/vault_merge.hpp"
#include "ops/vault_verify.hpp"
#include "vault/vault_format.hpp"
#include "wizard/wizard.hpp"

namespace {

// Printed for `init --help` and after an init usage error. The nesting in the synopsis is enforced
// by runInit, because the row declares the three options independently.
constexpr std::string_view kInitUsage =
    "Usage: Keyhold init [--encrypt [--recovery-key [--output <file>]]]\n"
    "    Create an empty vault.khv (mode 0600). A vault that is there and not empty is\n"
    "    refused and left alone.\n"
    "    --encrypt       an encrypted vault: file contents sealed under a passphrase,\n"
    "                    asked twice on the terminal (or the first line of\n"
    "                    $KEYHOLD_PASSPHRASE_FILE).\n"
    "    --recovery-key  a recovery key too, shown once (see recovery-key).\n"
    "    --output <file> the recovery key written to <file> (mode 0600) instead.\n";
// passwd declares no options or operands. Its two passphrases come from the two sources runPasswd
// builds, one for each environment variable named here.
constexpr std::string_view kPasswdUsage =
    "Usage: Keyhold passwd\n"
    "    Change an encrypted vault's passphrase. The current passphrase (or the\n"
    "    recovery key) is asked, then the new one twice; scripts give them in the\n"
    "    files named by $KEYHOLD_PASSPHRASE_FILE and $KEYHOLD_NEW_PASSPHRASE_FILE.\n"
    "    The vault is written anew under a new key: the old passphrase opens nothing\n"
    "    in it afterwards. A recovery key keeps working.\n";
// Unlike init, this command accepts --output on its own, because runRecoveryKey always builds a
// RecoveryKeyRequest.
constexpr std::string_view kRecoveryKeyUsage =
    "Usage: Keyhold recovery-key [--output <file>]\n"
    "    Make a new recovery key for an encrypted vault (the passphrase is asked). It\n"
    "    opens the vault wherever the passphrase is asked; the one before stops opening\n"
    "    it. It is shown once on the terminal.\n"
    "    --output <file>  written to <file> (mode 0600, never over an existing file),\n"
    "                     alone on its first line: usable as $KEYHOLD_PASSPHRASE_FILE.\n";
constexpr std::string_view kEncryptUsage =
    "Usage: Keyhold encrypt\n"
    "    Encrypt a plaintext vault.khv, keeping every import. The new passphrase is\n"
    "    asked twice (or read from $KEYHOLD_PASSPHRASE_FILE). Old copies of the file\n"
    "    (backups, free disk blocks) may still hold the keys in clear.\n";
// The exit status described here comes from statusOf: only CommandResult::Completed gives success,
// so any problem verifyVault reports means failure.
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
// Without --import, chosenImport passes a default-constructed ImportChoice, the same one
// runExtract passes. That is why the text can promise the copy extract would restore.
constexpr std::string_view kCatUsage =
    "Usage: Keyhold cat [--import <n>|last] [--] <nome_arquivo>\n"
    "    Write the stored bytes of <nome_arquivo> to standard output, after checking\n"
    "    them against their CRC32; a damaged copy writes nothing.\n"
    "    --import <n>    the copy stored by import <n> (numbered from 1, as list shows)\n"
    "    --import last   the newest copy (a damaged one is an error)\n"
    "    Without --import: the copy that extract would restore.\n";
// The default window is whatever AuditOptions holds. runAudit overwrites withinDays only when
// --within is given.
constexpr std::string_view kAuditUsage =
    "Usage: Keyhold audit [--within <days>] [--open] [--json]\n"
    "    Look at the newest copy of each stored file and print one line per finding:\n"
    "    import, name, kind and detail. Kinds: expired, expiring (validity ends within\n"
    "    <days>), weak, duplicate (one key stored under two names). Exit status 0 when\n"
    "    there is nothing to report, 1 when there is. Needs no passphrase unless --open.\n"
    "    --within <days>  the window for expiring, in days (default 30)\n"
    "    --open           an encrypted vault's files stored before key facts were\n"
    "                     recorded are opened with the passphrase and read\n"
    "    --json           one JSON object instead: the findings and how many files\n"
    "                     were not examined.\n";
// The import is an operand here, not an option, so runRestore parses it with importChoiceOf only
// after the arguments are parsed.
constexpr std::string_view kRestoreUsage =
    "Usage: Keyhold restore [--] <importacao>|last [<dir>]\n"
    "    Restore every file of one import (numbered from 1, as list shows) into <dir>\n"
    "    (default ./restore), checked against their CRC32 and never overwriting.\n";
// Although the row lists --import as an option, forget cannot run without it: runForget throws a
// UsageError when it is absent.
constexpr std::string_view kForgetUsage =
    "Usage: Keyhold forget --import <n>|last [--yes] [--] [<nome_arquivo>...]\n"
    "    Take the named files (every file, when none is named) of one import out of\n"
    "    vault.khv, which is written anew beside itself and renamed over. The import\n"
    "    keeps its place, empty if nothing is left, so every import number stays.\n"
    "    Copies made before (backups, old copies of the file, blocks the disk has not\n"
    "    reused) still hold the files: forget does not reach them.\n"
    "    --import <n>  the import (numbered from 1, as list shows), or last\n"
    "    --yes         no question asked (needed without a terminal)\n";

// merge is given no console: mergeVault takes only the path of the other vault.
constexpr std::string_view kMergeUsage =
    "Usage: Keyhold merge [--] <outro_vault>\n"
    "    Append to vault.khv every import of the vault file <outro_vault> that it does\n"
    "    not hold yet (same datetime, origin, file names and contents), in that vault's\n"
    "    order, all or nothing. <outro_vault> is checked as restore checks it before\n"
    "    anything is written, and is never written. An encrypted <outro_vault> needs\n"
    "    an encrypted vault.khv; its passphrase is asked on the terminal (or the first\n"
    "    line of $KEYHOLD_OTHER_PASSPHRASE_FILE).\n";

// Every result other than Completed maps to the failure status. An operation that reports findings
// and one that fails outright therefore exit alike.
int statusOf(CommandResult result) { return result == CommandResult::Completed ? kExitSuccess : kExitFailure; }

// Used both as an option's check in the table, where a returned message means the value is
// refused, and by importChoiceOf for the same wording. nullopt means the text parsed.
std::optional<std::string> importNumberProblem(const std::string& text) {
  if (parseImportChoice(text)) return std::nullopt;
  return "numero de importacao invalido: " + text;
}

// On failure the text is parsed a second time inside importNumberProblem. Dereferencing its result
// is valid because that parse fails too, so a message is always there.
ImportChoice importChoiceOf(const std::string& text) {
  if (auto choice = parseImportChoice(text)) return *choice;
  throw UsageError{*importNumberProblem(text)};
}

// The import asked for with --import, or the default choice without it.
ImportChoice chosenImport(const Arguments& arguments) {
  return arguments.has("--import") ? importChoiceOf(arguments.value("--import")) : ImportChoice{};
}

// operands[0] relies on the single required operand that add declares in its row. The same holds
// for extract, cat, restore and merge.
int runAdd(const Arguments& arguments, const Console&) { return statusOf(importDirectory(arguments.operands[0])); }

int runList(const Arguments&, const Console& console) { return statusOf(listVault(console)); }

int runExtract(const Arguments& arguments, const Console& console) {
  return statusOf(extractFromVault(arguments.operands[0], chosenImport(arguments), console));
}

// nullopt when --output is absent. A given value is passed on as it stands, unchecked.
std::optional<std::string> outputOption(const Arguments& arguments) {
  if (!arguments.has("--output")) return std::nullopt;
  return arguments.value("--output");
}

// Enforces the chain --output needs --recovery-key, which needs --encrypt. For example, `init
// --output k.txt` and `init --recovery-key` both throw a UsageError before any vault is touched.
int runInit(const Arguments& arguments, const Console& console) {
  std::optional<RecoveryKeyRequest> recovery;
  if (arguments.has("--recovery-key")) {
    if (!arguments.has("--encrypt")) throw UsageError{"--recovery-key pede --encrypt"};
    recovery = RecoveryKeyRequest{outputOption(arguments)};
  } else if (arguments.has("--output")) {
    throw UsageError{"--output pede --recovery-key"};
  }
  // recovery stays empty unless --recovery-key was given. Without --encrypt the passphrase sources
  // are still built and passed along.
  return statusOf(
      initVault(arguments.has("--encrypt"), recovery, console, vault_crypto::PassphraseSources::fromProcess()));
}

int runPasswd(const Arguments&, const Console& console) {
  // Two separate sources: the default one for the current passphrase, and one reading the file
  // named by kNewPassphraseFileVariable. Scripts can therefore supply the old and new passphrases
  // in different files.
  return statusOf(changePassphrase(console, vault_crypto::PassphraseSources::fromProcess(),
                                   vault_crypto::PassphraseSources::fromProcess(
                                       vault_crypto::kNewPassphraseFileVariable)));
}

int runRecoveryKey(const Arguments& arguments, const Console& console) {
  return statusOf(issueRecoveryKey(console, RecoveryKeyRequest{outputOption(arguments)},
                                   vault_crypto::PassphraseSources::fromProcess()));
}

int runEncrypt(const Arguments&, const Console& console) {
  return statusOf(encryptVault(console, vault_crypto::PassphraseSources::fromProcess()));
}

int runVerify(const Arguments& arguments, const Console& console) {
  // The braces fill VerifyOptions by position, so this order must follow its field declarations.
  // The middle field is left null.
  return statusOf(verifyVault(console, VerifyOptions{arguments.has("--authenticate"), nullptr, arguments.has("--json")}));
}

int runFiles(const Arguments& arguments, const Console& console) {
  return statusOf(listFiles(console, arguments.has("--json")));
}

int runCat(const Arguments& arguments, const Console& console) {
  return statusOf(catStoredFile(arguments.operands[0], chosenImport(arguments), console));
}

int runRestore(const Arguments& arguments, const Console& console) {
  // The import number is parsed before the directory is looked at, so a bad number is reported as
  // a usage error first.
  const ImportChoice choice = importChoiceOf(arguments.operands[0]);
  // When the optional second operand is absent, the vault format's restore directory name is used
  // instead.
  const std::string directory = arguments.operandOr(1, std::string(vault_format::kRestoreDirName));
  // An explicitly empty directory operand, as in `restore 3 ''`, is refused here rather than
  // passed on to restoreImport.
  if (directory.empty()) throw UsageError{"diretorio vazio"};
  return statusOf(restoreImport(choice, directory, console));
}

int runAudit(const Arguments& arguments, const Console& console) {
  AuditOptions options;
  if (arguments.has("--within")) {
    // A value parseAuditDays refuses becomes a UsageError that quotes the text as given.
    const std::optional<unsigned> days = parseAuditDays(arguments.value("--within"));
    if (!days) throw UsageError{"numero de dias invalido: " + arguments.value("--within")};
    options.withinDays = *days;
  }
  options.json = arguments.has("--json");
  options.open = arguments.has("--open");
  return statusOf(auditVault(console, options));
}

int runMerge(const Arguments& arguments, const Console&) { return statusOf(mergeVault(arguments.operands[0])); }

int runForget(const Arguments& arguments, const Console& console) {
  if (!arguments.has("--import")) throw UsageError{"falta a opcao --import"};
  ForgetRequest request;
  request.import = importChoiceOf(arguments.value("--import"));
  // An empty list is passed as it is: per the usage text, forget then takes every file of the
  // import.
  request.names = arguments.operands;
  // Without --yes, confirmed stays false and forgetFiles is given request.ask to put the question.
  request.confirmed = arguments.has("--yes");
  request.ask = askOnTerminal;
  return statusOf(forgetFiles(request, console));
}

// help and version ignore their arguments and always succeed. Their rows set usesVault to false,
// so no vault directory check comes before them.
int runHelp(const Arguments&, const Console& console) {
  printUsage(console.out);
  return kExitSuccess;
}

int runVersion(const Arguments&, const Console& console) {
  printVersion(console.out);
  return kExitSuccess;
}

// Returns runWizard's own exit status unchanged, unlike the other run functions, which go through
// statusOf.
int runWizardCommand(const Arguments&, const Console&) { return runWizard(); }

// extract checks its import number as it parses, before the vault is
// looked for; cat and restore once they run.
const std::vector<Command> kCommands = {
    {.name = "wizard", .grammar = Grammar::OperandsFirst, .run = runWizardCommand},
    {.name = "add",
     .grammar = Grammar::OperandsFirst,
     .listing = "add <dir_keys>\n"
                "      Scan all regular files inside <dir_keys>, store them inside vault.khv,\n"
                "      computing CRC32 and asking SMART questions when needed.\n",
     .operands = {{.name = "dir_keys"}},
     .run = runAdd},
    {.name = "list",
     .grammar = Grammar::OperandsFirst,
     .listing = "list\n"
                "      List stored entries as: datetime | origin.\n",
     .run = runList},
    {.name = "extract",
     .grammar = Grammar::OperandsFirst,
     .listing = "extract <nome_arquivo>\n"
                "      Restore <nome_arquivo> from vault into ./restore/<nome_arquivo>.\n",
     .operands = {{.name = "nome_arquivo"}},
     .options = {{.name = "--import", .takesValue = true, .check = importNumberProblem}},
     .run = runExtract},
    {.name = "init",
     .usage = kInitUsage,
     .listing = "init [--encrypt [--recovery-key [--output <file>]]]\n"
                "      Create an empty vault.khv; --encrypt seals file contents under a passphrase.\n",
     .options = {{.name = "--encrypt"}, {.name = "--recovery-key"}, {.name = "--output", .takesValue = true}},
     .run = runInit},
    {.name = "verify",
     .usage = kVerifyUsage,
     .listing = "verify\n"
                "      Check every import and file of vault.khv: framing and CRC32.\n",
     .options = {{.name = "--authenticate"}, {.name = "--json"}},
     .run = runVerify},
    {.name = "files",
     .usage = kFilesUsage,
     .listing = "files [--json]\n"
                "      List every stored file with its import, size, CRC32 and SMART metadata.\n",
     .options = {{.name = "--json"}},
     .run = runFiles},
    {.name = "cat",
     .usage = kCatUsage,
     .listing = "cat <nome_arquivo> [--import <n>|last]\n"
                "      Write the stored bytes of <nome_arquivo> to standard output.\n",
     .operands = {{.name = "nome_arquivo"}},
     .options = {{.name = "--import", .takesValue = true}},
     .run = runCat},
    {.name = "restore",
     .usage = kRestoreUsage,
     .listing = "restore <importacao>|last [<dir>]\n"
                "      Restore every file of one import into <dir> (default ./restore).\n",
     .operands = {{.name = "importacao"}, {.name = "dir", .required = false}},
     .run = runRestore},
    {.name = "audit",
     .usage = kAuditUsage,
     .listing = "audit [--within <days>] [--open] [--json]\n"
                "      Report expired, expiring, weak and duplicate keys (exit 1 when any).\n",
     .options = {{.name = "--within", .takesValue = true}, {.name = "--open"}, {.name = "--json"}},
     .run = runAudit},
    {.name = "passwd",
     .usage = kPasswdUsage,
     .listing = "passwd\n"
                "      Change an encrypted vault's passphrase (the vault is sealed again).\n",
     .run = runPasswd},
    {.name = "recovery-key",
     .usage = kRecoveryKeyUsage,
     .listing = "recovery-key [--output <file>]\n"
                "      Make a new recovery key for an encrypted vault.\n",
     .options = {{.name = "--output", .takesValue = true}},
     .run = runRecoveryKey},
    {.name = "encrypt",
     .usage = kEncryptUsage,
     .listing = "encrypt\n"
                "      Encrypt a plaintext vault, keeping every import.\n",
     .run = runEncrypt},
    {.name = "merge",
     .usage = kMergeUsage,
     .listing = "merge <outro_vault>\n"
                "      Append every import of another vault file that vault.khv does not hold yet.\n",
     .operands = {{.name = "outro_vault"}},
     .run = runMerge},

    {.name = "forget",
     .usage = kForgetUsage,
     .listing = "forget --import <n>|last [--yes] [<nome_arquivo>...]\n"
                "      Take files of one import out of vault.khv; the import keeps its number.\n",
     .operands = {{.name = "nome_arquivo", .required = false, .many = true}},
     .options = {{.name = "--import", .takesValue = true, .check = importNumberProblem}, {.name = "--yes"}},
     .run = runForget},
    {.name = "help",
     .otherNames = {"--help", "-h"},
     .grammar = Grammar::OperandsFirst,
     .usesVault = false,
     .run = runHelp},
    {.name = "--version", .otherNames = {"-v"}, .grammar = Grammar::OperandsFirst, .usesVault = false, .run = runVersion},
};

}  // namespace

// kCommands has static storage duration, so the returned reference stays valid for the rest of the
// run.
const std::vector<Command>& commandTable() { return kCommands; }

// Linear search in table order, comparing each row's name and then its otherNames. The first match
// wins, so a spelling given to two rows resolves to the earlier one. For example, "-h" finds the
// help row and an unknown word returns nullptr.
const Command* findCommand(std::string_view name) {
  for (const Command& command : kCommands)
    if (command.name == name || std::find(command.otherNames.begin(), command.otherNames.end(), name) !=
                                    command.otherNames.end())
      return &command;
  return nullptr;
}

void printCommandListings(std::ostream& out, Grammar grammar) {
  for (const Command& command : kCommands)
    if (command.grammar == grammar && !command.listing.empty()) out << "  Keyhold " << command.listing << "\n";
}

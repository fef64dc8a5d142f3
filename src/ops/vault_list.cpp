#include "ops/vault_list.hpp"

#include <optional>
#include <string>

#include "ops/vault_warnings.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;

CommandResult listVault(const Console& console) {
  std::error_code why;
  std::optional<VaultFile> vault = VaultFile::open(why);
  if (!vault) {
    console.err << withOpenReason("Vault vazio ou inexistente.", why) << "\n";
    return CommandResult::Refused;
  }
  // A "datetime=" line prints with the line after it as the origin when that
  // line is an "origin=" line; that next line is used up either way.
  bool awaitingOrigin = false;
  std::string datetime;
  auto print = [&](std::string_view origin) {
    console.out << console.forOut(datetime) << " | " << console.forOut(origin) << "\n";
  };
  WarningReporter warnings(console);
  VaultReader reader(*vault, &warnings);
  reader.setLineObserver([&](std::string_view line) {
    if (awaitingOrigin) {
      awaitingOrigin = false;
      print(line.substr(0, vf::kOriginKey.size()) == vf::kOriginKey ? line.substr(vf::kOriginKey.size())
                                                                      : std::string_view());
    } else if (line.substr(0, vf::kDatetimeKey.size()) == vf::kDatetimeKey) {
      datetime = line.substr(vf::kDatetimeKey.size());
      awaitingOrigin = true;
    }
  });
  VaultGroup block;
  while (reader.nextBlock(block)) {
  }
  if (awaitingOrigin) print({});
  return CommandResult::Completed;
}

CommandResult listVault(std::ostream& out, std::ostream& err) { return listVault(Console{out, err}); }

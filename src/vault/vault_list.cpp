#include "vault/vault_list.hpp"

#include <fstream>
#include <string>

#include "vault/vault_format.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;

CommandResult listVault(std::ostream& out, std::ostream& err) {
  std::ifstream in;
  if (!openVaultForReading(in)) {
    err << "Vault vazio ou inexistente.\n";
    return CommandResult::Refused;
  }
  // A "datetime=" line prints with the line after it as the origin when that
  // line is an "origin=" line; that next line is used up either way.
  bool awaitingOrigin = false;
  std::string datetime;
  auto print = [&](std::string_view origin) { out << datetime << " | " << origin << "\n"; };
  VaultReader reader(in);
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
  VaultGroup group;
  while (reader.nextGroup(group)) {
  }
  if (awaitingOrigin) print({});
  out.flush();
  return CommandResult::Completed;
}

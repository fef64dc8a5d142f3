#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class VaultReporter;

// One stored file as the index sees it.
struct VaultEntry {
  std::string file;           // the stored file's own name, from "file="
  std::string smart_summary;  // the "smart_summary=" value; empty when there was none
  std::uint64_t size = 0;     // data bytes, from "size=" (0 when it is not a number)
  std::uint32_t crc32 = 0;    // the "crc32=" value (0 when it is not a number)
  std::int64_t data_offset = -1;  // first data byte in the vault; -1 until the data is reached

  // Beyond the index's own fields, for the commands that show or check more.
  std::optional<std::string> size_text;  // the "size=" value as stored, if there was one
  bool framed = false;                   // "#DATA_END" stood right after `size` data bytes
  bool exactly_framed = false;            // ...and exactly as the writer puts it: "\n#DATA_END\n"
  std::string smart_tool, smart_scheme, smart_type, smart_role;  // the single-field SMART lines' values
  std::string cipher;                    // how the stored bytes are sealed; empty when they are the file itself
  std::optional<std::string> plain_size;  // the "plain_size=" value of a sealed entry
  // Every line from "file=" to "#DATA_BEGIN", each with its line feed, as
  // stored: what an import's authenticator covers of the entry.
  std::string header_text;
};

// One import block with its complete entries.
struct VaultGroup {
  std::string datetime;             // the "datetime=" value: when the import ran
  std::string origin;               // the "origin=" value: the directory as it was given
  std::vector<VaultEntry> entries;  // its complete entries, in vault order
  std::uint64_t total_bytes = 0;    // the sum of the entries' sizes

  int number = 0;           // the import's number, from 1 in vault order, counting every block
  std::uint64_t offset = 0;  // where its "#ENTRY_BEGIN" line starts
  bool closed = false;      // ended by its own "#ENTRY_END"
  std::optional<std::string> authenticator;  // the "import_auth=" value of an encrypted vault's import
  bool authenticator_repeated = false;       // more than one "import_auth=" line stood in the import
  std::optional<std::string> chain_next;     // the "chain_next=" value: the link the next import chains from
  bool chain_next_repeated = false;
};

// The vault's import blocks that hold at least one complete entry, in file
// order. When the vault cannot be opened, `error` (if given) becomes
// "Vault vazio ou inexistente." and the list is empty; otherwise `error` is
// left as it was. Damaged ranges go to `reporter`; a read error is thrown.
std::vector<VaultGroup> loadVaultIndex(std::string* error = nullptr, VaultReporter* reporter = nullptr);

#pragma once
// keyhold merge OTHER: every import of another vault file that this vault
// does not hold yet, appended in that vault's order, all or nothing.
//
// An import is held already when this vault has one with the same datetime
// and origin whose files have the same names and the same contents (their
// own bytes, so a sealed and a plain copy of one import match). OTHER is
// read through every check a restore makes (framing, CRC-32, an encrypted
// vault's authenticators and chain) before anything is written: one import
// that fails them refuses the whole merge, naming it. The imports keep
// their datetime, origin, file names, SMART and key lines; into an
// encrypted vault they are sealed under its key and chained as its own
// imports are. OTHER is only read.

#include <iosfwd>
#include <string>

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"

struct MergeChannels {
  std::ostream& out;  // the summary
  std::ostream& err;  // refusals, notices and warnings
  bool outTerminal = false;
  bool errTerminal = false;
  // This vault's passphrase, and OTHER's: the process's when not given.
  const vault_crypto::PassphraseSources* passphrases = nullptr;
  const vault_crypto::PassphraseSources* otherPassphrases = nullptr;
};

// Where OTHER's passphrase comes from in this process: the first line of
// the file KEYHOLD_OTHER_PASSPHRASE_FILE names, else the terminal with a
// prompt of its own.
vault_crypto::PassphraseSources otherPassphrasesFromProcess();

// Refusals (OTHER missing or this vault itself, an import of OTHER that
// fails its checks, a wrong passphrase for OTHER, an encrypted OTHER into
// a plaintext vault) are one line on `err`, with nothing written. Other
// failures are thrown, with this vault as it was.
CommandResult mergeVault(const std::string& otherPath, const MergeChannels& channels);

// The console form: standard output and error.
CommandResult mergeVault(const std::string& otherPath);

#pragma once

#include <optional>
#include <string_view>

#include "smart/key_facts.hpp"

// The readers of the single key formats, each pure and bounded by what it
// is given. `cut` says the bytes are only the start of a larger file, cut
// at the reading limit; otherwise they are the whole file.

// OpenSSH (key_content_openssh.cpp), and PuTTY, whose keys are OpenSSH blobs.
std::optional<KeyReading> readOpenSshPrivate(std::string_view text);
std::optional<KeyReading> readOpenSshLine(std::string_view line);
std::optional<KeyReading> readSsh2PublicKey(std::string_view text);
std::optional<KeyReading> readPuttyKey(std::string_view text);

// OpenPGP (key_content_openpgp.cpp): ASCII armor, or the packets themselves.
std::optional<KeyReading> readOpenPgpArmor(std::string_view text);
std::optional<KeyReading> readOpenPgpPackets(std::string_view bytes, bool cut);

// Java KeyStore (key_content_java.cpp).
std::optional<KeyReading> readJavaKeyStore(std::string_view bytes, bool cut);

// Records a weakness once, keeping the documented order of the tokens.
void addWeakness(KeyFacts& facts, std::string_view token);
// The weaknesses of a key by its family ("RSA", "DSA", "EC") and size.
void addKeyWeaknesses(KeyFacts& facts, std::string_view family, unsigned bits);

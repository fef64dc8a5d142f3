// The reference for `keyhold cat` of a sealed entry: libsodium alone opening
// the entry's sealed stream once, chunk by chunk into one chunk's buffer,
// with nothing written anywhere.
//
// It does what `cat` cannot avoid besides its two passes: finds the entry,
// reads the vault's key lines, derives the key from the passphrase
// (KEYHOLD_PASSPHRASE_FILE) and checks it. Then it reads the sealed bytes in
// pieces of four whole sealed chunks (about the 256 KiB pieces `cat` reads)
// and pulls each 64 KiB chunk, checking only what a correct opener must: that
// every chunk authenticates and the last one alone is FINAL. No CRC-32, no
// second pass, no copy.
//
// The whole process is timed from outside, like `keyhold cat`; on standard
// error it also prints how long the opening alone took, for information.
// Usage: open_stream_reference NAME   (in the vault's directory)
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "crypto/passphrase_source.hpp"
#include "crypto/import_auth.hpp"
#include "ops/copy_choice.hpp"
#include "vault/vault_path.hpp"
#include "ops/import_authentication.hpp"
#include "ops/vault_encryption.hpp"

namespace vc = vault_crypto;

namespace {

// The file data subkey, derived as the sealer derives it (its constants are
// private to it); were they to drift, every chunk would fail and so would
// this program, loudly.
constexpr char kFileDataContext[crypto_kdf_CONTEXTBYTES + 1] = "KHVfiles";
constexpr std::uint64_t kFileDataSubkeyId = 1;
constexpr std::size_t kChunksPerRead = 4;

int fail(const char* what) {
  std::fprintf(stderr, "open_stream_reference: %s\n", what);
  return 1;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 2) return fail("usage: open_stream_reference NAME");
  if (sodium_init() < 0) return fail("libsodium did not start");

  std::error_code why;
  std::optional<OpenVault> vault = OpenVault::open(why);
  if (!vault) return fail("no vault.khv here");
  const CopyCandidates candidates = copyCandidates(*vault, argv[1], ImportChoice{});
  if (candidates.copies.empty() || candidates.copies.front().entry->cipher.empty())
    return fail("no sealed entry of that name");
  const VaultEntry& entry = *candidates.copies.front().entry;

  const auto keyStart = std::chrono::steady_clock::now();
  const std::optional<VaultKeyLines>& lines = vault->keyLines();
  if (!lines) return fail("not an encrypted vault");
  const vc::VaultKey key = unlockVault(*lines, vc::PassphraseSources::fromProcess());
  unsigned char subkey[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  if (crypto_kdf_derive_from_key(subkey, sizeof subkey, kFileDataSubkeyId, kFileDataContext, key.bytes().data()) != 0)
    return fail("subkey derivation failed");
  const double keySeconds = secondsSince(keyStart);

  const int fd = ::open(vault_path::vaultPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open vault.khv");
  const auto openStart = std::chrono::steady_clock::now();
  auto readFully = [&](std::uint64_t offset, unsigned char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  };

  // Sealed bytes are bound (as associated data) to the entry's name and the
  // link its import chains from; in earlier vaults to the name only, or to
  // nothing.
  std::string binding;
  if (entry.cipher == vc::kChainedCipherName) {
    const ImportChain chain(key, vault->framing().vaultLines);
    const auto walked = chain.walk(vault->source(), vault->framing().imports);
    binding = vc::chainedBinding(entry.file, walked.at(static_cast<std::size_t>(candidates.copies.front().import - 1)).chainsFrom);
  } else if (entry.cipher == vc::kCipherName) {
    binding = entry.file;
  }
  const auto* boundTo = binding.empty() ? nullptr : reinterpret_cast<const unsigned char*>(binding.data());
  const unsigned long long boundToSize = binding.size();
  std::uint64_t offset = static_cast<std::uint64_t>(entry.data_offset);
  const std::uint64_t end = offset + entry.size;
  crypto_secretstream_xchacha20poly1305_state state;
  unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
  if (!readFully(offset, header, sizeof header)) return fail("short read");
  offset += sizeof header;
  if (crypto_secretstream_xchacha20poly1305_init_pull(&state, header, subkey) != 0) return fail("bad stream header");
  sodium_memzero(subkey, sizeof subkey);

  std::vector<unsigned char> sealed(kChunksPerRead * vc::kChunkSealedBytes);
  std::vector<unsigned char> plain(vc::kChunkPlainBytes);
  std::uint64_t plainBytes = 0;
  bool finalSeen = false;
  while (offset < end) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(sealed.size(), end - offset));
    if (!readFully(offset, sealed.data(), piece)) return fail("short read");
    for (std::size_t at = 0; at < piece; at += vc::kChunkSealedBytes) {
      const std::size_t chunk = std::min(vc::kChunkSealedBytes, piece - at);
      unsigned long long plainLength = 0;
      unsigned char tag = 0;
      if (crypto_secretstream_xchacha20poly1305_pull(&state, plain.data(), &plainLength, &tag, sealed.data() + at,
                                                     chunk, boundTo, boundToSize) != 0)
        return fail("a chunk failed authentication");
      const bool last = offset + at + chunk == end;
      if ((tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) != last) return fail("FINAL tag out of place");
      finalSeen = last;
      plainBytes += plainLength;
    }
    offset += piece;
  }
  const double openSeconds = secondsSince(openStart);
  sodium_memzero(plain.data(), plain.size());
  ::close(fd);
  if (!finalSeen) return fail("stream ends before its FINAL chunk");
  std::fprintf(stderr, "reference key_seconds=%.6f open_seconds=%.6f plain_bytes=%llu\n", keySeconds, openSeconds,
               static_cast<unsigned long long>(plainBytes));
  return 0;
} catch (const std::exception& error) {
  return fail(error.what());
}

#pragma once
// An entry's stored bytes, read in bounded chunks and checked against the
// bytes the vault really has and against the recorded CRC-32.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vault/vault_index.hpp"
#include "vault/vault_source.hpp"

struct EntryCheck {
  enum class Status {
    Ok,
    Short,        // fewer bytes than declared
    CrcMismatch,  // the stored bytes fail their CRC-32
    Unauthentic,  // sealed bytes that match their CRC-32 but fail to open
    Unframed,     // bytes that match their CRC-32 but do not end where the writer ends them
  };
  Status status = Status::Short;
  std::string failure;            // for Unauthentic: what the opening said
  std::uint64_t available = 0;    // bytes the vault holds from the offset on
  std::uint32_t computedCrc = 0;  // CRC-32 of the bytes read (Ok and CrcMismatch)
};

// The largest piece handed to a sink at once.
inline constexpr std::size_t kEntryChunkBytes = 256 << 10;

// Streams `size` bytes at `offset` to `sink` (when given) and checks them
// against `recordedCrc`. The declared size is compared with the vault's
// length before anything is read, so a corrupt size costs nothing; the sink
// sees bytes only then. A read failure is thrown (VaultReadError), and so is
// whatever the sink throws.
EntryCheck streamEntryData(VaultSource& vault, std::uint64_t offset, std::uint64_t size, std::uint32_t recordedCrc,
                           const std::function<void(std::string_view)>& sink = {});

// The same for an indexed entry (its data offset, size and CRC).
EntryCheck streamEntryData(VaultSource& vault, const VaultEntry& entry,
                           const std::function<void(std::string_view)>& sink = {});

// What is wrong with a copy that is not Ok, in the command line's words:
// "Dados incompletos no vault para NAME: 40 bytes declarados, 5 presentes".
std::string describeEntryCheck(const EntryCheck& check, const std::string& name, std::uint64_t declaredSize,
                               std::uint32_t recordedCrc);

// Last path component of a stored name: what follows its last "/". A
// backslash is an ordinary byte of a name here.
std::string lastNameComponent(const std::string& storedName);

// Upper-case hexadecimal without leading zeros, as the vault records CRC-32 values.
std::string crcHex(std::uint32_t value);

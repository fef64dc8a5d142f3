#pragma once
// The bytes that frame a vault. The writer and every reader take them from
// here, so the format cannot drift between them.

#include <cstddef>
#include <string_view>

namespace vault_format {

inline constexpr std::string_view kVaultFileName = "vault.khv";
inline constexpr std::string_view kRestoreDirName = "restore";

// Marker lines, without their line feed.
inline constexpr std::string_view kEntryBegin = "#ENTRY_BEGIN";
inline constexpr std::string_view kEntryEnd = "#ENTRY_END";
inline constexpr std::string_view kDataBegin = "#DATA_BEGIN";
inline constexpr std::string_view kDataEnd = "#DATA_END";

// Header keys, with their "=".
inline constexpr std::string_view kDatetimeKey = "datetime=";
inline constexpr std::string_view kOriginKey = "origin=";
inline constexpr std::string_view kFileKey = "file=";
inline constexpr std::string_view kSizeKey = "size=";
inline constexpr std::string_view kCrc32Key = "crc32=";
inline constexpr std::string_view kSmartToolKey = "smart_tool=";
inline constexpr std::string_view kSmartSchemeKey = "smart_scheme=";
inline constexpr std::string_view kSmartTypeKey = "smart_type=";
inline constexpr std::string_view kSmartRoleKey = "smart_role=";
inline constexpr std::string_view kSmartSummaryKey = "smart_summary=";
// What a recognised key is, after the SMART lines, each only when known:
// readers that know nothing of them pass them over, and an encrypted
// vault's import authenticator covers them like every header line.
// The type line comes first: "private_key", "public_key" or "certificate";
// a sealed entry that is no key says "none" (a plaintext one says nothing).
inline constexpr std::string_view kKeyTypeKey = "key_type=";
inline constexpr std::string_view kKeyFingerprintKey = "key_fingerprint=";
inline constexpr std::string_view kKeyBitsKey = "key_bits=";
inline constexpr std::string_view kKeyNotAfterKey = "key_not_after=";
inline constexpr std::string_view kKeyWeakKey = "key_weak=";  // reason tokens joined by ","
inline constexpr std::string_view kKeyIdentityKey = "key_identity=";
inline constexpr std::string_view kKeyPrivateKey = "key_private=";  // "1" when the file holds a private key

// An encrypted vault's own lines, before its first block, where a reader
// that knows nothing of them passes them over...
inline constexpr std::string_view kKdfKey = "kdf=";
inline constexpr std::string_view kKdfSaltKey = "kdf_salt=";
inline constexpr std::string_view kKdfOpsLimitKey = "kdf_opslimit=";
inline constexpr std::string_view kKdfMemLimitKey = "kdf_memlimit=";
inline constexpr std::string_view kKeyCheckKey = "key_check=";
// Key slots: each way in keeps its own copy of the random vault key.
inline constexpr std::string_view kPassphraseSlotKey = "key_slot_passphrase=";
inline constexpr std::string_view kRecoveryPublicKey = "recovery_public=";
inline constexpr std::string_view kRecoverySlotKey = "key_slot_recovery=";
// ...and an encrypted entry's, among its header lines: how its stored bytes
// are sealed, and how many bytes they open to.
inline constexpr std::string_view kCipherKey = "cipher=";
inline constexpr std::string_view kPlainSizeKey = "plain_size=";
// ...and a line after the "crc32=" line of data sealed on its way in, that
// pads the CRC's digits to eight, so the header's length is known before
// the CRC is.
inline constexpr std::string_view kFillKey = "fill=";
// ...and an encrypted vault's import's, after its origin line: the
// authenticator that chains it to the import before it.
inline constexpr std::string_view kImportAuthKey = "import_auth=";
// ...and, after it, in an import some of whose files were forgotten: the
// link the import after it chains from (its authenticator before the
// forgetting), covered by its new authenticator.
inline constexpr std::string_view kChainNextKey = "chain_next=";

// What closes an entry's data, and a block.
inline constexpr std::string_view kDataTrailer = "\n#DATA_END\n";
inline constexpr std::string_view kImportTrailer = "#ENTRY_END\n\n";

// Readers hold at most this much of one line; longer lines are damage. The
// writer keeps every header value well under it.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxValueBytes = 32 * 1024;

inline constexpr char kLineFeed = '\n';
inline constexpr char kCarriageReturn = '\r';

}  // namespace vault_format

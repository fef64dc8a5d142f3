#pragma once

namespace vault_crypto {

// Makes libsodium ready (once per process, safe from any thread); throws
// when the library cannot start, so no crypto call runs uninitialised.
void ensureSodium();

}  // namespace vault_crypto

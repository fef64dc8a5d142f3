/*
 * A function-local static calls sodium_init once; every call throws if that single call failed.
 */
#include "crypto/sodium_init.hpp"

#include <sodium.h>

#include <stdexcept>

namespace vault_crypto {

void ensureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("the cryptography library cannot start");
}

}  // namespace vault_crypto

#include "common/psa.h"

#include <mbedtls/build_info.h>
#include <psa/crypto.h>

#include <atomic>

// Every thread of the launcher may reach the PSA key store and random generator: an Mbed TLS
// without its threading layer would let them race, so such a build stops here.
#if !defined(MBEDTLS_THREADING_C) || !defined(MBEDTLS_THREADING_PTHREAD)
#error "Mbed TLS lacks MBEDTLS_THREADING_C/MBEDTLS_THREADING_PTHREAD: use the set scripts/setup-deps.sh builds"
#endif

namespace qvn {

std::int32_t start_psa_crypto() {
  // psa_crypto_init() is safe to call from several threads at once and returns at once when the
  // library runs; the flag only spares its lock on every later call.
  static std::atomic<bool> started{false};
  if (started.load(std::memory_order_acquire)) return PSA_SUCCESS;
  const psa_status_t status = psa_crypto_init();
  if (status == PSA_SUCCESS) started.store(true, std::memory_order_release);
  return status;
}

}  // namespace qvn

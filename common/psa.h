// Mbed TLS's PSA crypto, shared by the whole process: the TLS sessions on job threads and every
// carrier's sealing call it at once. The library is built with its threading layer (pthread
// mutexes), which makes its start, its key store and its random generator safe to use from
// several threads; each caller keeps its own keys and operations to itself.
#pragma once

#include <cstdint>

namespace qvn {

// Starts PSA crypto when it has not started yet; any thread may call it at any time. The PSA
// status of the start: 0 (PSA_SUCCESS) when the library is ready. A failed start is tried
// again on the next call.
std::int32_t start_psa_crypto();

}  // namespace qvn

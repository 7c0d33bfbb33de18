#pragma once
// OpenSSL's start for the whole process.

namespace nubo::core::crypto {

// Starts OpenSSL now rather than at its first use. Its clean-up at exit then runs after every
// static object made later has ended: an owner of threads that use OpenSSL calls this before it
// makes them, so that those threads end (and OpenSSL frees what they held) before the clean-up.
void start_openssl();

}  // namespace nubo::core::crypto

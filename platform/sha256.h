// SHA-256 through the system's own cryptography: OpenSSL's libcrypto on
// Linux, BCrypt on Windows. A hash the ledger and the send record depend on
// is one no program of ours got subtly wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::os {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the system's hash could not be set up or failed (short of
  // memory); every digest it then gives is all zeros and must not be used.
  bool ok() const;
  void update(const void* data, std::size_t size);
  // The digest of all that went in since the last finish; starts over.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lowercase hexadecimal, 64 characters.
std::string to_hex(const Sha256Digest& digest);

// One block at once; false when the system's hash failed.
bool sha256(const void* data, std::size_t size, Sha256Digest* digest);

}  // namespace qv::os

#include "platform/sha256.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace qv::os {
namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
};

// A reusable hash object: finish() leaves it ready for the next message, as
// the ledger hashes one line after another.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ok = succeeded(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM,
                                                     nullptr, BCRYPT_HASH_REUSABLE_FLAG)) &&
               succeeded(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0,
                                          BCRYPT_HASH_REUSABLE_FLAG));
}

Sha256::~Sha256() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  if (state_->algorithm != nullptr) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

bool Sha256::ok() const { return state_->ok; }

void Sha256::update(const void* data, std::size_t size) {
  // BCryptHashData takes a ULONG count: a larger block goes in pieces.
  const auto* bytes = static_cast<const UCHAR*>(data);
  while (state_->ok && size > 0) {
    const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    state_->ok = succeeded(BCryptHashData(state_->hash, const_cast<UCHAR*>(bytes), piece, 0));
    bytes += piece;
    size -= piece;
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  if (state_->ok) {
    state_->ok = succeeded(
        BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  }
  if (!state_->ok) digest.fill(0);
  return digest;
}

bool sha256(const void* data, std::size_t size, Sha256Digest* digest) {
  Sha256 hash;
  hash.update(data, size);
  *digest = hash.finish();
  return hash.ok();
}

}  // namespace qv::os

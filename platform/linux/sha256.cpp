#include "platform/sha256.h"

#include "platform/linux/shared_libraries.h"

namespace qv::os {
namespace {

using linux_impl::LibcryptoCalls;

// libcrypto, loaded the first time something is hashed. Null when it or
// one of its calls is missing: every hash then fails, as a failed digest
// would, and the ledger refuses to write a record it cannot chain.
const LibcryptoCalls* calls() { return linux_impl::libcrypto_calls(); }

}  // namespace

struct Sha256::State {
  SHA256_CTX context{};
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ok = calls() != nullptr && calls()->sha256_init(&state_->context) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::ok() const { return state_->ok; }

void Sha256::update(const void* data, std::size_t size) {
  if (!state_->ok || size == 0) return;
  state_->ok = calls()->sha256_update(&state_->context, data, size) == 1;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  if (state_->ok) state_->ok = calls()->sha256_final(digest.data(), &state_->context) == 1;
  if (!state_->ok) digest.fill(0);
  // Ready for the next message, as a fresh one would be.
  if (state_->ok) state_->ok = calls()->sha256_init(&state_->context) == 1;
  return digest;
}

bool sha256(const void* data, std::size_t size, Sha256Digest* digest) {
  SHA256_CTX context;
  const bool ok = calls() != nullptr && calls()->sha256_init(&context) == 1 &&
                  calls()->sha256_update(&context, data, size) == 1 &&
                  calls()->sha256_final(digest->data(), &context) == 1;
  if (!ok) digest->fill(0);
  return ok;
}

}  // namespace qv::os

#include "platform/sha256.h"

#include <openssl/evp.h>

namespace qv::os {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  state_->ok =
      state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

bool Sha256::ok() const { return state_->ok; }

void Sha256::update(const void* data, std::size_t size) {
  if (!state_->ok || size == 0) return;
  state_->ok = EVP_DigestUpdate(state_->context, data, size) == 1;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (state_->ok) {
    state_->ok =
        EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 && length == digest.size();
  }
  if (!state_->ok) digest.fill(0);
  // Ready for the next message, as a fresh one would be.
  if (state_->context != nullptr && state_->ok) {
    state_->ok = EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
  }
  return digest;
}

bool sha256(const void* data, std::size_t size, Sha256Digest* digest) {
  unsigned int length = 0;
  const bool ok = EVP_Digest(data, size, digest->data(), &length, EVP_sha256(), nullptr) == 1 &&
                  length == digest->size();
  if (!ok) digest->fill(0);
  return ok;
}

}  // namespace qv::os

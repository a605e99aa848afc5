#include "platform/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace qv::os {
namespace {

// SHA-256 alone, fetched once: without the configuration file and the
// tables of every other cipher and digest that OpenSSL's default start-up
// loads, a program that hashes a few records starts a millisecond sooner,
// and each hash skips the name lookup an implicit fetch repeats.
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                        nullptr);
    return static_cast<const EVP_MD*>(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  }();
  return md;
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  state_->ok = state_->context != nullptr && sha256_md() != nullptr &&
               EVP_DigestInit_ex(state_->context, sha256_md(), nullptr) == 1;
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
    state_->ok = EVP_DigestInit_ex(state_->context, sha256_md(), nullptr) == 1;
  }
  return digest;
}

bool sha256(const void* data, std::size_t size, Sha256Digest* digest) {
  unsigned int length = 0;
  const bool ok = sha256_md() != nullptr &&
                  EVP_Digest(data, size, digest->data(), &length, sha256_md(), nullptr) == 1 &&
                  length == digest->size();
  if (!ok) digest->fill(0);
  return ok;
}

}  // namespace qv::os

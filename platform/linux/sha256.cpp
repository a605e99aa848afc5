#include "platform/sha256.h"

#include "platform/linux/shared_libraries.h"

namespace qv::os {
namespace {

using linux_impl::LibcryptoCalls;

// libcrypto, loaded the first time something is hashed, and SHA-256 alone
// fetched once: without the configuration file and the tables of every
// other cipher and digest that OpenSSL's default start-up loads, a program
// that hashes a few records starts a millisecond sooner, and each hash
// skips the name lookup an implicit fetch repeats. Null when libcrypto or
// the digest is missing: every hash then fails, as a failed digest would.
struct Digest {
  const LibcryptoCalls* calls = nullptr;
  const EVP_MD* md = nullptr;
};

const Digest& sha256_digest() {
  static const Digest digest = [] {
    Digest d;
    const LibcryptoCalls* calls = linux_impl::libcrypto_calls();
    if (calls == nullptr) return d;
    calls->init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                           OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                       nullptr);
    d.md = calls->md_fetch(nullptr, "SHA256", nullptr);
    if (d.md != nullptr) d.calls = calls;
    return d;
  }();
  return digest;
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const Digest& d = sha256_digest();
  if (d.calls == nullptr) return;
  state_->context = d.calls->md_ctx_new();
  state_->ok =
      state_->context != nullptr && d.calls->digest_init(state_->context, d.md, nullptr) == 1;
}

Sha256::~Sha256() {
  // A context exists only once libcrypto is loaded.
  if (state_->context != nullptr) sha256_digest().calls->md_ctx_free(state_->context);
}

bool Sha256::ok() const { return state_->ok; }

void Sha256::update(const void* data, std::size_t size) {
  if (!state_->ok || size == 0) return;
  state_->ok = sha256_digest().calls->digest_update(state_->context, data, size) == 1;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  const Digest& d = sha256_digest();
  if (state_->ok) {
    state_->ok = d.calls->digest_final(state_->context, digest.data(), &length) == 1 &&
                 length == digest.size();
  }
  if (!state_->ok) digest.fill(0);
  // Ready for the next message, as a fresh one would be.
  if (state_->context != nullptr && state_->ok) {
    state_->ok = d.calls->digest_init(state_->context, d.md, nullptr) == 1;
  }
  return digest;
}

bool sha256(const void* data, std::size_t size, Sha256Digest* digest) {
  unsigned int length = 0;
  const Digest& d = sha256_digest();
  const bool ok = d.calls != nullptr &&
                  d.calls->digest(data, size, digest->data(), &length, d.md, nullptr) == 1 &&
                  length == digest->size();
  if (!ok) digest->fill(0);
  return ok;
}

}  // namespace qv::os

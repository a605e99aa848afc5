// The system's SHA-256 (libcrypto on Linux, BCrypt on Windows) against the
// standard test vectors of FIPS 180-2.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::os {
namespace {

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, GivesTheStandardDigestsWholeAndInPieces) {
  Sha256 reused;  // one object, message after message, as the ledger uses it
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    Sha256Digest whole{};
    ASSERT_TRUE(sha256(v.message.data(), v.message.size(), &whole));
    EXPECT_EQ(to_hex(whole), v.digest);

    // Uneven pieces cross the 64-byte blocks at every offset.
    std::size_t at = 0;
    for (std::size_t piece = 1; at < v.message.size(); piece = piece % 97 + 1) {
      const std::size_t n = std::min(piece, v.message.size() - at);
      reused.update(v.message.data() + at, n);
      at += n;
    }
    EXPECT_EQ(to_hex(reused.finish()), v.digest);
    EXPECT_TRUE(reused.ok());
  }
}

}  // namespace
}  // namespace qv::os

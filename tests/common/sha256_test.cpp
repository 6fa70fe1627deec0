#include "common/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The published test vectors, and lengths around the padding's edges (55, 56 and 64 bytes),
// checked against digests from a reference implementation.
TEST(Sha256, StandardVectors) {
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Both ways of hashing: the processor's SHA instructions where it has them, and the
  // portable rounds.
  for (const bool extensions : {true, false}) {
    const bool used = common::Sha256::use_extensions(extensions);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.data.size() << (used ? " with" : " without") << " the SHA instructions");
      EXPECT_EQ(common::Sha256::hex_of(c.data), c.digest);
    }
  }
  common::Sha256::use_extensions(true);
}

// The SHA instructions and the portable rounds agree on data of every length up to a few
// blocks, fed whole and in pieces.
TEST(Sha256, InstructionsAgreeWithThePortableRounds) {
  if (!common::Sha256::use_extensions(true)) GTEST_SKIP() << "no SHA instructions here";
  std::string data;
  std::uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    data += static_cast<char>(x >> 24);
  }
  for (std::size_t n = 0; n <= data.size(); n += n < 300 ? 1 : 97) {
    const std::string_view part(data.data(), n);
    common::Sha256::use_extensions(false);
    const std::string portable = common::Sha256::hex_of(part);
    common::Sha256::use_extensions(true);
    common::Sha256 h;
    h.update(part.data(), n / 3);
    h.update(part.data() + n / 3, n - n / 3);
    ASSERT_EQ(h.finish_hex(), portable) << n;
  }
}

// Fed in pieces of every size from 1 to 130 bytes, the digest is that of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7 + 3);
  const std::string whole = common::Sha256::hex_of(data);
  common::Sha256 h;
  for (std::size_t piece = 1; piece <= 130; ++piece) {
    for (std::size_t off = 0; off < data.size(); off += piece) {
      h.update(data.data() + off, std::min(piece, data.size() - off));
    }
    ASSERT_EQ(h.finish_hex(), whole) << piece;
  }
}

}  // namespace

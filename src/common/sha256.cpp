#include "common/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace common {
namespace {

EVP_MD_CTX* context(void* p) {
  return static_cast<EVP_MD_CTX*>(p);
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw std::bad_alloc();  // the library's only failure: no memory
  reset();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context(ctx_));
}

void Sha256::reset() {
  // With a context and the built-in digest, initialising cannot fail.
  (void)EVP_DigestInit_ex(context(ctx_), EVP_sha256(), nullptr);
}

void Sha256::update(const void* data, std::size_t n) {
  if (n > 0) (void)EVP_DigestUpdate(context(ctx_), data, n);
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned len = 0;
  (void)EVP_DigestFinal_ex(context(ctx_), out.data(), &len);
  reset();
  return out;
}

std::string Sha256::finish_hex() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : finish()) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

}  // namespace common

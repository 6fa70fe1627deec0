/*
 * Hashes a byte stream to a SHA-256 digest, with the processor's SHA instructions where they exist
 * and with portable rounds elsewhere. Input given to update() goes through blocks() in whole
 * 64-byte blocks, and a shorter tail waits in pending_ for the next call. finish() pads through
 * update() itself, reads the digest out of state_ and resets the object for another message. The
 * choice between the two kinds of rounds is one process-wide flag shared by every hasher, while
 * the hash state belongs to each object.
 */
#include "common/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZET_SHA256_X86 1
#endif

namespace common {
namespace {

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
  // n must stay within 1 to 31: with 0 the left shift would be by 32, which is undefined for a
  // 32-bit value.
  return (x >> n) | (x << (32 - n));
}

#ifdef ZET_SHA256_X86
// Whether the processor has the SHA extensions (and the SSSE3 and SSE4.1 shuffles and blends
// that go with them): they hash a kept file about six times as fast as the portable rounds.
bool processor_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  // These bits are taken now because the next query overwrites c.
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// The rounds of `count` blocks with the SHA extensions. The state is kept as the instructions
// want it, ABEF and CDGH, and the message schedule runs four words ahead of the rounds.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha(std::uint32_t* state,
                                                            const std::uint8_t* p,
                                                            std::size_t count) {
  // Reverses the bytes inside each 32-bit lane, since the message words are big-endian and the
  // load is little-endian.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  for (; count > 0; --count, p += 64) {
    const __m128i abef = state0, cdgh = state1;
    // A ring of the last four schedule vectors, four words each; a vector is overwritten once its
    // words are no longer needed.
    __m128i m[4];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      __m128i& cur = m[i % 4];
      if (i < 4) {
        cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
      }
      __m128i msg = _mm_add_epi32(
          cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound.data() + 4 * i)));
      // Each instruction does two rounds with the low two words of msg and returns the new ABEF,
      // while the old ABEF becomes CDGH. The second call therefore swaps the arguments, and after
      // four rounds both names fit again.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      if (i >= 3 && i <= 14) {  // the next four words of the schedule
        __m128i& next = m[(i + 1) % 4];
        // Adds the words seven places back. At i = 3, next is to hold words 16 to 19, and the
        // shift across words 8 to 15 yields words 9 to 12. The msg1 step at i = 1 has already
        // prepared next, so that step must come first.
        next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(i + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, cur);
      }
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
      if (i >= 1 && i <= 12) m[(i + 3) % 4] = _mm_sha256msg1_epu32(m[(i + 3) % 4], cur);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

// Asked of the processor at the first hash, not at every start of the program: -1 not yet.
std::atomic<int> use_sha{-1};
#endif

}  // namespace

bool Sha256::use_extensions(bool on) {
#ifdef ZET_SHA256_X86
  // Turning the extensions off stores 0, not -1, so blocks() does not probe the processor again
  // and turn them back on.
  use_sha = on && processor_has_sha() ? 1 : 0;
  return use_sha == 1;
#else
  (void)on;
  return false;
#endif
}

void Sha256::blocks(const std::uint8_t* p, std::size_t count) {
#ifdef ZET_SHA256_X86
  // Relaxed order is enough: the flag guards no other data, and threads racing at the first hash
  // store the same answer.
  int sha = use_sha.load(std::memory_order_relaxed);
  if (sha < 0) {
    sha = processor_has_sha() ? 1 : 0;
    use_sha.store(sha, std::memory_order_relaxed);
  }
  if (sha == 1) {
    blocks_sha(state_.data(), p, count);
    return;
  }
#endif
  for (; count > 0; --count, p += 64) block(p);
}

void Sha256::reset() {
  state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  used_ = 0;
  length_ = 0;
}

void Sha256::block(const std::uint8_t* p) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Widened before the shift, because a byte of 0x80 or more shifted by 24 as an int would reach
    // the sign bit.
    w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 |
           std::uint32_t{p[4 * i + 2]} << 8 | std::uint32_t{p[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                             kRound[static_cast<std::size_t>(i)] + w[i];
    const std::uint32_t t2 =
        (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::update(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  length_ += n;
  if (used_ > 0) {
    const std::size_t take = std::min(n, pending_.size() - used_);
    std::memcpy(pending_.data() + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
    // Still short of a block: going on would set used_ to 0 below and lose the bytes just stored.
    if (used_ < pending_.size()) return;
    blocks(pending_.data(), 1);
    used_ = 0;
  }
  // With 60 bytes pending and 200 given, 4 complete the pending block, 192 of the other 196 are
  // hashed here as three blocks, and 4 are kept. used_ is thus below 64 after each call.
  blocks(p, n / 64);
  p += n / 64 * 64;
  n %= 64;
  if (n > 0) std::memcpy(pending_.data(), p, n);
  used_ = n;
}

std::array<std::uint8_t, 32> Sha256::finish() {
  // Taken before the padding, which update() also counts in length_.
  const std::uint64_t bits = length_ * 8;
  const std::uint8_t one = 0x80;
  update(&one, 1);
  // Zeros leave room for exactly the 8 length bytes. A 3-byte message gets 0x80 and 52 zeros; with
  // 60 bytes pending, 3 zeros finish that block and 56 more start another.
  const std::uint8_t zero = 0;
  while (used_ != 56) update(&zero, 1);
  std::uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  // Fills the block to 64 bytes, so update() hashes it at once and state_ is final below.
  update(len, 8);
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t k = 0; k < 4; ++k) {
      out[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
    }
  }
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

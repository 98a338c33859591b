// The EDC by carry-less multiplication (PCLMULQDQ): the bytes are folded
// 64 at a time into four 128-bit remainders, which fold into one; its 16
// bytes and the last few are what the tables finish.
//
// Each 128-bit value stands for a polynomial with its first bit (bit 0 of
// its first byte) the highest power, as the EDC takes bits. Moving a value
// A = H x^64 + L on by D bits is A x^D = H x^(64 + D) + L x^D, and x^n is
// taken modulo the EDC's polynomial: a constant of 32 bits. A carry-less
// product of two such 64-bit values comes out one power short (its top bit
// is bit 126), so the constants are x^(n - 1).
#include "vector/Widths.h"

#if QUORVEL_X86
#include <emmintrin.h>
#include <wmmintrin.h>

#include <cstring>

namespace {

// The EDC's polynomial with its highest power first, x^32 left out.
constexpr std::uint32_t kPolynomial = 0x8001801Bu;

// x^n modulo the polynomial, highest power first.
constexpr std::uint32_t PowerOfX(unsigned n) {
  std::uint32_t r = 1;
  for (; n > 0; --n) r = (r << 1) ^ ((r >> 31) ? kPolynomial : 0u);
  return r;
}

// A polynomial of 32 bits as a 64-bit value whose bit 0 is the power 63.
constexpr std::uint64_t Reflected(std::uint32_t polynomial) {
  std::uint64_t r = 0;
  for (int power = 0; power < 32; ++power) {
    if ((polynomial >> power) & 1) r |= std::uint64_t(1) << (63 - power);
  }
  return r;
}

// The constants that move a 128-bit value on by `bits`.
struct TFold {
  std::uint64_t High;  // for the first 8 bytes, the higher powers
  std::uint64_t Low;
};
constexpr TFold FoldBy(unsigned bits) {
  return {Reflected(PowerOfX(64 + bits - 1)), Reflected(PowerOfX(bits - 1))};
}
constexpr TFold kBy512 = FoldBy(512);
constexpr TFold kBy128 = FoldBy(128);

__m128i Constants(const TFold& fold) {
  return _mm_set_epi64x(static_cast<long long>(fold.Low), static_cast<long long>(fold.High));
}

// `value` moved on by the constants' distance, with `next` added.
__m128i Fold(__m128i value, __m128i constants, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(value, constants, 0x00);
  const __m128i low = _mm_clmulepi64_si128(value, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__m128i Load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

}  // namespace

namespace clmul {

std::uint32_t Edc(const std::uint8_t* data, std::size_t size) {
  if (size < 64) return portable::Edc(data, size);
  __m128i a0 = Load(data);
  __m128i a1 = Load(data + 16);
  __m128i a2 = Load(data + 32);
  __m128i a3 = Load(data + 48);
  data += 64;
  size -= 64;
  const __m128i by512 = Constants(kBy512);
  for (; size >= 64; data += 64, size -= 64) {
    a0 = Fold(a0, by512, Load(data));
    a1 = Fold(a1, by512, Load(data + 16));
    a2 = Fold(a2, by512, Load(data + 32));
    a3 = Fold(a3, by512, Load(data + 48));
  }
  const __m128i by128 = Constants(kBy128);
  __m128i a = Fold(Fold(Fold(a0, by128, a1), by128, a2), by128, a3);
  for (; size >= 16; data += 16, size -= 16) a = Fold(a, by128, Load(data));
  // What is left gives the EDC the rest of the bytes give.
  std::uint8_t last[32];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), a);
  std::memcpy(last + 16, data, size);
  return portable::Edc(last, 16 + size);
}

}  // namespace clmul

#endif

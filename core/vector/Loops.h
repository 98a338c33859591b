// The wide loops, written once over a vector type V (Sse2.cpp's 16 bytes,
// Avx2.cpp's 32) and built in each of those files for its unit alone, so
// everything here has internal linkage. What V gives:
//   T, kBytes                  a vector and its bytes
//   Load, Store, Zero          unaligned, from and to bytes
//   Xor, And, Or
//   TimesAlpha(v)              each byte times alpha in GF(2^8)
//   OverOnePlusAlpha(v)        each byte divided by 1 + alpha
//   ZeroBytes(v)               a bit for each byte of v that is zero
//   Equal32(at, byte)          a bit for each of the 32 bytes from `at` that is `byte`
//   AnyPair64(at, a, b)        whether any of the 64 offsets from `at` holds a, then b
#pragma once

#include <cstring>

#include "vector/CodeTables.h"
#include "vector/Widths.h"

// Small loops over a handful of vectors are unrolled, and everything is
// inlined into the few functions each width's file gives, so that the sums
// stay in registers.
#define QUORVEL_INLINE inline __attribute__((always_inline))
#define QUORVEL_EACH_VECTOR _Pragma("GCC unroll 8")

namespace {

using code_tables::kColumns;
using code_tables::kDiagonals;
using code_tables::kRowBytes;

QUORVEL_INLINE unsigned LowestBit(std::uint32_t bits) {
  return static_cast<unsigned>(__builtin_ctz(bits));
}

// Both searches first look 64 offsets at a time for the pattern's first
// two bytes (10 00; 00 FF), which ordinary data holds at one offset in
// 65,536: a branch that is almost never taken, where a 0x10 alone would be
// taken at one 32-byte block in eight, and mispredicted. Only there are its
// other bytes looked at. The last offsets are the portable loop's.

// A bit for each of 32 offsets from `at` holding an identifier: 3 bytes past them read.
template <class V>
QUORVEL_INLINE std::uint32_t Identifiers(const std::uint8_t* at) {
  return V::Equal32(at, 0x10) & V::Equal32(at + 1, 0) & V::Equal32(at + 2, 0) & V::Equal32(at + 3, 0);
}

template <class V>
std::size_t FindIdentifier(const std::uint8_t* bytes, std::size_t p, std::size_t end) {
  for (; p + 64 <= end; p += 64) {
    if (!V::AnyPair64(bytes + p, 0x10, 0x00)) continue;
    if (const std::uint32_t hits = Identifiers<V>(bytes + p)) return p + LowestBit(hits);
    if (const std::uint32_t hits = Identifiers<V>(bytes + p + 32)) return p + 32 + LowestBit(hits);
  }
  if (p + 32 <= end) {
    if (const std::uint32_t hits = Identifiers<V>(bytes + p)) return p + LowestBit(hits);
    p += 32;
  }
  return portable::FindIdentifier(bytes, p, end);
}

// The offset of the first sync pattern among 32 from `at`, or 32: 11 bytes past them read.
template <class V>
QUORVEL_INLINE std::size_t SyncAmong32(const std::uint8_t* at) {
  static constexpr std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::uint32_t hits =
      V::Equal32(at, 0) & V::Equal32(at + 1, 0xFF) & V::Equal32(at + 10, 0xFF) & V::Equal32(at + 11, 0);
  for (; hits; hits &= hits - 1) {
    const unsigned i = LowestBit(hits);
    if (std::memcmp(at + i, kSync, sizeof kSync) == 0) return i;
  }
  return 32;
}

template <class V>
std::size_t FindSync(const std::uint8_t* bytes, std::size_t p, std::size_t end) {
  for (; p + 64 <= end; p += 64) {
    if (!V::AnyPair64(bytes + p, 0x00, 0xFF)) continue;
    for (std::size_t half = p; half < p + 64; half += 32) {
      const std::size_t i = SyncAmong32<V>(bytes + half);
      if (i < 32) return half + i;
    }
  }
  if (p + 32 <= end) {
    const std::size_t i = SyncAmong32<V>(bytes + p);
    if (i < 32) return p + i;
    p += 32;
  }
  return portable::FindSync(bytes, p, end);
}

// Masks: From + 64 - n holds 0 up to its byte n, FF from there on; Below +
// 64 - n holds FF up to its byte n, 0 from there on; HeaderZero clears a
// row's first 4 bytes.
struct TMasks {
  std::uint8_t From[128] = {};
  std::uint8_t Below[128] = {};
  std::uint8_t HeaderZero[64] = {};
  constexpr TMasks() {
    for (std::size_t i = 0; i < 128; ++i) {
      From[i] = i < 64 ? 0 : 0xFF;
      Below[i] = i < 64 ? 0xFF : 0;
    }
    for (std::size_t i = 0; i < 64; ++i) HeaderZero[i] = i < 4 ? 0 : 0xFF;
  }
};
alignas(64) constexpr TMasks kMasks;

// A bit for each of a vector's bytes that counts among the first `used`
// bytes of vectors laid end to end, this the `index`th.
template <class V>
constexpr std::uint32_t UsedBytes(std::size_t index, std::size_t used) {
  const std::size_t before = index * V::kBytes;
  const std::size_t in = used <= before ? 0 : used - before < V::kBytes ? used - before : V::kBytes;
  return in >= 32 ? ~0u : (1u << in) - 1;
}

// ECC P: each of the 43 columns is a vector of 26 symbols, one from each
// row, and a row is 86 bytes in a line: its columns side by side. Over the
// first `rows` rows, the sum of each column (S0) and Horner's sum of them
// (sum of row r times alpha^(rows - 1 - r)).
template <class V>
struct TColumns {
  static constexpr std::size_t kVectors = (kRowBytes + V::kBytes - 1) / V::kBytes;  // past 86: the next row's
  typename V::T S0[kVectors];
  typename V::T Horner[kVectors];
};

template <class V>
QUORVEL_INLINE TColumns<V> SumColumns(const std::uint8_t* words, std::size_t rows, bool headerAsZero) {
  TColumns<V> sums;
  constexpr std::size_t n = TColumns<V>::kVectors;
  QUORVEL_EACH_VECTOR
  for (std::size_t i = 0; i < n; ++i) sums.S0[i] = sums.Horner[i] = V::Load(words + i * V::kBytes);
  if (headerAsZero) {
    sums.S0[0] = sums.Horner[0] = V::And(sums.S0[0], V::Load(kMasks.HeaderZero));
  }
  for (std::size_t r = 1; r < rows; ++r) {
    QUORVEL_EACH_VECTOR
    for (std::size_t i = 0; i < n; ++i) {
      const typename V::T row = V::Load(words + r * kRowBytes + i * V::kBytes);
      sums.S0[i] = V::Xor(sums.S0[i], row);
      sums.Horner[i] = V::Xor(V::TimesAlpha(sums.Horner[i]), row);
    }
  }
  return sums;
}

// ECC Q: the 26 diagonals, diagonal d through word 43 ((d + k) mod 26) + k
// for k from 0 to 42. Words side by side in a row lie on diagonals one
// apart, each a step further along its own: so 26 words from row s mod 26,
// column s on, are the next step of 26 diagonals at once, lane j on
// diagonal (26 - j) mod 26 at its step k = s + j. Lanes outside the row
// (k below 0 or past 42) are masked; each lane's Horner's sum ends j steps
// after its diagonal does, so it comes out times alpha^j: sum of word k
// times alpha^(42 - k + j).
constexpr std::size_t kLaneBytes = 2 * kDiagonals;  // 52

template <class V>
struct TDiagonals {
  static constexpr std::size_t kVectors = (kLaneBytes + V::kBytes - 1) / V::kBytes;  // past 52: not used
  typename V::T S0[kVectors];
  typename V::T Horner[kVectors];
};

template <class V>
QUORVEL_INLINE void Step(TDiagonals<V>& sums, const std::uint8_t* at, const std::uint8_t* mask) {
  QUORVEL_EACH_VECTOR
  for (std::size_t i = 0; i < TDiagonals<V>::kVectors; ++i) {
    const typename V::T words = V::And(V::Load(at + i * V::kBytes), V::Load(mask + i * V::kBytes));
    sums.S0[i] = V::Xor(sums.S0[i], words);
    sums.Horner[i] = V::Xor(V::TimesAlpha(sums.Horner[i]), words);
  }
}

// Step s reads row s mod 26 from its column s: 88 s bytes on, less the
// 2,236 of the rows where s wraps.
template <class V>
QUORVEL_INLINE TDiagonals<V> SumDiagonals(const std::uint8_t* words, bool headerAsZero) {
  constexpr std::ptrdiff_t kStep = 2 * (kColumns + 1);
  constexpr std::ptrdiff_t kWrap = code_tables::kQParityAt;
  constexpr std::ptrdiff_t kRows = kDiagonals;
  constexpr std::ptrdiff_t kLastFull = kColumns - kDiagonals;  // 17: every lane in its row
  TDiagonals<V> sums;
  QUORVEL_EACH_VECTOR
  for (std::size_t i = 0; i < TDiagonals<V>::kVectors; ++i) sums.S0[i] = sums.Horner[i] = V::Zero();
  // Lanes below -s begin their diagonals later: before, the row before's words.
  for (std::ptrdiff_t s = 1 - kRows; s < 0; ++s) Step(sums, words + kWrap + kStep * s, kMasks.From + 64 + 2 * s);
  Step(sums, words, headerAsZero ? kMasks.HeaderZero : kMasks.From + 64);
  for (std::ptrdiff_t s = 1; s <= kLastFull; ++s) Step(sums, words + kStep * s, kMasks.From + 64);
  // Lanes past 42 - s have ended theirs: after, the next row's words.
  for (std::ptrdiff_t s = kLastFull + 1; s < kRows; ++s) {
    Step(sums, words + kStep * s, kMasks.Below + 64 - 2 * (std::ptrdiff_t(kColumns) - s));
  }
  for (std::ptrdiff_t s = kRows; s < std::ptrdiff_t(kColumns); ++s) {
    Step(sums, words + kStep * s - kWrap, kMasks.Below + 64 - 2 * (std::ptrdiff_t(kColumns) - s));
  }
  return sums;
}

// Q's parity words in lane order: lane j's diagonal (26 - j) mod 26.
inline void QParityByLane(const std::uint8_t* words, std::uint8_t (&first)[64], std::uint8_t (&second)[64]) {
  for (std::size_t j = 0; j < kDiagonals; ++j) {
    const std::size_t d = (kDiagonals - j) % kDiagonals;
    std::memcpy(first + 2 * j, words + code_tables::kQParityAt + 2 * d, 2);
    std::memcpy(second + 2 * j, words + code_tables::kQParityAt + 2 * (kDiagonals + d), 2);
  }
}

// A vector of two parity symbols p0, p1 closes when S0 + p0 + p1 = 0 and
// S1 + alpha p0 + p1 = 0, with S0 and S1 the two sums over its data
// symbols (S1 weighing symbol i of L by alpha^(L - 1 - i)).
template <class V>
bool ParityHolds(const std::uint8_t* sector, bool headerAsZero) {
  const std::uint8_t* const words = sector + code_tables::kWordsAt;
  // P, its parity among the rows: both sums zero.
  const TColumns<V> columns = SumColumns<V>(words, code_tables::kRows, headerAsZero);
  for (std::size_t i = 0; i < TColumns<V>::kVectors; ++i) {
    const std::uint32_t used = UsedBytes<V>(i, kRowBytes);
    if ((V::ZeroBytes(V::Or(columns.S0[i], columns.Horner[i])) & used) != used) return false;
  }
  // Q: its data, and then the parity, lane by lane.
  const TDiagonals<V> diagonals = SumDiagonals<V>(words, headerAsZero);
  alignas(32) std::uint8_t first[64] = {};
  alignas(32) std::uint8_t second[64] = {};
  QParityByLane(words, first, second);
  alignas(32) std::uint8_t horner[64];
  alignas(32) std::uint8_t closing[64];
  for (std::size_t i = 0; i < TDiagonals<V>::kVectors; ++i) {
    const typename V::T p0 = V::Load(first + i * V::kBytes);
    const typename V::T p1 = V::Load(second + i * V::kBytes);
    const std::uint32_t used = UsedBytes<V>(i, kLaneBytes);
    if ((V::ZeroBytes(V::Xor(diagonals.S0[i], V::Xor(p0, p1))) & used) != used) return false;
    // alpha^j S1 + alpha^j (alpha p0 + p1) = 0: the data's sum, times alpha
    // twice more, against the parity's times alpha^j.
    V::Store(horner + i * V::kBytes, V::TimesAlpha(V::TimesAlpha(diagonals.Horner[i])));
    V::Store(closing + i * V::kBytes, V::Xor(V::TimesAlpha(p0), p1));
  }
  unsigned differ = 0;
  for (std::size_t b = 0; b < kLaneBytes; ++b) {
    differ |= horner[b] ^ code_tables::kField.Exp[code_tables::kField.Log[closing[b]] + b / 2];
  }
  return differ == 0;
}

template <class V>
void ComputeParity(std::uint8_t* sector) {
  std::uint8_t* const words = sector + code_tables::kWordsAt;
  // P: p0 = (S0 + S1) / (1 + alpha), p1 = S0 + p0, S1 being Horner's sum
  // over the 24 data rows times alpha^2; rows 24 and 25.
  {
    const TColumns<V> columns = SumColumns<V>(words, code_tables::kRows - 2, false);
    alignas(32) std::uint8_t p0[TColumns<V>::kVectors * V::kBytes];
    alignas(32) std::uint8_t p1[TColumns<V>::kVectors * V::kBytes];
    for (std::size_t i = 0; i < TColumns<V>::kVectors; ++i) {
      const typename V::T s1 = V::TimesAlpha(V::TimesAlpha(columns.Horner[i]));
      const typename V::T first = V::OverOnePlusAlpha(V::Xor(columns.S0[i], s1));
      V::Store(p0 + i * V::kBytes, first);
      V::Store(p1 + i * V::kBytes, V::Xor(columns.S0[i], first));
    }
    std::memcpy(words + (code_tables::kRows - 2) * kRowBytes, p0, kRowBytes);
    std::memcpy(words + (code_tables::kRows - 1) * kRowBytes, p1, kRowBytes);
  }
  // Q, over the rows and P's parity: lane j's sum is alpha^j S1 after two
  // more steps, and so alpha^(255 - j) takes it back.
  const TDiagonals<V> diagonals = SumDiagonals<V>(words, false);
  alignas(32) std::uint8_t s0[64];
  alignas(32) std::uint8_t horner[64];
  for (std::size_t i = 0; i < TDiagonals<V>::kVectors; ++i) {
    V::Store(s0 + i * V::kBytes, diagonals.S0[i]);
    V::Store(horner + i * V::kBytes, V::TimesAlpha(V::TimesAlpha(diagonals.Horner[i])));
  }
  const auto& field = code_tables::kField;
  for (std::size_t b = 0; b < kLaneBytes; ++b) {
    const std::size_t j = b / 2;
    const std::size_t d = (kDiagonals - j) % kDiagonals;
    const std::uint8_t s1 = field.Exp[field.Log[horner[b]] + 255 - j];
    const std::uint8_t p0 = field.Exp[field.Log[s0[b] ^ s1] + field.Log[code_tables::kOverOnePlusAlpha]];
    words[code_tables::kQParityAt + 2 * d + (b & 1)] = p0;
    words[code_tables::kQParityAt + 2 * (kDiagonals + d) + (b & 1)] = static_cast<std::uint8_t>(s0[b] ^ p0);
  }
}

}  // namespace

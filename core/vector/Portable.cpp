// The portable loops: plain C++ for any processor, and what the wide ones
// are held to.
#include <algorithm>
#include <array>
#include <cstring>

#include "LittleEndian.h"
#include "vector/CodeTables.h"
#include "vector/Widths.h"

namespace portable {

// Ordinary data holds a 0x10 every 256 bytes or so, and the three zeros
// after it far more rarely: each 0x10 is found by memchr, the zeros looked
// at only there.
std::size_t FindIdentifier(const std::uint8_t* bytes, std::size_t from, std::size_t end) {
  std::size_t p = from;
  while (p < end) {
    const void* next = std::memchr(bytes + p, 0x10, end - p);
    if (!next) return end;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - bytes);
    if (bytes[p + 1] == 0 && bytes[p + 2] == 0 && bytes[p + 3] == 0) return p;
    ++p;
  }
  return end;
}

// A sync pattern's ten bytes of FF hold one of every ten offsets: every
// tenth byte is looked at, and around one that is FF, its run of them.
std::size_t FindSync(const std::uint8_t* bytes, std::size_t from, std::size_t end) {
  static constexpr std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  // A pattern at `at` holds FF from at + 1 to at + 10: one of them is j.
  for (std::size_t j = from + 10; j < end + 10; j += 10) {
    if (bytes[j] != 0xFF) continue;
    std::size_t first = j;
    while (first > from + 1 && bytes[first - 1] == 0xFF) --first;
    std::size_t last = j + 1;  // past the run
    while (last < end + 10 && bytes[last] == 0xFF) ++last;
    const std::size_t at = first - 1;
    if (last - first == 10 && at < end && std::memcmp(bytes + at, kSync, sizeof kSync) == 0) return at;
    j = std::max(j, last - 1);  // the next run begins past `last`: it holds last + 9 or one ten after
  }
  return end;
}

// Eight bytes at a time.
std::uint32_t Edc(const std::uint8_t* data, std::size_t size) {
  const auto& t = code_tables::kEdc.T;
  std::uint32_t edc = 0;
  for (; size >= 8; data += 8, size -= 8) {
    const std::uint32_t low = edc ^ le::Read32(data);
    const std::uint32_t high = le::Read32(data + 4);
    edc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][high & 0xFF] ^
          t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; size > 0; ++data, --size) edc = (edc >> 8) ^ t[0][(edc ^ *data) & 0xFF];
  return edc;
}

namespace {

using code_tables::kField;

// Both planes are worked on at once, a word's two bytes side by side in 16
// bits, and four vectors at once, four words side by side in 64 bits.
std::uint16_t WordAt(const std::uint8_t* words, std::size_t i) {
  return le::Read16(words + 2 * i);
}

// Each byte times alpha: shifted up, x^8 folded back in as x^4 + x^3 + x^2 + 1.
std::uint64_t TimesAlpha(std::uint64_t bytes) {
  return ((bytes & 0x7F7F7F7F7F7F7F7Full) << 1) ^ (((bytes >> 7) & 0x0101010101010101ull) * 0x1D);
}

// The two parity symbols that close a Reed-Solomon code vector v of L
// symbols, whose parity check matrix is
//   [ 1             1             ... 1 ]
//   [ alpha^(L-1)   alpha^(L-2)   ... 1 ]
// With S0 and S1 the two sums over the data symbols, the parity p0, p1 (the
// vector's last two symbols) satisfy S0 + p0 + p1 = 0 and S1 + alpha p0 + p1
// = 0: so p0 = (S0 + S1) / (1 + alpha) and p1 = S0 + p0. `horner` is
// sum v_i alpha^(L-3-i) over the data symbols, so S1 = alpha^2 horner.
void PutParity(std::uint8_t* words, std::size_t p0At, std::size_t p1At, std::uint16_t s0, std::uint16_t horner) {
  const auto s1 = static_cast<std::uint16_t>(TimesAlpha(TimesAlpha(horner)));
  for (int plane = 0; plane < 2; ++plane) {
    const auto sum0 = static_cast<std::uint8_t>(s0 >> (8 * plane));
    const auto sum1 = static_cast<std::uint8_t>(s1 >> (8 * plane));
    const std::uint8_t p0 = kField.Times(static_cast<std::uint8_t>(sum0 ^ sum1), code_tables::kOverOnePlusAlpha);
    words[2 * p0At + plane] = p0;
    words[2 * p1At + plane] = static_cast<std::uint8_t>(sum0 ^ p0);
  }
}

// Where each Q vector's words lie (two more, never used, for groups of four).
using TDiagonals = std::array<std::array<std::uint16_t, code_tables::kColumns>, 28>;
constexpr TDiagonals MakeDiagonals() {
  TDiagonals words{};
  for (std::size_t d = 0; d < code_tables::kDiagonals; ++d) {
    for (std::size_t k = 0; k < code_tables::kColumns; ++k)
      words[d][k] = static_cast<std::uint16_t>((44 * k + 43 * d) % 1118);
  }
  return words;
}
constexpr TDiagonals kDiagonals = MakeDiagonals();

}  // namespace

// 43 P vectors (columns: words c + 43 k, k = 0..25) of 26 symbols, and then
// 26 Q vectors (diagonals: words (44 k + 43 d) mod 1,118, k = 0..42, then
// words 1,118 + d and 1,144 + d) of 45. Words count from the header, so P's
// parity fills bytes 2,076 to 2,247 of the sector and Q's 2,248 to 2,351.
// Four columns side by side are four words side by side in a row; four
// diagonals are gathered.
void ComputeParity(std::uint8_t* sector) {
  std::uint8_t* const words = sector + code_tables::kWordsAt;
  for (std::size_t column = 0; column < 43; column += 4) {
    std::uint64_t s0 = 0;
    std::uint64_t horner = 0;
    for (std::size_t k = 0; k < 24; ++k) {
      // Past column 42 the lanes hold the next row's words, and are not used.
      const std::uint64_t four = le::Read64(words + 2 * (column + 43 * k));
      s0 ^= four;
      horner = TimesAlpha(horner) ^ four;
    }
    for (std::size_t lane = 0; lane < 4 && column + lane < 43; ++lane) {
      PutParity(words, column + lane + 43 * 24, column + lane + 43 * 25, static_cast<std::uint16_t>(s0 >> (16 * lane)),
                static_cast<std::uint16_t>(horner >> (16 * lane)));
    }
  }
  for (std::size_t diagonal = 0; diagonal < 26; diagonal += 4) {
    const std::size_t lanes = std::min<std::size_t>(4, 26 - diagonal);
    std::uint64_t s0 = 0;
    std::uint64_t horner = 0;
    for (std::size_t k = 0; k < 43; ++k) {
      const std::uint64_t four = std::uint64_t(WordAt(words, kDiagonals[diagonal][k])) |
                                 std::uint64_t(WordAt(words, kDiagonals[diagonal + 1][k])) << 16 |
                                 std::uint64_t(WordAt(words, kDiagonals[diagonal + 2][k])) << 32 |
                                 std::uint64_t(WordAt(words, kDiagonals[diagonal + 3][k])) << 48;
      s0 ^= four;
      horner = TimesAlpha(horner) ^ four;
    }
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      PutParity(words, 1118 + diagonal + lane, 1144 + diagonal + lane, static_cast<std::uint16_t>(s0 >> (16 * lane)),
                static_cast<std::uint16_t>(horner >> (16 * lane)));
    }
  }
}

// By computing them anew on a copy.
bool ParityHolds(const std::uint8_t* sector, bool headerAsZero) {
  std::uint8_t copy[2352];
  std::memcpy(copy, sector, sizeof copy);
  if (headerAsZero) std::memset(copy + code_tables::kWordsAt, 0, 4);
  ComputeParity(copy);
  const std::size_t parity = code_tables::kWordsAt + code_tables::kRowBytes * 24;
  return std::memcmp(copy + parity, sector + parity, sizeof copy - parity) == 0;
}

}  // namespace portable

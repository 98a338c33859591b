#include "SectorJudge.h"

#include <cstring>
#include <vector>

namespace judge {

namespace {

// GF(2^8) by its field polynomial x^8 + x^4 + x^3 + x^2 + 1, alpha = x.
std::uint8_t Times(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  for (unsigned x = a, y = b; y != 0; y >>= 1, x <<= 1) {
    if (x & 0x100) x ^= 0x11D;
    if (y & 1) product ^= x;
  }
  return static_cast<std::uint8_t>(product);
}

std::uint8_t Inverse(std::uint8_t a) {
  std::uint8_t result = 1;
  for (int n = 0; n < 254; ++n) result = Times(result, a);  // a^255 = 1
  return result;
}

constexpr std::uint8_t kAlpha = 2;

// The 2,340 bytes from the header on as 1,170 symbols in each of two
// planes: symbol n of plane p is byte 12 + 2n + p.
std::uint8_t& Symbol(std::uint8_t* sector, std::size_t n, int plane) {
  return sector[12 + 2 * n + static_cast<std::size_t>(plane)];
}

// The symbols of P vector `column` (26 of them, the last two its parity) or
// Q vector `diagonal` (45, likewise).
using TVectors = std::vector<std::vector<std::size_t>>;
const std::vector<std::size_t>& PVector(std::size_t column) {
  static const TVectors vectors = [] {
    TVectors all(43);
    for (std::size_t c = 0; c < 43; ++c) {
      for (std::size_t k = 0; k < 26; ++k) all[c].push_back(43 * k + c);
    }
    return all;
  }();
  return vectors[column];
}
const std::vector<std::size_t>& QVector(std::size_t diagonal) {
  static const TVectors vectors = [] {
    TVectors all(26);
    for (std::size_t d = 0; d < 26; ++d) {
      for (std::size_t k = 0; k < 43; ++k) all[d].push_back((44 * k + 43 * d) % 1118);
      all[d].push_back(1118 + d);
      all[d].push_back(1144 + d);
    }
    return all;
  }();
  return vectors[diagonal];
}

// H times the vector's first `count` symbols (the rest taken as zero), for
// H = [1 1 ... 1; alpha^(L-1) ... alpha 1]: the second row by Horner's rule.
void Syndromes(std::uint8_t* sector, const std::vector<std::size_t>& vector, int plane, std::uint8_t& s0,
               std::uint8_t& s1, std::size_t count) {
  s0 = 0;
  s1 = 0;
  for (std::size_t k = 0; k < vector.size(); ++k) {
    const std::uint8_t v = k < count ? Symbol(sector, vector[k], plane) : 0;
    s0 ^= v;
    s1 = static_cast<std::uint8_t>(Times(s1, kAlpha) ^ v);
  }
}

bool VectorChecks(std::uint8_t* sector, const std::vector<std::size_t>& vector) {
  for (int plane = 0; plane < 2; ++plane) {
    std::uint8_t s0 = 0, s1 = 0;
    Syndromes(sector, vector, plane, s0, s1, vector.size());
    if (s0 != 0 || s1 != 0) return false;
  }
  return true;
}

// The last two symbols such that both check equations hold:
// s0 + p0 + p1 = 0 and s1 + alpha p0 + p1 = 0.
void SolveVector(std::uint8_t* sector, const std::vector<std::size_t>& vector) {
  for (int plane = 0; plane < 2; ++plane) {
    std::uint8_t s0 = 0, s1 = 0;
    Syndromes(sector, vector, plane, s0, s1, vector.size() - 2);
    static const std::uint8_t kOverOnePlusAlpha = Inverse(1 ^ kAlpha);
    const std::uint8_t p0 = Times(static_cast<std::uint8_t>(s0 ^ s1), kOverOnePlusAlpha);
    Symbol(sector, vector[vector.size() - 2], plane) = p0;
    Symbol(sector, vector[vector.size() - 1], plane) = static_cast<std::uint8_t>(s0 ^ p0);
  }
}

// The EDC's polynomial, multiplied out from its two factors, as the bits
// of a CRC taken least significant first: coefficient of x^(31 - i) at bit i.
std::uint32_t ReflectedPolynomial() {
  const std::uint64_t a = (1u << 16) | (1u << 15) | (1u << 2) | 1u;
  const std::uint64_t b = (1u << 16) | (1u << 2) | (1u << 1) | 1u;
  std::uint64_t product = 0;
  for (int i = 0; i < 17; ++i) {
    if (b >> i & 1) product ^= a << i;
  }
  std::uint32_t reflected = 0;
  for (int i = 0; i < 32; ++i) {
    if (product >> (31 - i) & 1) reflected |= 1u << i;
  }
  return reflected;
}

struct TLayout {
  std::size_t EdcFrom, EdcAt;
  bool Parity, ZeroHeader;
};

TLayout LayoutOf(TKind kind) {
  switch (kind) {
    case TKind::Mode1:
      return {0, 2064, true, false};
    case TKind::Mode2Form1:
      return {16, 2072, true, true};
    case TKind::Mode2Form2:
      return {16, 2348, false, false};
    case TKind::None:
      break;
  }
  return {0, 0, false, false};
}

}  // namespace

TKind KindOf(const std::uint8_t* sector) {
  static const std::uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  if (std::memcmp(sector, kSync, sizeof kSync) != 0) return TKind::None;
  if (sector[15] == 1) return TKind::Mode1;
  if (sector[15] != 2 || std::memcmp(sector + 16, sector + 20, 4) != 0) return TKind::None;
  return (sector[18] & 0x20) ? TKind::Mode2Form2 : TKind::Mode2Form1;
}

std::uint32_t Edc(const std::uint8_t* bytes, std::size_t size) {
  static const std::uint32_t kPolynomial = ReflectedPolynomial();
  std::uint32_t remainder = 0;
  for (std::size_t i = 0; i < size; ++i) {
    remainder ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) remainder = (remainder >> 1) ^ ((remainder & 1) ? kPolynomial : 0);
  }
  return remainder;
}

bool Verifies(const std::uint8_t* sector, TKind kind) {
  if (kind == TKind::None) return false;
  const TLayout layout = LayoutOf(kind);
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= std::uint32_t(sector[layout.EdcAt + i]) << (8 * i);
  if (kind == TKind::Mode2Form2 && stored == 0) return true;
  if (Edc(sector + layout.EdcFrom, layout.EdcAt - layout.EdcFrom) != stored) return false;
  if (!layout.Parity) return true;
  std::vector<std::uint8_t> copy(sector, sector + 2352);
  if (layout.ZeroHeader) std::memset(copy.data() + 12, 0, 4);
  for (std::size_t column = 0; column < 43; ++column) {
    if (!VectorChecks(copy.data(), PVector(column))) return false;
  }
  for (std::size_t diagonal = 0; diagonal < 26; ++diagonal) {
    if (!VectorChecks(copy.data(), QVector(diagonal))) return false;
  }
  return true;
}

void Encode(std::uint8_t* sector, TKind kind) {
  if (kind == TKind::None) return;
  const TLayout layout = LayoutOf(kind);
  const std::uint32_t edc = Edc(sector + layout.EdcFrom, layout.EdcAt - layout.EdcFrom);
  for (int i = 0; i < 4; ++i) sector[layout.EdcAt + i] = static_cast<std::uint8_t>(edc >> (8 * i));
  if (!layout.Parity) return;
  if (kind == TKind::Mode1) std::memset(sector + 2068, 0, 8);  // the intermediate field
  std::uint8_t header[4];
  std::memcpy(header, sector + 12, 4);
  if (layout.ZeroHeader) std::memset(sector + 12, 0, 4);
  for (std::size_t column = 0; column < 43; ++column) SolveVector(sector, PVector(column));
  for (std::size_t diagonal = 0; diagonal < 26; ++diagonal) SolveVector(sector, QVector(diagonal));
  std::memcpy(sector + 12, header, 4);
}

}  // namespace judge

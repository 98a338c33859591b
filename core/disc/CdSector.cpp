#include "disc/CdSector.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "LittleEndian.h"
#include "vector/CodeTables.h"
#include "vector/VectorUnit.h"

namespace {

// Where the codes lie (CdSector.h's table).
constexpr std::size_t kHeader = kSyncSize;  // minute, second, frame, mode
constexpr std::size_t kSubheader = PartsOf(TSectorKind::Mode2Form1).Subheader;
constexpr std::size_t kMode1Edc = PartsOf(TSectorKind::Mode1).Edc;
constexpr std::size_t kForm1Edc = PartsOf(TSectorKind::Mode2Form1).Edc;
constexpr std::size_t kForm2Edc = PartsOf(TSectorKind::Mode2Form2).Edc;
constexpr std::uint8_t kForm2Submode = 0x20;

int FromBcd(std::uint8_t value, bool& valid) {
  if ((value & 0x0F) > 9 || (value >> 4) > 9) valid = false;
  return (value >> 4) * 10 + (value & 0x0F);
}

// The EDC: a CRC of 32 bits (vector/CodeTables.h), begun from zero, stored
// little-endian.
std::uint32_t Edc(const std::uint8_t* data, std::size_t size) {
  return Kernels().Edc(data, size);
}

// A sector's EDC, over the bytes its kind's covers.
std::uint32_t EdcOf(const std::uint8_t* sector, TSectorKind kind) {
  const TSectorParts& parts = PartsOf(kind);
  return Edc(sector + parts.EdcFrom, parts.Edc - parts.EdcFrom);
}

void PutEdc(std::uint8_t* at, std::uint32_t edc) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(edc >> (8 * i));
}

// ECC P and Q (ECMA-130 Annex A) over bytes 12 to 2,351, as words of two
// bytes (vector/CodeTables.h has their layout): computed, and checked, by
// the vector unit's loops (vector/).
void ComputeParity(std::uint8_t* sector) {
  Kernels().ComputeParity(sector);
}

using code_tables::kField;

std::uint16_t WordAt(const std::uint8_t* words, std::size_t i) {
  return le::Read16(words + 2 * i);
}

// Which Q vector and place each word of the first 1,118 is: diagonal d
// holds words (44 k + 43 d) mod 1,118, k = 0..42.
struct TPlace {
  std::uint8_t Vector;
  std::uint8_t Index;
};
const std::array<TPlace, 1118>& DiagonalPlaces() {
  static const std::array<TPlace, 1118> places = [] {
    std::array<TPlace, 1118> at{};
    for (std::size_t d = 0; d < 26; ++d) {
      for (std::size_t k = 0; k < 43; ++k) {
        at[(44 * k + 43 * d) % 1118] = {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(k)};
      }
    }
    return at;
  }();
  return places;
}

// The EDC after `zeros` more zero bytes: a linear map of the EDC's 32
// bits, for 2^k zeros each looked up a byte at a time.
class TEdcAdvance {
 public:
  TEdcAdvance() {
    // One zero byte: the table step with nothing to add.
    std::array<std::uint32_t, 32> step{};
    for (int bit = 0; bit < 32; ++bit) {
      const std::uint32_t value = std::uint32_t(1) << bit;
      step[bit] = (value >> 8) ^ code_tables::kEdc.T[0][value & 0xFF];
    }
    for (std::size_t k = 0; k < kLevels; ++k) {
      for (int byte = 0; byte < 4; ++byte) {
        for (unsigned v = 0; v < 256; ++v) {
          std::uint32_t out = 0;
          for (int bit = 0; bit < 8; ++bit) {
            if (v & (1u << bit)) out ^= step[8 * byte + bit];
          }
          Tables[k][byte][v] = out;
        }
      }
      // Twice as many zeros: the map applied to itself.
      std::array<std::uint32_t, 32> twice{};
      for (int bit = 0; bit < 32; ++bit) twice[bit] = Apply(k, step[bit]);
      step = twice;
    }
  }

  std::uint32_t After(std::uint32_t edc, std::size_t zeros) const {
    for (std::size_t k = 0; zeros != 0; ++k, zeros >>= 1) {
      if (zeros & 1) edc = Apply(k, edc);
    }
    return edc;
  }

 private:
  static constexpr std::size_t kLevels = 12;  // up to 4,095 zeros: a sector has fewer bytes
  std::uint32_t Apply(std::size_t k, std::uint32_t edc) const {
    return Tables[k][0][edc & 0xFF] ^ Tables[k][1][(edc >> 8) & 0xFF] ^ Tables[k][2][(edc >> 16) & 0xFF] ^
           Tables[k][3][edc >> 24];
  }
  std::array<std::array<std::array<std::uint32_t, 256>, 4>, kLevels> Tables;
};

// Each byte of a word times alpha^power (power 0 to 44), looked up.
std::uint16_t TimesAlphaTo(std::uint16_t word, unsigned power) {
  static const auto kTimes = [] {
    std::array<std::array<std::uint8_t, 256>, 45> times{};
    for (unsigned p = 0; p < 45; ++p) {
      for (unsigned v = 0; v < 256; ++v) times[p][v] = kField.TimesAlphaTo(static_cast<std::uint8_t>(v), p);
    }
    return times;
  }();
  const auto& times = kTimes[power];
  return static_cast<std::uint16_t>(times[word & 0xFF] | times[word >> 8] << 8);
}

// Each byte over 1 + alpha, looked up.
struct TOverOnePlusAlpha {
  std::uint8_t Of[256] = {};
  constexpr TOverOnePlusAlpha() {
    for (unsigned v = 0; v < 256; ++v)
      Of[v] = kField.Times(static_cast<std::uint8_t>(v), code_tables::kOverOnePlusAlpha);
  }
};
constexpr TOverOnePlusAlpha kOver;

// What a change of `delta` to a vector's data symbol does to its two parity
// symbols, the symbol `power` places from the end (S1 gains delta alpha^power):
// p0 = (S0 + S1) / (1 + alpha), p1 = S0 + p0.
void ChangeParity(std::uint8_t* words, std::size_t p0At, std::size_t p1At, std::uint16_t delta, unsigned power) {
  const std::uint16_t sum = static_cast<std::uint16_t>(delta ^ TimesAlphaTo(delta, power));
  const auto p0 = static_cast<std::uint16_t>(kOver.Of[sum & 0xFF] | kOver.Of[sum >> 8] << 8);
  le::Write16(words + 2 * p0At, static_cast<std::uint16_t>(WordAt(words, p0At) ^ p0));
  le::Write16(words + 2 * p1At, static_cast<std::uint16_t>(WordAt(words, p1At) ^ delta ^ p0));
}

}  // namespace

namespace {

// The header's address in frames, where it is one.
bool ReadAddress(const std::uint8_t* sector, std::uint32_t& address) {
  bool valid = true;
  const int minute = FromBcd(sector[12], valid);
  const int second = FromBcd(sector[13], valid);
  const int frame = FromBcd(sector[14], valid);
  if (!valid || second >= 60 || frame >= int(kFramesPerSecond)) return false;
  address = FramesOf(std::uint32_t(minute), std::uint32_t(second), std::uint32_t(frame));
  return true;
}

}  // namespace

TSectorHeader ReadSectorHeader(const std::uint8_t* sector) {
  TSectorHeader header;
  if (std::memcmp(sector, kSyncPattern, kSyncSize) != 0 || !ReadAddress(sector, header.Address)) return header;
  if (sector[15] == 1) {
    header.Kind = TSectorKind::Mode1;
  } else if (sector[15] == 2) {
    header.Kind = Mode2KindOf(sector + kSubheader);
  }
  return header;
}

TSectorKind Mode2KindOf(const std::uint8_t* subheader) {
  if (std::memcmp(subheader, subheader + 4, 4) != 0) return TSectorKind::Other;
  return (subheader[2] & kForm2Submode) ? TSectorKind::Mode2Form2 : TSectorKind::Mode2Form1;
}

bool StartsSector(const std::uint8_t* bytes) {
  std::uint32_t address = 0;
  return std::memcmp(bytes, kSyncPattern, kSyncSize) == 0 && ReadAddress(bytes, address) && bytes[15] <= 2;
}

std::size_t FindSectorStart(const std::uint8_t* bytes, std::size_t count) {
  if (count < kSectorHeadSize) return count;
  const std::size_t end = count - kSectorHeadSize + 1;  // past the last offset looked at
  const TVectorKernels& kernels = Kernels();
  for (std::size_t at = kernels.FindSync(bytes, 0, end); at < end; at = kernels.FindSync(bytes, at + 1, end)) {
    if (StartsSector(bytes + at)) return at;
  }
  return count;
}

void PutMode2Head(std::uint8_t* sector) {
  std::memcpy(sector, kSyncPattern, kSyncSize);
  std::memset(sector + kHeader, 0, 3);
  sector[kHeader + 3] = 2;
}

void EncodeSector(std::uint8_t* sector, TSectorKind kind) {
  switch (kind) {
    case TSectorKind::Mode1:
      PutEdc(sector + kMode1Edc, EdcOf(sector, kind));
      std::memset(sector + kMode1Edc + 4, 0, 8);
      ComputeParity(sector);
      break;
    case TSectorKind::Mode2Form1: {
      PutEdc(sector + kForm1Edc, EdcOf(sector, kind));
      // Mode 2 leaves the header out of the parity: it counts as zero.
      std::uint8_t header[4];
      std::memcpy(header, sector + kHeader, 4);
      std::memset(sector + kHeader, 0, 4);
      ComputeParity(sector);
      std::memcpy(sector + kHeader, header, 4);
      break;
    }
    case TSectorKind::Mode2Form2:
      PutEdc(sector + kForm2Edc, EdcOf(sector, kind));
      break;
    case TSectorKind::Other:
      break;
  }
}

void RestoreSyncAndEcc(std::uint8_t* sector) {
  std::memcpy(sector, kSyncPattern, kSyncSize);
  if (sector[15] != 2) return ComputeParity(sector);
  std::uint8_t header[4];
  std::memcpy(header, sector + kHeader, 4);
  std::memset(sector + kHeader, 0, 4);
  ComputeParity(sector);
  std::memcpy(sector + kHeader, header, 4);
}

void UpdateSectorCodes(std::uint8_t* sector, const std::uint8_t* former, TSectorKind kind) {
  if (kind != TSectorKind::Mode1 && kind != TSectorKind::Mode2Form1) return EncodeSector(sector, kind);
  // The EDC: linear, and begun from zero, so the change's own EDC, carried
  // to the end of what it covers, is what changes in it.
  const std::size_t from = PartsOf(kind).EdcFrom;
  const std::size_t edcAt = PartsOf(kind).Edc;
  // Where the change lies: eight bytes at a time to its ends.
  const auto same8 = [&](std::size_t at) { return le::Read64(sector + at) == le::Read64(former + at); };
  std::size_t first = from;
  while (first + 8 <= edcAt && same8(first)) first += 8;
  while (first < edcAt && sector[first] == former[first]) ++first;
  if (first == edcAt) return;  // nothing changed
  std::size_t last = edcAt;
  while (last >= first + 8 && same8(last - 8)) last -= 8;
  while (sector[last - 1] == former[last - 1]) --last;
  const auto& t = code_tables::kEdc.T;
  std::uint32_t change = 0;
  for (std::size_t i = first; i < last; ++i) {
    change = (change >> 8) ^ t[0][(change ^ sector[i] ^ former[i]) & 0xFF];
  }
  static const TEdcAdvance advance;
  PutEdc(sector + edcAt, le::Read32(former + edcAt) ^ advance.After(change, edcAt - last));
  // P and Q: each changed word moves the two parity symbols of its column,
  // then each changed word (P's parity among them) those of its diagonal.
  std::uint8_t* const words = sector + kHeader;
  const std::uint8_t* const was = former + kHeader;
  const auto changed = [&](std::size_t i) { return static_cast<std::uint16_t>(WordAt(words, i) ^ WordAt(was, i)); };
  std::uint16_t changes[kRawSectorSize / 2];
  std::size_t count = 0;
  const auto take = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (changed(i)) changes[count++] = static_cast<std::uint16_t>(i);
    }
  };
  take((first - kHeader) / 2, (last - kHeader + 1) / 2);
  take((edcAt - kHeader) / 2, (edcAt - kHeader) / 2 + 2);
  bool columns[43] = {};
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t i = changes[n];
    ChangeParity(words, i % 43 + 43 * 24, i % 43 + 43 * 25, changed(i), static_cast<unsigned>(25 - i / 43));
    columns[i % 43] = true;
  }
  for (std::size_t column = 0; column < 43; ++column) {
    if (!columns[column]) continue;
    changes[count++] = static_cast<std::uint16_t>(column + 43 * 24);
    changes[count++] = static_cast<std::uint16_t>(column + 43 * 25);
  }
  const auto& places = DiagonalPlaces();
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t i = changes[n];
    if (const std::uint16_t delta = changed(i)) {
      ChangeParity(words, 1118 + places[i].Vector, 1144 + places[i].Vector, delta, 44u - places[i].Index);
    }
  }
}

// By the EDC and the syndromes of P and Q: no copy computed anew.
bool SectorVerifies(const std::uint8_t* sector, TSectorKind kind) {
  const TVectorKernels& kernels = Kernels();
  switch (kind) {
    case TSectorKind::Mode1: {
      static const std::uint8_t kZeros[8] = {};
      return le::Read32(sector + kMode1Edc) == EdcOf(sector, kind) &&
             std::memcmp(sector + kMode1Edc + 4, kZeros, sizeof kZeros) == 0 && kernels.ParityHolds(sector, false);
    }
    case TSectorKind::Mode2Form1:
      return le::Read32(sector + kForm1Edc) == EdcOf(sector, kind) && kernels.ParityHolds(sector, true);
    case TSectorKind::Mode2Form2: {
      const std::uint32_t edc = le::Read32(sector + kForm2Edc);
      return edc == 0 || edc == EdcOf(sector, kind);
    }
    case TSectorKind::Other:
      break;
  }
  return false;
}

// The loops of each vector width on the same bytes: the searches and the
// EDC against plain references (every offset looked at, a bit at a time),
// P and Q and the sector check against the portable code, at every
// alignment and every end; and the width QUORVEL_VECTOR chooses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "SectorFixtures.h"
#include "TestSupport.h"
#include "disc/CdSector.h"
#include "tim/TimScan.h"
#include "vector/VectorUnit.h"

namespace {

using K = TSectorKind;

class VectorLoops : public ::testing::TestWithParam<TVectorWidth> {
 protected:
  const TVectorKernels& Loops() const { return KernelsOf(GetParam()); }
};

std::string WidthName(const ::testing::TestParamInfo<TVectorWidth>& info) {
  return NameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(EachWidth, VectorLoops, ::testing::ValuesIn(WidthsHere()), WidthName);

constexpr std::uint8_t kIdentifier[4] = {0x10, 0x00, 0x00, 0x00};
constexpr std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The first offset from `from`, below `end`, where `pattern` stands.
std::size_t EveryOffset(const std::uint8_t* bytes, std::size_t from, std::size_t end, const Bytes& pattern) {
  for (std::size_t at = from; at < end; ++at) {
    if (std::memcmp(bytes + at, pattern.data(), pattern.size()) == 0) return at;
  }
  return end;
}

// The two searches: what each looks for, what it may read past its end,
// and the near misses of it (the pattern with one byte changed or cut).
struct TSearch {
  const char* Name;
  std::size_t (*TVectorKernels::*Find)(const std::uint8_t*, std::size_t, std::size_t);
  Bytes Pattern;
  std::vector<Bytes> NearMisses;
  std::vector<std::uint8_t> Alphabet;  // bytes that make many of both at random
};

std::vector<TSearch> Searches() {
  const Bytes identifier(kIdentifier, kIdentifier + 4);
  const Bytes sync(kSync, kSync + 12);
  std::vector<Bytes> syncMisses;
  for (std::size_t i = 0; i < sync.size(); ++i) {
    Bytes miss = sync;
    miss[i] ^= i == 0 || i == 11 ? 0x01 : 0x80;
    syncMisses.push_back(miss);
  }
  syncMisses.push_back(Joined({{0x00}, Bytes(9, 0xFF), {0x00}}));   // nine FF
  syncMisses.push_back(Joined({{0x00}, Bytes(11, 0xFF), {0x00}}));  // eleven
  syncMisses.push_back(Bytes(sync.begin(), sync.end() - 1));        // cut before its last zero
  return {
      {"identifier",
       &TVectorKernels::FindIdentifier,
       identifier,
       {{0x10, 0x00, 0x00, 0x01},
        {0x10, 0x00, 0x01, 0x00},
        {0x10, 0x01, 0x00, 0x00},
        {0x11, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00},
        {0x10, 0x00, 0x00}},
       {0x10, 0x00, 0x00, 0x00, 0x01, 0x10}},
      {"sync", &TVectorKernels::FindSync, sync, syncMisses, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
}

// Each pattern and near miss at every offset of a quiet stretch, at every
// alignment, the search begun before it, at it and past it and ended at
// each byte around it: found exactly where every offset looked at finds it.
TEST_P(VectorLoops, ASearchFindsWhatLookingAtEveryOffsetFinds) {
  for (const TSearch& search : Searches()) {
    SCOPED_TRACE(search.Name);
    const std::size_t tail = search.Pattern.size() - 1;  // read past the end
    std::vector<Bytes> planted = search.NearMisses;
    planted.push_back(search.Pattern);
    for (std::size_t align = 0; align < 64; ++align) {
      for (const Bytes& plant : planted) {
        for (std::size_t q = 0; q < 160; q += align < 8 ? 1 : 7) {
          Bytes buffer(align + 256, 0x55);
          std::uint8_t* const bytes = buffer.data() + align;
          std::copy(plant.begin(), plant.end(), bytes + q);
          for (const std::size_t from : {std::size_t(0), q ? q - 1 : 0, q, q + 1}) {
            for (std::size_t end = q >= 2 ? q - 2 : 0; end <= q + plant.size() + 2; ++end) {
              if (end < from) continue;
              const std::size_t expected = EveryOffset(bytes, from, end, search.Pattern);
              ASSERT_EQ((Loops().*search.Find)(bytes, from, end), expected)
                  << "align " << align << ", at " << q << ", from " << from << " to " << end;
            }
            const std::size_t end = 256 - tail - 1;
            ASSERT_EQ((Loops().*search.Find)(bytes, from, end), EveryOffset(bytes, from, end, search.Pattern))
                << "align " << align << ", at " << q << ", from " << from << " to the end";
          }
        }
      }
    }
  }
}

// Bytes full of the pattern's own bytes, where patterns and near misses
// stand at random: each search through them, found by every offset looked
// at. The bytes end exactly where the search may read, so that a read past
// them is caught by the sanitizer build.
TEST_P(VectorLoops, ASearchThroughBytesFullOfNearMissesFindsEachInTurn) {
  std::mt19937 random(20270105);
  for (const TSearch& search : Searches()) {
    SCOPED_TRACE(search.Name);
    const std::size_t tail = search.Pattern.size() - 1;
    for (int round = 0; round < 400; ++round) {
      const std::size_t end = random() % 700;
      const std::size_t align = random() % 64;
      Bytes buffer(align + end + tail);
      for (std::uint8_t& byte : buffer) byte = search.Alphabet[random() % search.Alphabet.size()];
      for (int k = 0; k < 3 && end > 12; ++k) {
        std::copy(search.Pattern.begin(), search.Pattern.end(), buffer.begin() + align + random() % (end - 11));
      }
      const std::uint8_t* const bytes = buffer.data() + align;
      std::size_t from = random() % (end + 1);
      for (int steps = 0; steps < 64; ++steps) {
        const std::size_t expected = EveryOffset(bytes, from, end, search.Pattern);
        ASSERT_EQ((Loops().*search.Find)(bytes, from, end), expected)
            << "round " << round << ", from " << from << " to " << end;
        if (expected == end) break;
        from = expected + 1;
      }
    }
  }
}

// An image's identifier split between two pieces at each byte, around the
// image and around a near miss of it (a whole image but its identifier 10
// 00 00 01): the image is taken once, where it is, and the near miss never.
TEST_P(VectorLoops, AnImageSplitBetweenTwoPiecesAtAnyByteIsTakenOnce) {
  const TScopedVectorWidth width(GetParam());
  const Bytes image = MakeImage(4, 1, 4, 16, 81);
  const Bytes miss = With32(MakeImage(4, 1, 4, 16, 82), 0, 0x01000010);
  for (const std::size_t at : {std::size_t(0), std::size_t(31), std::size_t(64), std::size_t(97)}) {
    const Bytes data = Joined({Filler(at, 1), miss, Filler(at + 3, 2), image, Filler(40, 3)});
    const std::size_t imageAt = 2 * at + 3 + miss.size();
    for (std::size_t split = 0; split <= data.size(); ++split) {
      if (split > at + 40 && (split + 40 < imageAt || split > imageAt + 40)) continue;
      const std::vector<std::uint64_t> taken = ImagesTakenFromPieces(data, {split, data.size()});
      ASSERT_EQ(taken, std::vector<std::uint64_t>{imageAt}) << "image at " << imageAt << ", split at " << split;
    }
  }
}

// The EDC a bit at a time, as the polynomial is stated.
std::uint32_t EdcBitByBit(const std::uint8_t* data, std::size_t size) {
  std::uint32_t edc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    edc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0u);
  }
  return edc;
}

// Every length up to 300 bytes and those of a sector's EDC, at every
// alignment, over random bytes, zeros and FF.
TEST_P(VectorLoops, TheEdcIsTheCrcTakenABitAtATime) {
  std::mt19937 random(20270106);
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 300; ++size) sizes.push_back(size);
  for (const std::size_t size : {2056, 2064, 2332, 2340}) sizes.push_back(size);
  for (const int fill : {-1, 0x00, 0xFF}) {
    for (const std::size_t size : sizes) {
      for (std::size_t align = 0; align < 16; ++align) {
        Bytes bytes(align + size);
        for (std::uint8_t& byte : bytes) byte = fill < 0 ? static_cast<std::uint8_t>(random()) : std::uint8_t(fill);
        ASSERT_EQ(Loops().Edc(bytes.data() + align, size), EdcBitByBit(bytes.data() + align, size))
            << "fill " << fill << ", " << size << " bytes at " << align;
      }
    }
  }
}

// GF(2^8) as ECC P and Q take it (x^8 + x^4 + x^3 + x^2 + 1), a bit at a time.
std::uint8_t Times(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  for (unsigned x = a; b; b >>= 1, x = (x << 1) ^ ((x & 0x80) ? 0x11D : 0)) {
    if (b & 1) product ^= x;
  }
  return static_cast<std::uint8_t>(product);
}
std::uint8_t Over(std::uint8_t a, std::uint8_t b) {
  for (unsigned q = 1; q < 256; ++q) {
    if (Times(static_cast<std::uint8_t>(q), b) == a) return static_cast<std::uint8_t>(q);
  }
  return 0;
}
std::uint8_t AlphaTo(unsigned power) {
  std::uint8_t x = 1;
  for (; power > 0; --power) x = Times(x, 2);
  return x;
}

// `e` added to byte `plane` of word `w` (of the first 1,118), and to the
// two parity symbols of its Q vector so that Q's sums stay as they were:
// a change only P can see. Word 43 r + c is symbol c of diagonal (r - c)
// mod 26, weighed alpha^(44 - c); its parity alpha and 1.
void ChangeOnlyPSees(Bytes& sector, std::size_t w, int plane, std::uint8_t e) {
  const std::size_t row = w / 43;
  const std::size_t column = w % 43;
  const std::size_t diagonal = (row + 26 - column) % 26;
  const std::uint8_t p0 = Over(Times(e, AlphaTo(44 - column) ^ 1), 2 ^ 1);
  const std::uint8_t p1 = static_cast<std::uint8_t>(e ^ p0);
  sector[12 + 2 * w + plane] ^= e;
  sector[12 + 2 * (1118 + diagonal) + plane] ^= p0;
  sector[12 + 2 * (1144 + diagonal) + plane] ^= p1;
}

// Sectors of each kind with their codes, made by the portable code.
Bytes SoundSector(K kind, std::mt19937& random) {
  Bytes data(2324);
  for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());
  const TScopedVectorWidth portable(TVectorWidth::Portable);
  return MakeRawImage({kind}, data);
}

Bytes RandomSector(std::mt19937& random) {
  Bytes sector(kRawSectorSize);
  for (std::uint8_t& byte : sector) byte = static_cast<std::uint8_t>(random());
  return sector;
}

// P and Q computed byte for byte as the portable code computes them, from
// random bytes, from sectors of each kind and from the one vcdimager wrote.
TEST_P(VectorLoops, PAndQAreThoseThePortableCodeComputes) {
  std::mt19937 random(20270107);
  std::vector<Bytes> sectors = {Bytes(kRawSectorSize, 0x00), Bytes(kRawSectorSize, 0xFF),
                                Bytes(kVcdimagerSector_form1, kVcdimagerSector_form1 + kRawSectorSize)};
  for (int i = 0; i < 100; ++i) sectors.push_back(RandomSector(random));
  for (const K kind : {K::Mode1, K::Mode2Form1, K::Mode2Form2}) sectors.push_back(SoundSector(kind, random));
  const TVectorKernels& portable = KernelsOf(TVectorWidth::Portable);
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    Bytes mine = sectors[s];
    Bytes theirs = sectors[s];
    Loops().ComputeParity(mine.data());
    portable.ComputeParity(theirs.data());
    ASSERT_EQ(mine, theirs) << "sector " << s;
    EXPECT_TRUE(Loops().ParityHolds(mine.data(), false)) << "sector " << s;
  }
}

// The check by the syndromes: a sector whose P and Q hold, changed in any
// one byte they cover, or in two that leave a vector's plain sum as it was,
// no longer holds; a header that counts as zero may change, and one that
// does not may not.
TEST_P(VectorLoops, ParityChangedAnywhereNoLongerHolds) {
  std::mt19937 random(20270108);
  for (int round = 0; round < 4; ++round) {
    // Its P and Q computed with the header as zero, and a header after.
    Bytes sector = RandomSector(random);
    std::fill_n(sector.begin() + 12, 4, 0);
    KernelsOf(TVectorWidth::Portable).ComputeParity(sector.data());
    for (std::size_t at = 12; at < 16; ++at) sector[at] = static_cast<std::uint8_t>(1 + random() % 255);
    ASSERT_TRUE(Loops().ParityHolds(sector.data(), true));
    ASSERT_FALSE(Loops().ParityHolds(sector.data(), false));
    for (std::size_t at = 12; at < kRawSectorSize; ++at) {
      Bytes changed = sector;
      changed[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
      if (at < 16) {
        EXPECT_TRUE(Loops().ParityHolds(changed.data(), true)) << "header byte " << at;
      } else {
        ASSERT_FALSE(Loops().ParityHolds(changed.data(), true)) << "byte " << at;
      }
    }
    KernelsOf(TVectorWidth::Portable).ComputeParity(sector.data());
    ASSERT_TRUE(Loops().ParityHolds(sector.data(), false));
    for (std::size_t at = 12; at < kRawSectorSize; ++at) {
      Bytes changed = sector;
      changed[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
      ASSERT_FALSE(Loops().ParityHolds(changed.data(), false)) << "byte " << at;
    }
    // The same change to two words of one column (P) or one diagonal (Q).
    const auto word = [](std::size_t i) { return 12 + 2 * i; };
    const std::size_t column = random() % 43;
    const std::size_t diagonal = random() % 26;
    const std::pair<std::size_t, std::size_t> pairs[] = {
        {word(column + 43 * (random() % 12)), word(column + 43 * (12 + random() % 14))},
        {word((43 * diagonal) % 1118), word((44 * 42 + 43 * diagonal) % 1118)},
    };
    for (const auto& [first, second] : pairs) {
      Bytes changed = sector;
      const auto delta = static_cast<std::uint8_t>(1 + random() % 255);
      changed[first] ^= delta;
      changed[second] ^= delta;
      EXPECT_FALSE(Loops().ParityHolds(changed.data(), false)) << "bytes " << first << " and " << second;
    }
    // Changes to Q's parity alone, in each of its 52 lanes of bytes, that
    // leave one of its two sums as it was: e and e (its plain sum), e and
    // alpha e (the other).
    for (std::size_t d = 0; d < 26; ++d) {
      for (int plane = 0; plane < 2; ++plane) {
        const auto e = static_cast<std::uint8_t>(1 + random() % 255);
        for (const std::uint8_t second : {e, Times(e, 2)}) {
          Bytes changed = sector;
          changed[word(1118 + d) + plane] ^= e;
          changed[word(1144 + d) + plane] ^= second;
          EXPECT_FALSE(Loops().ParityHolds(changed.data(), false)) << "diagonal " << d << ", plane " << plane;
        }
      }
    }
    // Changes only P sees, in each of its 86 columns of bytes: one word,
    // and two words of one column changed alike (its plain sum as it was).
    for (std::size_t c = 0; c < 43; ++c) {
      for (int plane = 0; plane < 2; ++plane) {
        const std::size_t row = random() % 13;
        const auto delta = static_cast<std::uint8_t>(1 + random() % 255);
        Bytes one = sector;
        ChangeOnlyPSees(one, c + 43 * row, plane, delta);
        EXPECT_FALSE(Loops().ParityHolds(one.data(), false)) << "column " << c << ", plane " << plane;
        Bytes two = one;
        ChangeOnlyPSees(two, c + 43 * (row + 1 + random() % 12), plane, delta);
        EXPECT_FALSE(Loops().ParityHolds(two.data(), false)) << "column " << c << ", plane " << plane << ", twice";
      }
    }
  }
}

// A sector checked and computed anew by this width's code is as the
// portable code has it, sector for sector: random bytes, each kind, each
// kind damaged in one byte of each of its regions, and vcdimager's.
TEST_P(VectorLoops, SectorsVerifyAndAreEncodedAsThePortableCodeHasThem) {
  std::mt19937 random(20270109);
  struct TCase {
    std::string Name;
    Bytes Sector;
    K Kind;
  };
  std::vector<TCase> cases = {
      {"vcdimager's Form 1", Bytes(kVcdimagerSector_form1, kVcdimagerSector_form1 + kRawSectorSize), K::Mode2Form1},
      {"vcdimager's Form 2", Bytes(kVcdimagerSector_form2, kVcdimagerSector_form2 + kRawSectorSize), K::Mode2Form2},
  };
  const struct {
    const char* Name;
    std::size_t From, To;
  } regions[] = {{"sync", 0, 12},    {"header", 12, 16},         {"subheader", 16, 24},
                 {"data", 24, 2064}, {"Mode 1 EDC", 2064, 2068}, {"Mode 1 zeros", 2068, 2076},
                 {"P", 2076, 2248},  {"Q", 2248, 2352}};
  for (const K kind : {K::Mode1, K::Mode2Form1, K::Mode2Form2}) {
    for (int i = 0; i < 3; ++i) {
      const Bytes sound = SoundSector(kind, random);
      cases.push_back({"sound", sound, kind});
      for (const auto& region : regions) {
        Bytes damaged = sound;
        damaged[region.From + random() % (region.To - region.From)] ^= static_cast<std::uint8_t>(1 + random() % 255);
        cases.push_back({std::string("damaged in its ") + region.Name, damaged, kind});
      }
    }
    Bytes noEdc = SoundSector(kind, random);
    std::fill_n(noEdc.begin() + static_cast<std::ptrdiff_t>(SectorCodesOffset(kind)), 4, 0);
    cases.push_back({"its EDC zero", noEdc, kind});
    for (int i = 0; i < 20; ++i) cases.push_back({"random", RandomSector(random), kind});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + ", kind " + std::to_string(static_cast<int>(c.Kind)));
    bool portableVerifies = false;
    Bytes portableEncoded = c.Sector;
    {
      const TScopedVectorWidth portable(TVectorWidth::Portable);
      portableVerifies = SectorVerifies(c.Sector.data(), c.Kind);
      EncodeSector(portableEncoded.data(), c.Kind);
    }
    const TScopedVectorWidth width(GetParam());
    EXPECT_EQ(SectorVerifies(c.Sector.data(), c.Kind), portableVerifies);
    Bytes encoded = c.Sector;
    EncodeSector(encoded.data(), c.Kind);
    EXPECT_EQ(encoded, portableEncoded);
    EXPECT_TRUE(SectorVerifies(encoded.data(), c.Kind));
  }
}

// QUORVEL_VECTOR: the widest width here where it is not set, the one it
// names where this processor has it, and otherwise a refusal that says why.
TEST(VectorUnit, TheVariableChoosesAWidthHereOrIsRefused) {
  using W = TVectorWidth;
  const std::vector<W> all = {W::Portable, W::Sse2, W::Avx2};
  const std::vector<W> noAvx2 = {W::Portable, W::Sse2};
  const std::vector<W> portableOnly = {W::Portable};
  const struct {
    const char* Asked;
    const std::vector<W>& Here;
    W Width;
    std::string Refusal;
  } cases[] = {
      {nullptr, all, W::Avx2, ""},
      {"", noAvx2, W::Sse2, ""},
      {"portable", all, W::Portable, ""},
      {"sse2", all, W::Sse2, ""},
      {"avx2", all, W::Avx2, ""},
      {"avx2", noAvx2, W::Sse2,
       "QUORVEL_VECTOR=avx2: this processor (or its system) has no avx2; it has portable, sse2"},
      {"sse2", portableOnly, W::Portable,
       "QUORVEL_VECTOR=sse2: this processor (or its system) has no sse2; it has portable"},
      {"AVX2", all, W::Avx2, "QUORVEL_VECTOR=AVX2: not a width (portable, sse2 or avx2)"},
      {"avx512", all, W::Avx2, "QUORVEL_VECTOR=avx512: not a width (portable, sse2 or avx2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Asked ? c.Asked : "not set");
    const TVectorChoice choice = ChooseVectorWidth(c.Asked, c.Here);
    EXPECT_EQ(choice.Width, c.Width);
    EXPECT_EQ(choice.Refusal, c.Refusal);
  }
}

}  // namespace

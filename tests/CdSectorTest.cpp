// The CD-ROM sector codes: as vcdimager writes them, moved by a change as
// computing them anew gives, and sector starts found wherever they stand, at
// each width of vector unit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "SectorFixtures.h"
#include "TestSupport.h"
#include "disc/CdSector.h"
#include "vector/VectorUnit.h"

namespace {

using K = TSectorKind;

// The sector codes against an implementation that is not ours: sectors
// vcdimager wrote verify, and their codes come out byte for byte the same
// when computed anew; any byte changed, they no longer verify.
TEST(CdSector, CodesAreThoseVcdimagerWrites) {
  const struct {
    const char* Name;
    const unsigned char* Sector;
    TSectorKind Kind;
  } cases[] = {
      {"Mode 2 Form 1", kVcdimagerSector_form1, TSectorKind::Mode2Form1},
      {"Mode 2 Form 2", kVcdimagerSector_form2, TSectorKind::Mode2Form2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes written(c.Sector, c.Sector + kRawSectorSize);
    EXPECT_EQ(ReadSectorHeader(written.data()).Kind, c.Kind);
    EXPECT_TRUE(SectorVerifies(written.data(), c.Kind));
    Bytes anew = written;
    std::fill(anew.begin() + static_cast<std::ptrdiff_t>(SectorCodesOffset(c.Kind)), anew.end(), 0x5A);
    EncodeSector(anew.data(), c.Kind);
    EXPECT_EQ(anew, written);
    for (const std::size_t at : {std::size_t(24), std::size_t(1000), std::size_t(2071), std::size_t(2100)}) {
      Bytes changed = written;
      changed[at] ^= 0x01;
      if (c.Kind == TSectorKind::Mode2Form1 || at < 2100) {
        EXPECT_FALSE(SectorVerifies(changed.data(), c.Kind)) << "byte " << at;
      }
    }
  }
}

}  // namespace

namespace {

// A sector's codes moved by what changed in it are what computing them anew
// gives, wherever the change lies in its user data and however long; where
// its codes did not hold, they stay wrong by just as much.
TEST(CdSector, CodesMovedByAChangeAreThoseComputedAnew) {
  std::mt19937 random(20261231);
  for (const K kind : {K::Mode1, K::Mode2Form1}) {
    const std::size_t data = SectorDataOffset(kind);
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE((kind == K::Mode1 ? "Mode 1, round " : "Form 1, round ") + std::to_string(round));
      Bytes former = MakeRawImage({kind}, Filler(2048, static_cast<unsigned>(round)));
      const bool sound = round % 5 != 0;
      if (!sound) former[SectorCodesOffset(kind) + random() % 200] ^= static_cast<std::uint8_t>(1 + random() % 255);
      Bytes sector = former;
      // A run of changed bytes, as a palette is, or a few here and there.
      const std::size_t at = random() % 2048;
      const std::size_t length = 1 + random() % std::min<std::size_t>(512, 2048 - at);
      for (std::size_t i = 0; i < length; ++i) sector[data + at + i] ^= static_cast<std::uint8_t>(random());
      if (round % 3 == 0) sector[data + random() % 2048] ^= 0x80;

      Bytes moved = sector;
      UpdateSectorCodes(moved.data(), former.data(), kind);
      Bytes anew = sector;
      EncodeSector(anew.data(), kind);

      if (sound) {
        EXPECT_EQ(moved, anew);
        EXPECT_TRUE(SectorVerifies(moved.data(), kind));
      } else {
        Bytes formerAnew = former;
        EncodeSector(formerAnew.data(), kind);
        for (std::size_t i = SectorCodesOffset(kind); i < kRawSectorSize; ++i) {
          ASSERT_EQ(moved[i] ^ anew[i], former[i] ^ formerAnew[i]) << "byte " << i;
        }
      }
    }
  }
}

}  // namespace

namespace {

// Sector starts are looked for by the vector unit, and by the portable code
// a tenth of the bytes at a time: wherever sync patterns (with headers a
// sector holds, or not) stand among bytes full of FF runs, the first start
// is found, as looking at every offset finds it, at each width.
TEST(CdSector, TheFirstSectorStartIsFoundWhereverItStands) {
  const Bytes sector = MakeRawImage({K::Mode1}, {});
  for (const TVectorWidth width : WidthsHere()) {
    SCOPED_TRACE(NameOf(width));
    const TScopedVectorWidth scoped(width);
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
      Bytes bytes(1 + random() % 3000);
      for (std::uint8_t& byte : bytes) byte = random() % 4 == 0 ? 0xFF : random() % 3 == 0 ? 0 : std::uint8_t(random());
      if (bytes.size() > 40 && random() % 2) {
        std::memcpy(bytes.data() + random() % (bytes.size() - 20), sector.data(), kSectorHeadSize);
      }
      if (bytes.size() > 40 && random() % 2) {
        const std::size_t at = random() % (bytes.size() - 20);
        std::memcpy(bytes.data() + at, sector.data(), kSectorHeadSize);
        bytes[at + 12 + random() % 4] = 0xFA;  // a header no sector holds
      }
      std::size_t expected = bytes.size();
      for (std::size_t at = 0; at + kSectorHeadSize <= bytes.size(); ++at) {
        if (StartsSector(bytes.data() + at)) {
          expected = at;
          break;
        }
      }
      ASSERT_EQ(FindSectorStart(bytes.data(), bytes.size()), expected) << "round " << round;
    }
  }
}

}  // namespace

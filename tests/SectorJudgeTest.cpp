// The tests' own sector judge, held once against sectors vcdimager wrote,
// and then the program's sector code against the judge.
#include <gtest/gtest.h>

#include <random>

#include "SectorFixtures.h"
#include "SectorJudge.h"
#include "TestSupport.h"
#include "disc/CdSector.h"

namespace {

// vcdimager's sectors check by the judge, their codes come out byte for byte
// as vcdimager wrote them, and a byte changed anywhere the codes cover, or
// in the codes, fails them.
TEST(SectorJudge, HoldsVcdimagersSectors) {
  const struct {
    const char* Name;
    const unsigned char* Sector;
    judge::TKind Kind;
    std::vector<std::size_t> Covered;  // bytes the codes cover, and bytes of the codes
  } cases[] = {
      {"Mode 2 Form 1",
       kVcdimagerSector_form1,
       judge::TKind::Mode2Form1,
       {16, 23, 24, 1000, 2071, 2072, 2076, 2247, 2248, 2351}},
      {"Mode 2 Form 2", kVcdimagerSector_form2, judge::TKind::Mode2Form2, {16, 23, 24, 1000, 2347, 2348, 2351}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes written(c.Sector, c.Sector + kRawSectorSize);
    ASSERT_EQ(judge::KindOf(written.data()), c.Kind);
    EXPECT_TRUE(judge::Verifies(written.data(), c.Kind));
    Bytes anew = written;
    const std::size_t codes = c.Kind == judge::TKind::Mode2Form1 ? 2072 : 2348;
    std::fill(anew.begin() + static_cast<std::ptrdiff_t>(codes), anew.end(), 0xA5);
    judge::Encode(anew.data(), c.Kind);
    EXPECT_EQ(anew, written);
    for (const std::size_t at : c.Covered) {
      Bytes changed = written;
      changed[at] ^= 0x10;
      EXPECT_FALSE(judge::Verifies(changed.data(), c.Kind)) << "byte " << at;
    }
    // Mode 2 leaves the header out of its codes.
    Bytes header = written;
    header[12] ^= 0x01;
    EXPECT_TRUE(judge::Verifies(header.data(), c.Kind));
  }
}

// The program's sector code against the judge, on sectors of every kind
// with random bytes: the same codes, and the same verdict on sectors with a
// byte changed.
TEST(SectorJudge, TheProgramsCodesAreTheJudges) {
  std::mt19937 random(329);
  const struct {
    TSectorKind Program;
    judge::TKind Judge;
  } kinds[] = {{TSectorKind::Mode1, judge::TKind::Mode1},
               {TSectorKind::Mode2Form1, judge::TKind::Mode2Form1},
               {TSectorKind::Mode2Form2, judge::TKind::Mode2Form2}};
  for (const auto& kind : kinds) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE("kind " + std::to_string(int(kind.Judge)) + ", round " + std::to_string(round));
      Bytes sector = MakeRawImage({kind.Program}, Filler(2324, static_cast<unsigned>(round)));
      sector[12] = static_cast<std::uint8_t>(random() % 0x80);
      Bytes byJudge = sector;
      judge::Encode(byJudge.data(), kind.Judge);
      EncodeSector(sector.data(), kind.Program);
      ASSERT_EQ(sector, byJudge);
      ASSERT_EQ(judge::KindOf(sector.data()), kind.Judge);
      Bytes changed = sector;
      changed[16 + random() % (kRawSectorSize - 16)] ^= static_cast<std::uint8_t>(1 + random() % 255);
      EXPECT_EQ(judge::Verifies(changed.data(), kind.Judge), SectorVerifies(changed.data(), kind.Program));
    }
  }
}

}  // namespace

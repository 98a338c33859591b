// Where each byte of a container lies on the disc, as emulators that apply
// a PPF count it: 2,352-byte disc sectors from track 1's INDEX 01, past the
// files before it and the sectors no file holds, whatever the file's layout.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "disc/CueSheet.h"
#include "disc/DiscImage.h"

namespace {

// Signed, so an expected place before track 1's INDEX 01 can be written as -150 * kSector; the
// positive constant products below still fit the unsigned sizes and offsets.
constexpr std::int64_t kSector = 2352;

// One byte to look up: File counts the sheet's files from 0 and Offset counts bytes within that
// file. An empty Disc means the byte must lie on no disc sector, which differs from a negative
// place, a byte before track 1's INDEX 01.
struct TProbe {
  std::size_t File;
  std::uint64_t Offset;
  std::optional<std::int64_t> Disc;
};

// Each shape a sheet gives a disc, and bytes of its files where an emulator
// reads them: disc sector times 2,352 plus the byte in the sector.
TEST(DiscPlace, EachFileOfASheetLiesWhereEmulatorsPutIt) {
  // Ends in a newline because several cases append further lines to it, which carry on its track
  // or open another file.
  const std::string data1 = "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
  const struct {
    const char* Name;
    std::string Sheet;
    // One size for each FILE line, in the sheet's order. Nothing is opened on disk, so these
    // numbers alone decide where a file ends and where the next one starts.
    std::vector<std::uint64_t> Sizes;  // in bytes
    // Sheet times run at 75 sectors a second, so 00:02:00 is 150 sectors. In the one-file case
    // INDEX 01 at 00:10:00 is file sector 750, and the two seconds put in before it move it to
    // disc sector 900, while sector 749 stays put. In the PREGAP case b.bin starts at 200 + 150 =
    // 350, the POSTGAP's 75 sectors not counted. In the set of files, track 2's 100 odd bytes make
    // no sector, so track 3 starts at 1000 + 500 = 1500.
    std::vector<TProbe> Probes;
  } cases[] = {
      {"the common dump: the file's own offsets",
       data1,
       {100 * kSector},
       {{0, 0, 0},
        {0, 5 * kSector + 7, 5 * kSector + 7},
        {0, 100 * kSector - 1, 100 * kSector - 1},
        {0, 100 * kSector, std::nullopt}}},
      {"a pregap kept in the file: 150 sectors earlier",
       "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n",
       {300 * kSector},
       {{0, 150 * kSector + 3, 3}, {0, 0, -150 * kSector}, {0, 150 * kSector - 1, -1}}},
      {"2,336-byte records: a record's bytes are its sector's from byte 16",
       "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2336\n  INDEX 01 00:00:00\n",
       {10 * 2336},
       {{0, 3 * 2336, 3 * kSector + 16}, {0, 3 * 2336 + 2335, 3 * kSector + 2351}, {0, 10 * 2336, std::nullopt}}},
      {"2,048-byte records: Mode 1's user data",
       "FILE \"a.iso\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n",
       {10 * 2048},
       {{0, 2 * 2048 + 5, 2 * kSector + 16 + 5}}},
      {"a set of files, an audio track after the data",
       "FILE \"G (Track 1).bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
       "FILE \"G (Track 2).bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n"
       "FILE \"G (Track 3).bin\" BINARY\n TRACK 03 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n",
       {1000 * kSector, 500 * kSector + 100, 20 * kSector},
       {{1, 0, 1000 * kSector},
        {1, 150 * kSector + 9, 1150 * kSector + 9},
        {2, 0, 1500 * kSector},
        {1, 500 * kSector + 50, std::nullopt}}},
      {"a second data file after a PREGAP no file holds (a POSTGAP emulators leave out)",
       data1 +
           "  POSTGAP 00:01:00\nFILE \"b.bin\" BINARY\n TRACK 02 MODE1/2352\n  PREGAP 00:02:00\n  INDEX 01 00:00:00\n",
       {200 * kSector, 100 * kSector},
       {{1, 0, 350 * kSector}, {1, kSector + 1, 351 * kSector + 1}}},
      {"one file for every track, no INDEX 00: two seconds before each later track",
       data1 + " TRACK 02 AUDIO\n  INDEX 01 00:10:00\n",
       {1000 * kSector},
       {{0, 749 * kSector, 749 * kSector}, {0, 750 * kSector, 900 * kSector}}},
      {"a first track of audio: sectors from the disc's first, its two seconds of pregap",
       "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
       "FILE \"b.bin\" BINARY\n TRACK 02 MODE1/2352\n  INDEX 01 00:00:00\n",
       {400 * kSector, 100 * kSector},
       {{0, 0, 150 * kSector}, {1, 7, 550 * kSector + 7}}},
      {"records before a file's first index lie on no sector",
       data1 + "FILE \"b.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:02:00\n",
       {100 * kSector, 300 * kSector},
       {{1, 0, std::nullopt}, {1, 149 * kSector + 2351, std::nullopt}, {1, 150 * kSector, 100 * kSector}}},
      {"a pregap at the end of the file before",
       data1 + " TRACK 02 AUDIO\n  INDEX 00 00:01:00\nFILE \"b.bin\" BINARY\n  INDEX 01 00:00:00\n",
       {100 * kSector, 50 * kSector},
       {{0, 75 * kSector, 75 * kSector}, {0, 99 * kSector, 99 * kSector}, {1, 0, 100 * kSector}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh for each case, so no file of an earlier sheet can shift the places of this one.
    std::vector<TCueFile> files;
    const TSheetProblem problem = ParseCueSheet(c.Sheet, files);
    ASSERT_FALSE(problem) << problem.Text();
    const std::vector<TDiscPlace> places = PlaceOnDisc(files, c.Sizes);
    // Must hold before the probes run, since probe.File indexes places directly.
    ASSERT_EQ(places.size(), files.size());
    for (const TProbe& probe : c.Probes) {
      // Both sides are compared as optionals, so an empty result matches only an empty expectation
      // and is never confused with place 0.
      EXPECT_EQ(places[probe.File].DiscOffsetOf(probe.Offset), probe.Disc)
          << "file " << probe.File << ", byte " << probe.Offset;
    }
  }
}

// A raw image named without a sheet: its sectors' own addresses, 00:02:00
// being disc sector 0; a record's subchannel, and bytes before the first
// record, on none.
TEST(DiscPlace, ABareImageLiesByItsOwnAddresses) {
  TSectorLayout plain;
  TSectorLayout subchannel;
  // Records of 2,448 bytes: the sector's 2,352, then 96 of subchannel. Byte 2,352 of a record is
  // thus the first that has no place on the disc.
  subchannel.Stride = TSectorLayout::kWithSubchannel;
  TSectorLayout shifted;
  // The first record starts at file byte 100, so byte 50 has no place and byte 100 is disc byte 0.
  shifted.Phase = 100;
  const struct {
    const char* Name;
    TSectorLayout Layout;
    // The disc sector of the file's first record: with -150, record 1 lies at sector -149 and
    // record 150 at sector 0.
    std::int64_t FirstSector;
    std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>> Probes;
  } cases[] = {
      {"the common dump", plain, 0, {{0, 0}, {3 * kSector + 5, 3 * kSector + 5}, {200 * kSector, std::nullopt}}},
      {"a pregap kept", plain, -150, {{150 * kSector, 0}, {kSector, -149 * kSector}}},
      {"2,448-byte records",
       subchannel,
       0,
       {{2 * 2448 + 2351, 2 * kSector + 2351}, {2 * 2448 + 2352, std::nullopt}, {2 * 2448 + 2447, std::nullopt}}},
      {"bytes before the first record", shifted, 0, {{50, std::nullopt}, {100, 0}, {100 + kSector + 1, kSector + 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The size covers 200 whole records and 7 bytes of another. The plain layout's probe at 200 *
    // kSector is therefore inside the file, yet must have no place because its record is cut
    // short.
    const TDiscPlace place = BareDiscPlace(c.Layout, c.Layout.Phase + 200 * c.Layout.Stride + 7, c.FirstSector);
    for (const auto& [offset, disc] : c.Probes) EXPECT_EQ(place.DiscOffsetOf(offset), disc) << "byte " << offset;
  }
}

}  // namespace

// The CHD reader, judged by Debian's chdman: CHDs chdman made from small
// discs (tests/chd), read frame for frame and byte for byte against what
// `chdman extractcd` gives back of each; damaged, cut, parented and foreign
// ones refused with their reason; cdzs, which this chdman cannot write, made
// here from chdman's hunks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Limits.h"
#include "ChdFixtures.h"
#include "ChdWriter.h"
#include "TestSupport.h"
#include "disc/CdSector.h"
#include "disc/Chd.h"
#include "disc/ChdFormat.h"
#include "disc/CueSheet.h"

namespace {

// What one attempt at opening gives: the reader, the reason if it was refused, and whether it
// opened. It lives on the heap, so a test's references into Chd stay good while it holds the
// pointer.
struct TOpened {
  TChd Chd;
  TChdRefusal Refusal;
  bool Ok = false;
};

// Takes the bytes by value, so a test can damage one copy and open another. It asserts nothing
// about the outcome: half of the tests want a refusal, so each caller checks Ok itself.
std::unique_ptr<TOpened> Open(Bytes bytes, const TLimits& limits = TLimits()) {
  auto opened = std::make_unique<TOpened>();
  auto file = std::make_shared<const Bytes>(std::move(bytes));
  opened->Ok = OpenChd(SourceOf(file), file->size(), opened->Chd, opened->Refusal, limits);
  return opened;
}

// The whole raw image, read in pieces of `piece` bytes.
bool ReadWhole(const TChd& chd, Bytes& image, std::size_t piece, TChdRefusal& refusal) {
  // One decoder serves all the pieces, so a read may begin in the middle of a hunk that the read
  // before it ended in.
  TChdDecoder decoder(chd);
  image.assign(static_cast<std::size_t>(chd.ImageBytes), 0);
  for (std::uint64_t at = 0; at < image.size(); at += piece) {
    std::size_t read = 0;
    // The last piece is cut to what is left of the image, so nothing is written past the end of
    // the buffer.
    if (!decoder.ReadImage(at, image.data() + at, std::min<std::uint64_t>(piece, image.size() - at), read)) {
      // Copied out because the decoder, and its Refusal with it, is gone when this returns.
      refusal = decoder.Refusal;
      return false;
    }
  }
  return true;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the text just put in, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: an empty one is found at every place and the loop would not
  // end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// --- Each CHD chdman made, against what chdman gives back of it. -----------

class ChdAgainstChdman : public ::testing::TestWithParam<const char*> {};

TEST_P(ChdAgainstChdman, FramesImageAndSheetAsExtractcdWritesThem) {
  const std::string name = GetParam();
  // Each fixture is a set of three under one name: the CHD, and the .bin and .cue that chdman
  // extracted from it.
  const auto opened = Open(Fixture(name + ".chd"));
  ASSERT_TRUE(opened->Ok) << opened->Refusal.Text();
  const TChd& chd = opened->Chd;
  const Bytes bin = Fixture(name + ".bin");
  const Bytes cue = Fixture(name + ".cue");

  // chdman's sheet names the .bin it wrote, so that name is changed to the one given to CueSheet()
  // before the two texts are compared.
  EXPECT_EQ(chd.CueSheet("X.bin"), Replaced(std::string(cue.begin(), cue.end()), name + ".bin", "X.bin"));
  // Fatal on purpose: the frame loop below indexes `bin` by offsets taken from the CHD, and would
  // run past its end if the sizes differed.
  ASSERT_EQ(chd.ImageBytes, bin.size());

  // Frame for frame, each track's through Frame().
  TChdDecoder decoder(chd);
  for (const TChdTrack& track : chd.Tracks) {
    for (std::uint32_t i = 0; i < track.Frames; ++i) {
      // ChdFrame counts frames as the CHD stores them, padding between tracks included, while
      // ImageOffset below counts bytes of the extracted image, which has no padding. The two must
      // not be mixed.
      const std::uint8_t* frame = decoder.Frame(track.ChdFrame + i);
      ASSERT_NE(frame, nullptr) << "track " << track.Number << " frame " << i << ": " << decoder.Refusal.Text();
      // The product is widened to 64 bits before it is added. Frame 2 of a track of 2352-byte
      // sectors begins 4704 bytes after the track's ImageOffset.
      const std::uint8_t* expected = bin.data() + track.ImageOffset + std::uint64_t(i) * track.SectorBytes;
      bool same = true;
      for (std::uint32_t b = 0; b < track.SectorBytes && same; ++b) {
        // Data bytes compare in place. Frame() gives audio with the two bytes of each 16-bit
        // sample the other way round from the .bin, and b ^ 1 pairs them up: 0 with 1, 2 with 3,
        // and so on.
        same = frame[track.Data() ? b : b ^ 1] == expected[b];
      }
      // Asserted once a frame and not once a byte, which keeps the loop quick and a failure down
      // to one message.
      ASSERT_TRUE(same) << "track " << track.Number << " frame " << i << " differs";
    }
  }
  // And the raw image, whole and in pieces that cross frames and tracks.
  for (const std::size_t piece : {std::size_t(1) << 20, std::size_t(2352), std::size_t(2047), std::size_t(9999)}) {
    // A fresh image for each size of piece. 2352 is one raw sector; 2047 makes most reads start
    // inside a frame; 9999 takes four raw sectors and 591 bytes of a fifth.
    Bytes image;
    TChdRefusal refusal;
    ASSERT_TRUE(ReadWhole(chd, image, piece, refusal)) << refusal.Text();
    ASSERT_TRUE(image == bin) << "read in pieces of " << piece;
  }
}

// chdman's default codecs (cdlz, cdzl, cdfl) and each alone, none, a few hunk
// sizes, and the codecs of whole hunks it also offers.
INSTANTIATE_TEST_SUITE_P(Chdman, ChdAgainstChdman,
                         ::testing::Values("mode2-cdlz", "mode2-cdzl", "mode2-cdfl", "mode2-none", "mode2-default",
                                           "mixed-cdlz", "mixed-cdzl", "mixed-cdfl", "mixed-none", "mixed-default",
                                           "gaps-cdlz", "gaps-cdzl", "gaps-cdfl", "gaps-none", "gaps-default",
                                           "cooked-cdlz", "cooked-cdzl", "cooked-cdfl", "cooked-none", "cooked-default",
                                           "mixed-hunk1", "mixed-hunk4", "mixed-hunk32", "mode2-zlib", "mode2-lzma",
                                           "tiny-cdlz", "tiny-cdzl", "tiny-cdfl", "tiny-none"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           // gtest allows only letters, digits and underscores in the name of a
                           // parameterized test, so the hyphens have to go.
                           return Replaced(param.param, "-", "_");
                         });

TEST(Chd, TracksAsTheDiscHasThem) {
  const auto opened = Open(Fixture("gaps-default.chd"));
  ASSERT_TRUE(opened->Ok) << opened->Refusal.Text();
  const std::vector<TChdTrack>& tracks = opened->Chd.Tracks;
  // Fatal, since the loop below indexes `expected`, which has three rows, by the number of tracks.
  ASSERT_EQ(tracks.size(), 3u);
  struct TExpected {
    TChdTrackType Type;
    std::uint32_t Frames, Pregap;
    bool Stored;
    std::uint32_t Postgap;
    std::uint64_t ChdFrame, ImageFrame;
  };
  // Where tracks start in the CHD and in the image drifts apart by the padding, which rounds each
  // track up to a multiple of four frames. Track 2 ends at 104 + 150 = 254 in the CHD, so track 3
  // starts at 256; in the image it starts at 101 + 150 = 251.
  const TExpected expected[] = {
      {TChdTrackType::Mode2Raw, 101, 0, false, 150, 0, 0},
      {TChdTrackType::Mode1Raw, 150, 30, true, 0, 104, 101},  // after 101 frames and 3 of padding
      {TChdTrackType::Audio, 90, 10, false, 0, 256, 251},
  };
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i + 1));
    EXPECT_EQ(tracks[i].Number, i + 1);
    EXPECT_EQ(tracks[i].Type, expected[i].Type);
    EXPECT_EQ(tracks[i].Frames, expected[i].Frames);
    EXPECT_EQ(tracks[i].Pregap, expected[i].Pregap);
    EXPECT_EQ(tracks[i].PregapStored, expected[i].Stored);
    EXPECT_EQ(tracks[i].Postgap, expected[i].Postgap);
    EXPECT_EQ(tracks[i].ChdFrame, expected[i].ChdFrame);
    EXPECT_EQ(tracks[i].ImageFrame, expected[i].ImageFrame);
  }
  // The sheet reads as the one beside a .bin does: the data tracks from their INDEX 01.
  std::vector<TCueFile> files;
  const TSheetProblem problem = ParseCueSheet(opened->Chd.CueSheet("gaps.bin"), files);
  ASSERT_FALSE(problem) << problem.Text();
  ASSERT_EQ(files.size(), 1u);
  // Two and not three: the audio track is not among the data tracks.
  ASSERT_EQ(files[0].DataTracks.size(), 2u);
  EXPECT_EQ(files[0].DataTracks[0].First, 0u);
  EXPECT_EQ(files[0].DataTracks[0].Count, 101u);
  // Track 2 starts at image frame 101 and its 30 frames of pregap are stored, so its INDEX 01 is
  // at 131, and 150 - 30 = 120 frames are left to count.
  EXPECT_EQ(files[0].DataTracks[1].First, 131u);
  EXPECT_EQ(files[0].DataTracks[1].Count, 120u);
}

// The hunks' CRC-16, eight bytes at a time, against the polynomial worked
// bit by bit: every length of a tail, from any state.
TEST(Chd, Crc16AsTheBitwiseDefinition) {
  const std::string check = "123456789";
  // 0x29B1 is the well-known check value of the CRC-16 with polynomial 0x1021 and a start of
  // 0xFFFF, so this also pins the state Crc16() starts from when none is given.
  EXPECT_EQ(chd::Crc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x29B1);
  Bytes bytes(40);
  // 37 is odd, so the forty bytes all differ, and a byte taken from the wrong place changes the
  // result.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 37 + 11);
  // From 0 to 40 bytes: up to five whole blocks of eight, with tails of zero to seven. With a
  // count of 0 the state must come back as it went in, 0x1D0F.
  for (std::size_t count = 0; count <= bytes.size(); ++count) {
    std::uint16_t bitwise = 0x1D0F;
    for (std::size_t i = 0; i < count; ++i) {
      // The shift binds tighter than the XOR, so the byte goes into the upper half of the state;
      // the cast keeps 16 bits.
      bitwise = std::uint16_t(bitwise ^ bytes[i] << 8);
      // Each step shifts the top bit out and XORs in the polynomial if that bit was set: 0x8000
      // becomes 0x1021, while 0x0001 becomes just 0x0002.
      for (int bit = 0; bit < 8; ++bit)
        bitwise = std::uint16_t(bitwise & 0x8000 ? bitwise << 1 ^ 0x1021 : bitwise << 1);
    }
    EXPECT_EQ(chd::Crc16(bytes.data(), count, 0x1D0F), bitwise) << count << " bytes";
  }
}

// --- Reading only what is asked for, on any thread. ------------------------

TEST(Chd, DataTrackReadWithoutDecodingAnAudioHunk) {
  auto file = std::make_shared<const Bytes>(Fixture("mixed-default.chd"));
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  bool recording = false;
  const TContainerSource plain = SourceOf(file);
  TChd chd;
  TChdRefusal refusal;
  // The source given here is called again after OpenChd returns, whenever a hunk is decoded. What
  // it captures by reference is declared before `chd`, and so outlives it.
  ASSERT_TRUE(OpenChd(
      [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        std::lock_guard<std::mutex> lock(mutex);
        if (recording) reads.emplace_back(offset, count);
        return plain(offset, out, count);
      },
      file->size(), chd, refusal))
      << refusal.Text();
  // Recording starts only now, so what OpenChd read of the header, map and metadata is not held
  // against the decoder.
  recording = true;
  const TChdTrack& data = chd.Tracks[0];
  ASSERT_TRUE(data.Data());
  TChdDecoder decoder(chd);
  Bytes image(static_cast<std::size_t>(data.ImageBytes()));
  std::size_t read = 0;
  ASSERT_TRUE(decoder.ReadImage(data.ImageOffset, image.data(), image.size(), read)) << decoder.Refusal.Text();
  ASSERT_EQ(read, image.size());
  // The hunk of the track's last frame, hence the - 1: Frames itself would name the frame after
  // it, which may lie in the next hunk.
  const std::uint64_t lastHunk = chd.HunkOf(data.ChdFrame + data.Frames - 1);
  // Exact, not a bound: hunks 0 to lastHunk are each decoded once, with none decoded twice and
  // none beyond the track. This counts on the data track being the first one.
  EXPECT_EQ(decoder.HunksDecoded, lastHunk + 1);
  // Every byte read lies in a payload of the data track's hunks.
  for (const auto& [offset, count] : reads) {
    bool inData = false;
    for (std::uint64_t hunk = 0; hunk <= lastHunk && !inData; ++hunk) {
      const TChdHunk& entry = chd.Hunks[hunk];
      // The read must fit in a single payload from start to end; one that ran on into a
      // neighbouring payload would fail here.
      inData = offset >= entry.Offset && offset + count <= entry.Offset + entry.Length;
    }
    EXPECT_TRUE(inData) << "read " << count << " bytes at " << offset;
  }
  // With no reads recorded the loop above would pass without having checked anything.
  EXPECT_FALSE(reads.empty());
}

TEST(Chd, HunksDecodedOnTwoThreadsAsOnOne) {
  const auto opened = Open(Fixture("mixed-default.chd"));
  ASSERT_TRUE(opened->Ok) << opened->Refusal.Text();
  const TChd& chd = opened->Chd;
  const std::size_t hunks = chd.Hunks.size();
  // Every buffer has its full size before the threads start, so they write into separate elements
  // and no vector is resized under them.
  std::vector<Bytes> alone(hunks, Bytes(chd.HunkBytes)), shared(hunks, Bytes(chd.HunkBytes));
  TChdDecoder one(chd);
  for (std::size_t h = 0; h < hunks; ++h) ASSERT_TRUE(one.DecodeHunk(h, alone[h].data())) << one.Refusal.Text();
  bool failed[2] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // `t` is captured by value because the loop goes on to change it; the rest is shared by
    // reference. Each thread has a decoder of its own, and only the const TChd is common to both.
    threads.emplace_back([&, t] {
      TChdDecoder decoder(chd);
      // One thread takes the even hunks, the other the odd ones. A failure is kept in the thread's
      // own flag, with |= so that a later success does not wipe it out, and is looked at only
      // after the join.
      for (std::size_t h = std::size_t(t); h < hunks; h += 2) failed[t] |= !decoder.DecodeHunk(h, shared[h].data());
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed[0] || failed[1]);
  for (std::size_t h = 0; h < hunks; ++h) EXPECT_TRUE(alone[h] == shared[h]) << "hunk " << h;
}

// --- Refusals: the CHD is not read, or its damaged hunk not given out. -----

std::size_t Find(const Bytes& bytes, const std::string& text) {
  const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  return at == bytes.end() ? bytes.size() : std::size_t(at - bytes.begin());
}

// One way to spoil a fixture and the refusal it must lead to. Damage changes a copy of the file's
// bytes in place, and may also shorten it.
struct TRefusalCase {
  const char* Name;
  const char* Fixture;
  std::function<void(Bytes&)> Damage;
  TChdProblem Problem;
  const char* Detail;  // what the refusal's text holds
};

// gtest finds this by the argument's type and prints the case's name in place of its raw bytes.
void PrintTo(const TRefusalCase& c, std::ostream* out) {
  *out << c.Name;
}

class ChdRefused : public ::testing::TestWithParam<TRefusalCase> {};

TEST_P(ChdRefused, WithItsReason) {
  const TRefusalCase& c = GetParam();
  Bytes bytes = Fixture(c.Fixture);
  // A fixture that failed to load would have the Damage functions index into nothing.
  ASSERT_FALSE(bytes.empty());
  c.Damage(bytes);
  const auto opened = Open(bytes);
  EXPECT_FALSE(opened->Ok);
  EXPECT_EQ(opened->Refusal.Problem, c.Problem) << opened->Refusal.Text();
  EXPECT_NE(opened->Refusal.Text().find(c.Detail), std::string::npos) << opened->Refusal.Text();
}

// CHD header fields are big-endian. The four bytes at `at` must already exist, as nothing here
// grows the vector.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  chd::WriteBig(bytes.data() + at, value, 4);
}

// The numbers are places in a version 5 header: 12 the version, 40 the map's offset, 48 the
// metadata's, 56 the hunk size, 60 the unit size. 19583 is one byte short of eight frames of 2448.
// The cut metadata keeps a whole 16-byte entry header and four bytes of what follows. In
// "FRAMES:300" the digit at + 7 turns 300 frames into 400.
const TRefusalCase kRefusals[] = {
    {"NotChd", "mode2-cdlz.chd", [](Bytes& b) { b[0] = 'X'; }, TChdProblem::NotChd, "not a CHD"},
    {"Version2", "mode2-cdlz.chd", [](Bytes& b) { Put32(b, 12, 2); }, TChdProblem::Version, "version 2"},
    {"Version6", "mode2-cdlz.chd", [](Bytes& b) { Put32(b, 12, 6); }, TChdProblem::Version, "version 6"},
    {"Parent", "child.chd", [](Bytes&) {}, TChdProblem::Parent, "parent"},
    {"CodecNotRead", "mode2-huff.chd", [](Bytes&) {}, TChdProblem::Codec, "huff"},
    {"CutInTheHeader", "mode2-cdlz.chd", [](Bytes& b) { b.resize(100); }, TChdProblem::Truncated, "header"},
    // chdman writes a compressed CHD's map last.
    {"CutInTheMap", "mode2-cdlz.chd", [](Bytes& b) { b.resize(b.size() - 5); }, TChdProblem::Truncated, "map"},
    {"CutInTheHunks", "mode2-none.chd", [](Bytes& b) { b.resize(b.size() / 2); }, TChdProblem::Truncated,
     "past the end"},
    {"CutInTheMetadata", "mode2-none.chd", [](Bytes& b) { b.resize(chd::Read64(b.data() + 48) + 20); },
     TChdProblem::Truncated, ""},
    {"MapCrc", "mixed-cdlz.chd", [](Bytes& b) { b[chd::Read64(b.data() + 40) + 10] ^= 1; }, TChdProblem::Map, "CRC"},
    {"MapStream", "mixed-cdlz.chd", [](Bytes& b) { b[chd::Read64(b.data() + 40) + 20] ^= 0x40; }, TChdProblem::Map, ""},
    {"HunkNotFrames", "mode2-cdlz.chd", [](Bytes& b) { Put32(b, 56, 19583); }, TChdProblem::Header, "whole frames"},
    {"NotCdUnits", "mode2-cdlz.chd", [](Bytes& b) { Put32(b, 60, 512); }, TChdProblem::NotCd, "512"},
    {"TrackFrames", "mode2-cdlz.chd", [](Bytes& b) { b[Find(b, "FRAMES:300") + 7] = '4'; }, TChdProblem::Metadata,
     "frames"},
    {"TrackType", "mode2-cdlz.chd", [](Bytes& b) { b[Find(b, "MODE2_RAW")] = 'N'; }, TChdProblem::Metadata,
     "NODE2_RAW"},
    {"NoTracks", "mode2-cdlz.chd", [](Bytes& b) { b[Find(b, "CHT2") + 3] = 'X'; }, TChdProblem::NotCd, "no CD"},
};

INSTANTIATE_TEST_SUITE_P(Damaged, ChdRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<TRefusalCase>& param) { return param.param.Name; });

TEST(Chd, BoundsOfTheLimitsRefuseALargerChd) {
  const Bytes bytes = Fixture("mixed-default.chd");
  struct TCase {
    const char* Name;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*Set)(TLimits&);
  };
  const TCase cases[] = {
      {"hunk bytes", [](TLimits& l) { l.ChdHunkBytes = 19583; }},
      {"frames", [](TLimits& l) { l.ChdFrames = 735; }},
      {"metadata bytes", [](TLimits& l) { l.ChdMetadataBytes = 150; }},
  };
  for (const TCase& c : cases) {
    // Default limits anew for each case, so only one bound is lowered at a time and the refusal
    // can come from that one alone.
    TLimits limits;
    c.Set(limits);
    const auto opened = Open(bytes, limits);
    EXPECT_FALSE(opened->Ok) << c.Name;
    EXPECT_EQ(opened->Refusal.Problem, TChdProblem::TooLarge) << c.Name << ": " << opened->Refusal.Text();
  }
  // At the bounds themselves, it is read.
  TLimits limits;
  // This file's hunk size and frame count exactly, each one more than the value refused above: a
  // limit is the largest value allowed, not the first one refused.
  limits.ChdHunkBytes = 19584;
  limits.ChdFrames = 736;
  EXPECT_TRUE(Open(bytes, limits)->Ok);
}

// A byte changed in one hunk's payload: that hunk alone is refused, its
// frames never given out; every other hunk reads.
struct TDamagedHunk {
  const char* Fixture;
  std::uint32_t Codec;  // the codec of the hunk damaged
  bool Bitmap;          // the change in its ECC bitmap, not its data
};

void PrintTo(const TDamagedHunk& c, std::ostream* out) {
  *out << c.Fixture << (c.Bitmap ? ", its ECC bitmap" : ", its data");
}

class ChdDamagedHunk : public ::testing::TestWithParam<TDamagedHunk> {};

TEST_P(ChdDamagedHunk, RefusedAloneNeverGivenOut) {
  const TDamagedHunk& c = GetParam();
  Bytes bytes = Fixture(c.Fixture);
  // The undamaged CHD is opened first, since its map tells where each hunk's payload lies and
  // which codec it uses.
  const auto clean = Open(bytes);
  ASSERT_TRUE(clean->Ok) << clean->Refusal.Text();
  // The middle hunk of the codec's, and a byte in the middle of its payload.
  std::vector<std::size_t> candidates;
  // chdman chooses a codec hunk by hunk, and may store one plain or as a copy, so the hunks that
  // really use the wanted codec have to be looked for.
  for (std::size_t h = 0; h < clean->Chd.Hunks.size(); ++h) {
    const TChdHunk& entry = clean->Chd.Hunks[h];
    const bool own = h == 0 || entry.Offset != clean->Chd.Hunks[h - 1].Offset;  // not a copy of the one before
    if (entry.Kind == TChdHunk::TKind::Codec && clean->Chd.Codecs[entry.Codec] == c.Codec && own)
      candidates.push_back(h);
  }
  ASSERT_FALSE(candidates.empty());
  const std::size_t damaged = candidates[candidates.size() / 2];
  // The bitmap stands at the front of the payload, so that case flips all eight bits of the byte
  // at Offset. The others flip one bit at Offset + Length / 2: byte 1300 for 600 bytes at 1000.
  const TChdHunk& entry = clean->Chd.Hunks[damaged];
  // Every frame of the bitmap's: one flagged where it was not, or the other way.
  bytes[entry.Offset + (c.Bitmap ? 0 : entry.Length / 2)] ^= c.Bitmap ? 0xFF : 0x10;
  const auto opened = Open(bytes);
  // Opening still succeeds, because the map and metadata are untouched; damage in a payload is
  // found only when its hunk is decoded.
  ASSERT_TRUE(opened->Ok) << opened->Refusal.Text();
  TChdDecoder decoder(opened->Chd);
  Bytes hunk(opened->Chd.HunkBytes);
  for (std::size_t h = 0; h < opened->Chd.Hunks.size(); ++h) {
    // Several hunks may point at the one damaged payload, and all of those must fail. Kind is
    // compared as well, so that an equal Offset in a hunk of another kind is not taken for the
    // same payload.
    const bool shares = opened->Chd.Hunks[h].Offset == entry.Offset && opened->Chd.Hunks[h].Kind == entry.Kind;
    // The same decoder goes through all the hunks, so this also shows that a refusal does not
    // stick: the hunks after the damaged one decode again.
    EXPECT_EQ(decoder.DecodeHunk(h, hunk.data()), !shares) << "hunk " << h;
    if (shares) {
      EXPECT_EQ(decoder.Refusal.Problem, TChdProblem::Damaged) << decoder.Refusal.Text();
      EXPECT_NE(decoder.Refusal.Text().find("hunk " + std::to_string(h)), std::string::npos) << decoder.Refusal.Text();
    }
  }
  // The first frame of the damaged hunk: with eight frames to a hunk, hunk 3 begins at frame 24.
  // Frame() must return null and not whatever was decoded.
  EXPECT_EQ(decoder.Frame(std::uint64_t(damaged) * opened->Chd.FramesPerHunk), nullptr);
  Bytes image;
  TChdRefusal refusal;
  EXPECT_FALSE(ReadWhole(opened->Chd, image, 1 << 20, refusal));
  EXPECT_EQ(refusal.Problem, TChdProblem::Damaged);
}

INSTANTIATE_TEST_SUITE_P(Chdman, ChdDamagedHunk,
                         ::testing::Values(TDamagedHunk{"mode2-cdlz.chd", chd::kCdLzma, false},
                                           TDamagedHunk{"mode2-cdlz.chd", chd::kCdLzma, true},
                                           TDamagedHunk{"mixed-cdzl.chd", chd::kCdZlib, false},
                                           TDamagedHunk{"mixed-cdfl.chd", chd::kCdFlac, false},
                                           TDamagedHunk{"mode2-zlib.chd", chd::kZlib, false},
                                           TDamagedHunk{"mode2-lzma.chd", chd::kLzma, false}),
                         [](const ::testing::TestParamInfo<TDamagedHunk>& param) {
                           // The first ten characters leave out ".chd", whose dot gtest does not
                           // allow: "mode2-cdlz.chd" becomes "mode2_cdlz". The suffix tells apart
                           // the two cases that share that file.
                           return Replaced(param.param.Fixture, "-", "_").substr(0, 10) +
                                  (param.param.Bitmap ? "_bitmap" : "_data");
                         });

// --- cdzs: chdman's hunks, compressed again with zstd. ---------------------

// Every hunk of a CHD chdman made, each checked by its CRC.
std::vector<Bytes> HunksOf(const TChd& chd) {
  TChdDecoder decoder(chd);
  std::vector<Bytes> hunks(chd.Hunks.size(), Bytes(chd.HunkBytes));
  // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that return
  // void.
  for (std::size_t h = 0; h < hunks.size(); ++h) EXPECT_TRUE(decoder.DecodeHunk(h, hunks[h].data())) << h;
  return hunks;
}

TEST(Chd, CdzsDecodesToChdmansFrames) {
  for (const std::string name : {"mixed-default", "mixed-hunk32", "gaps-cdlz"}) {
    SCOPED_TRACE(name);
    const Bytes source = Fixture(name + ".chd");
    const auto opened = Open(source);
    ASSERT_TRUE(opened->Ok) << opened->Refusal.Text();
    // Sizes and metadata are taken over from chdman's file, so only the compression differs. The
    // last member lists hunks to be written as copies of another, and is empty here.
    TChdWriter writer{opened->Chd.HunkBytes, opened->Chd.LogicalBytes, ChdMetadataOf(source), {}};
    const std::vector<Bytes> hunks = HunksOf(opened->Chd);
    const Bytes zstd = writer.Write(chd::kCdZstd, hunks, [](const Bytes& hunk) { return CdZstdHunk(hunk); });
    const auto made = Open(zstd);
    ASSERT_TRUE(made->Ok) << made->Refusal.Text();
    // Makes sure the file really declares cdzs; otherwise a matching image would say nothing about
    // that codec.
    ASSERT_EQ(made->Chd.Codecs[0], chd::kCdZstd);
    Bytes image;
    TChdRefusal refusal;
    ASSERT_TRUE(ReadWhole(made->Chd, image, 1 << 20, refusal)) << refusal.Text();
    // Compared with chdman's own extracted image and not with the hunks put in, so a mistake in
    // decoding the source would show too.
    EXPECT_TRUE(image == Fixture(name + ".bin"));

    // And one byte of a zstd frame changed: its hunk refused.
    Bytes damaged = zstd;
    const TChdHunk& entry = made->Chd.Hunks[made->Chd.Hunks.size() / 3];
    // The third byte from the end of the payload, well away from its front where the ECC bitmap
    // stands.
    damaged[entry.Offset + entry.Length - 3] ^= 0x01;
    const auto broken = Open(damaged);
    ASSERT_TRUE(broken->Ok);
    EXPECT_FALSE(ReadWhole(broken->Chd, image, 1 << 20, refusal));
    EXPECT_EQ(refusal.Problem, TChdProblem::Damaged) << refusal.Text();
  }
}

TEST(Chd, AHunkTheSameAsOneNotBeforeItIsRefused) {
  const Bytes source = Fixture("mode2-cdlz.chd");
  const auto opened = Open(source);
  ASSERT_TRUE(opened->Ok);
  const std::vector<Bytes> hunks = HunksOf(opened->Chd);
  // Hunk 3 is said to be the same as an earlier hunk, as itself, and as a later one. Only the
  // first can be resolved by going through the map in order.
  for (const std::size_t named : {std::size_t(1), std::size_t(3), std::size_t(5)}) {
    TChdWriter writer{opened->Chd.HunkBytes, opened->Chd.LogicalBytes, ChdMetadataOf(source), {{3, named}}};
    const auto made = Open(writer.Write(chd::kCdZstd, hunks, [](const Bytes& hunk) { return CdZstdHunk(hunk); }));
    if (named < 3) {
      // Read, as hunk 1's bytes (which its CRC is then not of: hunk 3 holds others).
      ASSERT_TRUE(made->Ok) << made->Refusal.Text();
      // A copy is resolved when the map is read: hunk 3 ends up with hunk 1's Offset, and no chain
      // is left to follow when decoding.
      EXPECT_EQ(made->Chd.Hunks[3].Offset, made->Chd.Hunks[1].Offset);
    } else {
      EXPECT_FALSE(made->Ok) << "hunk 3 the same as hunk " << named;
      // Refused on opening, as a fault of the map, before any hunk is decoded.
      EXPECT_EQ(made->Refusal.Problem, TChdProblem::Map) << made->Refusal.Text();
    }
  }
}

// --- Versions 3 and 4, which no tool here writes: written here. ------------

Bytes Deflate(const Bytes& bytes) {
  z_stream stream{};
  // The negative window size asks for raw Deflate, with no zlib header or checksum around it.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the most the output can need, so the single deflate() call with Z_FINISH
  // reaches the end of the stream.
  Bytes out(deflateBound(&stream, uLong(bytes.size())));
  // zlib's next_in is not a pointer to const by default, though deflate only reads from it.
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = uInt(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A CHD of version 3 or 4: Deflate over whole hunks, each checked by its
// CRC-32, the first hunk of zeros as a "mini" hunk, a hunk the same as one
// before it by that one's number; the tracks as `metadata`.
Bytes WriteOldChd(int version, std::uint32_t hunkBytes, std::uint64_t logical, const std::vector<Bytes>& hunks,
                  std::uint32_t tag, const std::vector<Bytes>& metadata) {
  const std::size_t headerBytes = version == 4 ? chd::kHeaderBytesV4 : chd::kHeaderBytesV3;
  // The map follows the header directly, 16 bytes to a hunk. It is zeroed, so fields not written
  // below stay zero.
  Bytes file(headerBytes + hunks.size() * 16, 0);
  std::copy_n("MComprHD", 8, file.begin());
  Put32(file, 8, std::uint32_t(headerBytes));
  Put32(file, 12, std::uint32_t(version));
  Put32(file, 20, 1);  // Deflate
  Put32(file, 24, std::uint32_t(hunks.size()));
  chd::WriteBig(file.data() + 28, logical, 8);
  // The two versions keep the hunk size at different places: 44 in version 4, 76 in version 3.
  Put32(file, version == 4 ? 44 : 76, hunkBytes);
  // Sixteen bytes that close the map, the final zero included.
  file.insert(file.end(), {'E', 'n', 'd', 'O', 'f', 'L', 'i', 's', 't', 'C', 'o', 'o', 'k', 'i', 'e', 0});
  // Set only once the marker is in, when the file's size is where the first metadata entry will
  // start. `metadata` must therefore hold at least one entry.
  chd::WriteBig(file.data() + 36, file.size(), 8);
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    Bytes entry(16, 0);
    Put32(entry, 0, tag);
    // Flags in the top byte, the length in the lower 24 bits, so an entry has to stay under 16
    // MiB.
    Put32(entry, 4, 0x01000000u | std::uint32_t(metadata[i].size()));
    // The offset of the next entry, or 0 for the last. The file does not hold this entry yet, so
    // its own header and data are added: one at 2000 with 60 bytes of data points to 2076.
    chd::WriteBig(entry.data() + 8, i + 1 < metadata.size() ? file.size() + 16 + metadata[i].size() : 0, 8);
    file.insert(file.end(), entry.begin(), entry.end());
    file.insert(file.end(), metadata[i].begin(), metadata[i].end());
  }
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    // Points into `file`, whose storage may move when a payload is appended. So it is taken anew
    // for each hunk, and every field is written before the insert at the end of the loop.
    std::uint8_t* e = file.data() + headerBytes + 16 * h;
    chd::WriteBig(e + 8, chd::Crc32(hunks[h].data(), hunks[h].size()), 4);
    // Looks only among the hunks before this one; the end of that range means there was none. A
    // second hunk of zeros is found here too, and becomes a copy and not another mini hunk.
    const auto before = std::find(hunks.begin(), hunks.begin() + std::ptrdiff_t(h), hunks[h]);
    if (before != hunks.begin() + std::ptrdiff_t(h)) {
      // For a copy the offset field holds the number of the earlier hunk, not a place in the file.
      chd::WriteBig(e, std::uint64_t(before - hunks.begin()), 8);
      e[15] = 4;
    } else if (std::all_of(hunks[h].begin(), hunks[h].end(), [](std::uint8_t b) { return b == 0; })) {
      // The eight bytes to repeat would stand in the offset field, which is zero already, so only
      // the kind has to be set.
      e[15] = 3;  // mini: eight bytes of zero, over and over
    } else {
      const Bytes payload = Deflate(hunks[h]);
      chd::WriteBig(e, file.size(), 8);
      // The length is split: the low 16 bits here, the next eight in byte 14. A payload of 70000
      // bytes, 0x11170, is stored as 0x1170 and 0x01.
      chd::WriteBig(e + 12, payload.size() & 0xFFFF, 2);
      e[14] = std::uint8_t(payload.size() >> 16);
      e[15] = 1;
      file.insert(file.end(), payload.begin(), payload.end());
    }
  }
  return file;
}

std::vector<Bytes> TextTracks(const TChd& chd) {
  std::vector<Bytes> tracks;
  for (const TChdTrack& track : chd.Tracks) {
    // Any track that is not audio is written as MODE1_RAW, so this suits only a CHD whose data
    // tracks are of that type.
    const std::string type = track.Type == TChdTrackType::Audio ? "AUDIO" : "MODE1_RAW";
    const std::string text = "TRACK:" + std::to_string(track.Number) + " TYPE:" + type +
                             " SUBTYPE:NONE FRAMES:" + std::to_string(track.Frames);
    tracks.emplace_back(text.begin(), text.end());
    // The text in the metadata ends with a zero byte, which counts towards the entry's length.
    tracks.back().push_back(0);
  }
  return tracks;
}

// The oldest metadata: one binary entry, in the byte order of the machine that wrote it.
std::vector<Bytes> BinaryTracks(const TChd& chd, bool littleEndian) {
  // A count, then room for 99 tracks of six 32-bit words each, whether used or not: 2380 bytes in
  // all.
  Bytes data(4 + 99 * 24, 0);
  const auto put = [&](std::size_t word, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      // Byte i of the value goes to place i, or to 3 - i for big-endian: 2352, 0x930, is written
      // 30 09 00 00 or 00 00 09 30.
      data[4 * word + std::size_t(littleEndian ? i : 3 - i)] = std::uint8_t(value >> (8 * i));
    }
  };
  put(0, std::uint32_t(chd.Tracks.size()));
  for (std::size_t t = 0; t < chd.Tracks.size(); ++t) {
    const TChdTrack& track = chd.Tracks[t];
    // Track t takes words 1 + 6t to 6 + 6t, so the second begins at word 7. The fourth word of
    // each is not written and stays zero.
    put(1 + 6 * t, track.Type == TChdTrackType::Audio ? 7 : 1);
    put(2 + 6 * t, 2);  // no subcode
    put(3 + 6 * t, 2352);
    put(5 + 6 * t, track.Frames);
    // The padding has to be given here, as the place of the next track in the CHD depends on it.
    put(6 + 6 * t, track.PadFrames);
  }
  return {data};
}

TEST(Chd, Versions3And4ReadAsChdmansFrames) {
  const auto opened = Open(Fixture("mixed-hunk4.chd"));
  ASSERT_TRUE(opened->Ok) << opened->Refusal.Text();
  const TChd& chd = opened->Chd;
  // The decoded hunks of a version 5 file, which hold the frames and padding as they are, so they
  // can be packed again in the older layouts unchanged.
  const std::vector<Bytes> hunks = HunksOf(chd);
  const Bytes bin = Fixture("mixed-hunk4.bin");
  struct TCase {
    const char* Name;
    int Version;
    std::uint32_t Tag;
    std::vector<Bytes> Metadata;
  };
  // Each version is paired with both kinds of metadata, and the binary kind comes once in each
  // byte order.
  const TCase cases[] = {
      {"version 4, text tracks", 4, chd::kTrackText, TextTracks(chd)},
      {"version 3, text tracks", 3, chd::kTrackText, TextTracks(chd)},
      {"version 3, binary tracks big-endian", 3, chd::kTrackBinary, BinaryTracks(chd, false)},
      {"version 4, binary tracks little-endian", 4, chd::kTrackBinary, BinaryTracks(chd, true)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes file = WriteOldChd(c.Version, chd.HunkBytes, chd.LogicalBytes, hunks, c.Tag, c.Metadata);
    const auto old = Open(file);
    ASSERT_TRUE(old->Ok) << old->Refusal.Text();
    EXPECT_EQ(old->Chd.Version, std::uint32_t(c.Version));
    // Mini hunks and hunks the same as one before were written, not only Deflate.
    EXPECT_TRUE(std::any_of(old->Chd.Hunks.begin(), old->Chd.Hunks.end(),
                            [](const TChdHunk& h) { return h.Kind == TChdHunk::TKind::Mini; }));
    Bytes image;
    TChdRefusal refusal;
    ASSERT_TRUE(ReadWhole(old->Chd, image, 1 << 20, refusal)) << refusal.Text();
    EXPECT_TRUE(image == bin);
    // A byte of a Deflate hunk changed: its CRC-32 refuses it.
    Bytes damaged = file;
    const auto deflated = std::find_if(old->Chd.Hunks.begin(), old->Chd.Hunks.end(),
                                       [](const TChdHunk& h) { return h.Kind == TChdHunk::TKind::Codec; });
    // Checked before `deflated` is used: with no Deflate hunk there would be no payload to damage.
    ASSERT_NE(deflated, old->Chd.Hunks.end());
    damaged[deflated->Offset + deflated->Length / 2] ^= 0x04;
    const auto broken = Open(damaged);
    // The changed byte lies in a payload, so the file still opens and the refusal comes from
    // reading the image.
    ASSERT_TRUE(broken->Ok);
    EXPECT_FALSE(ReadWhole(broken->Chd, image, 1 << 20, refusal));
    EXPECT_EQ(refusal.Problem, TChdProblem::Damaged) << refusal.Text();
  }
}

}  // namespace

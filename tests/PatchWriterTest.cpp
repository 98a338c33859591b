// The two patch formats, each checked by an implementation that is not the
// writer's: PPF by the test support's small applier, written from the
// format's public description, VCDIFF by Debian's xdelta3 (natively; Wine
// has none).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "patch/PatchWriter.h"
#include "TestSupport.h"

namespace {

// A change: where, and the bytes it puts there; the former bytes are the
// source's.
struct TChange {
  std::uint64_t Offset;
  Bytes Now;
};

// What the container holds once the changes are made, the later one holding
// where two overlap.
Bytes Target(Bytes source, const std::vector<TChange>& changes) {
  for (const TChange& change : changes) std::copy(change.Now.begin(), change.Now.end(), source.begin() + change.Offset);
  return source;
}

enum class TPace {
  ChangesFirst,  // every change, then the whole container
  SourceFirst,   // the whole container, then every change
  Together,      // the container in pieces of odd sizes, each change once the reading nears it
};
const TPace kPaces[] = {TPace::ChangesFirst, TPace::SourceFirst, TPace::Together};
const char* NameOf(TPace pace) {
  switch (pace) {
    case TPace::ChangesFirst:
      return "changes first";
    case TPace::SourceFirst:
      return "source first";
    case TPace::Together:
      return "together";
  }
  return "";
}

enum class TFormat { Ppf, Vcdiff };

struct TPpfOptions {
  std::string Description = "Quorvel 1.0.0 --scan";
  bool BlockCheck = false;
};

// Makes the patch, handing the writer the source and the changes at `pace`.
Bytes MakePatch(TFormat format, const Bytes& source, const std::vector<TChange>& changes, TPace pace,
                const TPpfOptions& ppf = {}) {
  Bytes patch;
  const TPatchSink sink = [&patch](const std::uint8_t* bytes, std::size_t count) {
    patch.insert(patch.end(), bytes, bytes + count);
  };
  TPpfBlockCheck blockCheck;
  if (ppf.BlockCheck) std::copy_n(source.begin() + kPpfBlockCheckOffset, kPpfBlockCheckSize, blockCheck.Bytes.begin());
  std::unique_ptr<TPatchWriter> writer =
      format == TFormat::Ppf
          ? MakePpfWriter(source.size(), ppf.Description, ppf.BlockCheck ? &blockCheck : nullptr, sink)
          : MakeVcdiffWriter(source.size(), sink);
  auto change = [&](const TChange& c) {
    writer->Change(c.Offset, source.data() + c.Offset, c.Now.data(), c.Now.size());
  };
  if (pace == TPace::ChangesFirst) {
    for (const TChange& c : changes) change(c);
    writer->Source(source.data(), source.size());
  } else if (pace == TPace::SourceFirst) {
    writer->Source(source.data(), source.size());
    for (const TChange& c : changes) change(c);
  } else {
    std::size_t read = 0;
    std::size_t next = 0;
    for (std::size_t piece = 1; read < source.size(); piece = piece * 7 % 1000003 + 1) {
      const std::size_t take = std::min(piece, source.size() - read);
      writer->Source(source.data() + read, take);
      read += take;
      // Changes come a little behind or ahead of the reading, as a scan finds them.
      while (next < changes.size() && changes[next].Offset < read + 4096) change(changes[next++]);
    }
    while (next < changes.size()) change(changes[next++]);
  }
  writer->Finish();
  return patch;
}

// --- PPF, applied by the test support's own applier -----------------------

TEST(PpfWriter, TheHeaderHoldsEachFieldWhereTheFormatPutsIt) {
  const Bytes source = Filler(0x9320 + 4096, 3);
  const struct {
    const char* Name;
    TPpfOptions Options;
    std::string Description;  // as the patch holds it
  } cases[] = {
      {"a raw image: block check on", {"Quorvel 1.0.0 --scan", true}, "Quorvel 1.0.0 --scan" + std::string(30, ' ')},
      {"another container: block check off",
       {"Quorvel 1.0.0 --scan --no-semi", false},
       "Quorvel 1.0.0 --scan --no-semi" + std::string(20, ' ')},
      {"a description longer than 50 bytes is cut", {std::string(49, 'x') + "yz", false}, std::string(49, 'x') + "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes patch = MakePatch(TFormat::Ppf, source, {{0x40, {1, 2, 3}}}, TPace::Together, c.Options);
    const TPpfFile file = ReadPpf(patch);
    ASSERT_EQ(file.Fault, "");
    EXPECT_EQ(file.Magic, "PPF30");
    EXPECT_EQ(file.Method, 2);
    EXPECT_EQ(file.Description, c.Description);
    EXPECT_EQ(file.ImageType, 0);  // BIN
    EXPECT_EQ(file.BlockCheck, c.Options.BlockCheck);
    EXPECT_EQ(patch[57], c.Options.BlockCheck ? 1 : 0);
    EXPECT_EQ(patch[58], 1);  // undo data
    EXPECT_EQ(patch[59], 0);
    if (c.Options.BlockCheck) {
      EXPECT_TRUE(std::equal(file.Block.begin(), file.Block.end(), source.begin() + 0x9320));
    }
    ASSERT_EQ(file.Entries.size(), 1u);
    EXPECT_EQ(patch.size(), (c.Options.BlockCheck ? 1084u : 60u) + 9 + 2 * 3);
    ExpectPpfRoundTrip(patch, source, Target(source, {{0x40, {1, 2, 3}}}));
  }
}

// Runs merge into as few entries as the 255-byte limit allows; each entry
// carries its former bytes.
TEST(PpfWriter, RunsAreMergedIntoAsFewEntriesAsPossible) {
  const Bytes source = Filler(4000, 5);
  const struct {
    const char* Name;
    std::vector<TChange> Changes;
    std::vector<std::pair<std::uint64_t, std::size_t>> Entries;  // offset and length
  } cases[] = {
      {"a run of 600 bytes", {{100, Filler(600, 6)}}, {{100, 255}, {355, 255}, {610, 90}}},
      {"a run of exactly 255 bytes", {{7, Filler(255, 6)}}, {{7, 255}}},
      {"two runs that touch", {{100, Filler(30, 6)}, {130, Filler(20, 7)}}, {{100, 50}}},
      {"two runs that overlap", {{100, Filler(30, 6)}, {120, Filler(20, 7)}}, {{100, 40}}},
      {"a run inside another", {{100, Filler(30, 6)}, {105, Filler(5, 7)}}, {{100, 30}}},
      {"runs a byte apart", {{100, Filler(30, 6)}, {131, Filler(20, 7)}}, {{100, 30}, {131, 20}}},
      {"touching runs across 255 bytes", {{0, Filler(200, 6)}, {200, Filler(200, 7)}}, {{0, 255}, {255, 145}}},
      {"the last byte", {{3999, {0xAB}}}, {{3999, 1}}},
  };
  for (const auto& c : cases) {
    for (const TPace pace : kPaces) {
      SCOPED_TRACE(std::string(c.Name) + ", " + NameOf(pace));
      const Bytes patch = MakePatch(TFormat::Ppf, source, c.Changes, pace);
      const TPpfFile file = ReadPpf(patch);
      ASSERT_EQ(file.Fault, "");
      std::vector<std::pair<std::uint64_t, std::size_t>> entries;
      for (const TPpfEntry& entry : file.Entries) entries.emplace_back(entry.Offset, entry.Now.size());
      EXPECT_EQ(entries, c.Entries);
      ExpectPpfRoundTrip(patch, source, Target(source, c.Changes));
    }
  }
}

// Where runs overlap, the undo data still holds the container's own bytes,
// though the later run's former bytes say otherwise.
TEST(PpfWriter, UndoDataHoldsTheContainersOwnBytes) {
  const Bytes source = Filler(300, 8);
  Bytes patch;
  auto writer = MakePpfWriter(source.size(), "", nullptr, [&patch](const std::uint8_t* bytes, std::size_t count) {
    patch.insert(patch.end(), bytes, bytes + count);
  });
  const Bytes first(20, 0x11);
  const Bytes second(20, 0x22);
  // The second run told as coming after the first: its former bytes are
  // the first run's new ones where they overlap.
  const Bytes secondFormer = Joined({Bytes(10, 0x11), Bytes(source.begin() + 120, source.begin() + 130)});
  writer->Change(100, source.data() + 100, first.data(), first.size());
  writer->Change(110, secondFormer.data(), second.data(), second.size());
  writer->Source(source.data(), source.size());
  writer->Finish();
  Bytes target = source;
  std::fill_n(target.begin() + 100, 10, 0x11);
  std::fill_n(target.begin() + 110, 20, 0x22);
  ExpectPpfRoundTrip(patch, source, target);
}

// --- VCDIFF, decoded by xdelta3 ---------------------------------------------

#ifndef _WIN32
// Writes the source and the patch to `folder`, has xdelta3 decode them and
// checks that it gives the target.
void ExpectXdelta3Gives(const TempFolder& folder, const Bytes& source, const Bytes& patch, const Bytes& target) {
  WriteBytes(folder.Path("source.bin"), source);
  WriteBytes(folder.Path("patch.xdelta"), patch);
  std::string said;
  ASSERT_EQ(Xdelta3Decode(folder.Path("source.bin"), folder.Path("patch.xdelta"), folder.Path("out.bin"), said), 0)
      << said;
  const std::optional<Bytes> out = ReadBytes(folder.Path("out.bin"));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), target.size());
  EXPECT_TRUE(*out == target) << "xdelta3 gives other bytes";
}

constexpr std::size_t kWindow = kVcdiffWindow;

// Many small runs: 1 to 3 bytes every 20 to 60 bytes.
std::vector<TChange> SmallChanges(std::size_t size, unsigned variant) {
  std::vector<TChange> changes;
  std::mt19937 next(variant);
  for (std::uint64_t at = next() % 50; at + 3 < size; at += 20 + next() % 41) {
    changes.push_back({at, Filler(1 + next() % 3, variant + static_cast<unsigned>(at))});
  }
  return changes;
}

TEST(VcdiffWriter, Xdelta3DecodesEachPatchToTheNewBytes) {
  const struct {
    const char* Name;
    std::size_t Size;
    std::vector<TChange> Changes;
  } cases[] = {
      {"changes at the start and the end", 100000, {{0, Filler(10, 1)}, {100000 - 7, Filler(7, 2)}}},
      {"changes across window boundaries, a size no multiple of a window",
       2 * kWindow + 12345,
       {{kWindow - 100, Filler(200, 3)}, {2 * kWindow - 1, Filler(2, 4)}, {2 * kWindow + 12344, {0}}}},
      {"a change longer than a window holds at once", 4 << 20, {{1 << 19, Filler(3 << 20, 5)}}},
      {"a change longer than a window", kWindow + 1000, {{100, Filler(kWindow + 100, 6)}}},
      {"many small changes", 3 << 20, SmallChanges(3 << 20, 7)},
      {"no change", kWindow + 1, {}},
      {"an empty container", 0, {}},
      {"a one-byte container", 1, {{0, {0x5A}}}},
  };
  for (const auto& c : cases) {
    const Bytes source = Filler(c.Size, 11);
    const Bytes target = Target(source, c.Changes);
    for (const TPace pace : kPaces) {
      SCOPED_TRACE(std::string(c.Name) + ", " + NameOf(pace));
      TempFolder folder;
      ExpectXdelta3Gives(folder, source, MakePatch(TFormat::Vcdiff, source, c.Changes, pace), target);
    }
  }
}

// Each window's checksum is of its target: handed another source, xdelta3
// stops with an error rather than writing other bytes as the patch's.
TEST(VcdiffWriter, Xdelta3RefusesThePatchWithAnotherSource) {
  const Bytes source = Filler(2 * kWindow + 999, 12);
  const std::vector<TChange> changes = {{5000, Filler(512, 13)}, {kWindow + 70000, Filler(280, 14)}};
  const Bytes patch = MakePatch(TFormat::Vcdiff, source, changes, TPace::Together);
  TempFolder folder;
  ExpectXdelta3Gives(folder, source, patch, Target(source, changes));
  const struct {
    const char* Name;
    std::function<void(Bytes&)> Alter;
  } cases[] = {
      {"a byte off in a window with changes", [](Bytes& b) { b[6000] ^= 0x01; }},
      {"a byte off in a window without any", [](Bytes& b) { b[2 * kWindow + 10] ^= 0x80; }},
      {"two bytes swapped", [](Bytes& b) { std::swap(b[kWindow + 3], b[kWindow + 4]); }},
      {"a byte short", [](Bytes& b) { b.pop_back(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes other = source;
    c.Alter(other);
    ASSERT_NE(other, source);
    WriteBytes(folder.Path("other.bin"), other);
    std::string said;
    EXPECT_NE(Xdelta3Decode(folder.Path("other.bin"), folder.Path("patch.xdelta"), folder.Path("out.bin"), said), 0)
        << said;
  }
}
#endif

// The patch leaves as the container is read: an entry or a window once the
// reading and the changes have passed it (the last run given may still be
// merged with the next, and a window still take changes until one lies past
// it). Nothing waits for Finish.
// A PPF's block check holds the image's bytes at 0x9320 as they were, which
// an applier compares before it patches and before it undoes: a patch that
// changes any of them goes without it (its undo would be refused), and says
// so; changes before and after them keep it. Every entry comes whole, in
// order, after the header, wherever the decision fell.
TEST(PatchWriters, APpfThatChangesTheBlockCheckGoesWithoutIt) {
  const Bytes source = Filler(0x9720 + 5000, 23);
  const std::uint64_t check = kPpfBlockCheckOffset;
  const struct {
    const char* Name;
    std::vector<std::uint64_t> At;  // a run of 4 changed bytes at each
    bool Kept;
  } cases[] = {
      {"before and after the checked bytes", {0x100, check - 4, check + kPpfBlockCheckSize, 0x9800}, true},
      {"its first byte", {0x100, check}, false},
      {"its last byte, from before it", {check + kPpfBlockCheckSize - 3}, false},
      {"in the middle, after many before", {0x10, 0x2000, 0x5000, check + 500, 0x9900}, false},
      {"none at all", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes target = source;
    for (const std::uint64_t at : c.At) {
      for (std::uint64_t i = at; i < at + 4; ++i) target[i] = static_cast<std::uint8_t>(~target[i]);
    }
    Bytes patch;
    TPpfBlockCheck block;
    std::copy_n(source.begin() + check, kPpfBlockCheckSize, block.Bytes.begin());
    auto writer = MakePpfWriter(source.size(), "d", &block, [&patch](const std::uint8_t* bytes, std::size_t count) {
      patch.insert(patch.end(), bytes, bytes + count);
    });
    writer->ChangeWhatDiffers(0, source.data(), target.data(), source.size());
    writer->Finish();
    EXPECT_EQ(block.LeftOut, !c.Kept);
    const TPpfFile file = ReadPpf(patch);
    ASSERT_TRUE(file.Fault.empty()) << file.Fault;
    EXPECT_EQ(file.BlockCheck, c.Kept);
    EXPECT_EQ(file.Entries.size(), c.At.size());
    ExpectPpfRoundTrip(patch, source, target);
  }
}

TEST(PatchWriters, ThePatchComesOutAsTheContainerIsRead) {
  constexpr std::uint64_t kSteps = 5;
  const Bytes source = Filler(kSteps * kVcdiffWindow, 15);
  const Bytes palette = Filler(512, 16);
  for (const TFormat format : {TFormat::Ppf, TFormat::Vcdiff}) {
    SCOPED_TRACE(format == TFormat::Ppf ? "PPF" : "VCDIFF");
    std::size_t written = 0;
    const TPatchSink sink = [&written](const std::uint8_t*, std::size_t count) { written += count; };
    auto writer = format == TFormat::Ppf ? MakePpfWriter(source.size(), "", nullptr, sink)
                                         : MakeVcdiffWriter(source.size(), sink);
    std::vector<std::size_t> seen;
    for (std::uint64_t step = 0; step < kSteps; ++step) {
      const std::uint64_t at = step * kVcdiffWindow;
      writer->Source(source.data() + at, kVcdiffWindow);
      writer->Change(at + 1000, source.data() + at + 1000, palette.data(), palette.size());
      seen.push_back(written);
    }
    writer->Finish();
    seen.push_back(written);
    for (std::size_t step = 2; step < seen.size(); ++step) EXPECT_LT(seen[step - 1], seen[step]) << "step " << step;
  }
}

// A piece handed over whole, as a scan hands a palette or a sector: a PPF
// entry holds changed bytes alone; VCDIFF adds a few unchanged bytes between
// two changes with them, a smaller patch that xdelta3 decodes to the same.
TEST(PatchWriters, APieceGivesWhatDiffersAsTheFormatCarriesIt) {
  const Bytes source = Filler(6000, 17);
  Bytes target = source;
  for (std::size_t at = 101; at < 165; at += 2) target[at] ^= 0x80;  // a palette's high bytes
  target[1000] ^= 0x01;                                              // one byte
  target[2000] ^= 0x01, target[2005] ^= 0x01;                        // 4 bytes apart: carried
  target[3000] ^= 0x01, target[3006] ^= 0x01;                        // 5 bytes apart: copied
  for (std::size_t at = 4000; at < 4300; ++at) target[at] ^= 0x5A;   // a run longer than an entry
  // The runs of changed bytes, seen here byte by byte.
  std::vector<std::pair<std::uint64_t, std::size_t>> runs;
  for (std::size_t at = 0; at < source.size(); ++at) {
    if (source[at] == target[at]) continue;
    if (!runs.empty() && runs.back().first + runs.back().second == at && runs.back().second < 255) {
      ++runs.back().second;
    } else {
      runs.emplace_back(at, 1);
    }
  }
  const auto make = [&](TFormat format, bool whole) {
    Bytes patch;
    const TPatchSink sink = [&patch](const std::uint8_t* bytes, std::size_t count) {
      patch.insert(patch.end(), bytes, bytes + count);
    };
    auto writer = format == TFormat::Ppf ? MakePpfWriter(source.size(), "", nullptr, sink)
                                         : MakeVcdiffWriter(source.size(), sink);
    writer->Source(source.data(), source.size());
    if (whole) {
      writer->ChangeWhatDiffers(0, source.data(), target.data(), source.size());
    } else {
      for (const auto& run : runs)
        writer->Change(run.first, source.data() + run.first, target.data() + run.first, run.second);
    }
    writer->Finish();
    return patch;
  };

  const Bytes ppf = make(TFormat::Ppf, true);
  const TPpfFile file = ReadPpf(ppf);
  ASSERT_EQ(file.Fault, "");
  std::vector<std::pair<std::uint64_t, std::size_t>> entries;
  for (const TPpfEntry& entry : file.Entries) entries.emplace_back(entry.Offset, entry.Now.size());
  EXPECT_EQ(entries, runs);
  ExpectPpfRoundTrip(ppf, source, target);

  const Bytes vcdiff = make(TFormat::Vcdiff, true);
  EXPECT_LT(vcdiff.size() + 60, make(TFormat::Vcdiff, false).size()) << "the gaps carried save a COPY each";
#ifndef _WIN32
  TempFolder folder;
  ExpectXdelta3Gives(folder, source, vcdiff, target);
#endif
}

// Pieces handed whole one after another, as a scan hands sectors: each
// byte changed wherever it lies among the bytes looked at many at a time,
// runs at the pieces' ends merged with those of the next, as many runs in a
// piece as it has: the PPF's entries are the runs of changed bytes, and it
// gives the new bytes and back the old ones.
TEST(PatchWriters, PiecesGiveEachChangedByteWhereverItLies) {
  const Bytes source = Filler(3 * 2352, 23);
  const struct {
    const char* Name;
    std::size_t Piece;  // the pieces' length
    std::vector<std::size_t> Changed;
  } cases[] = {
      {"none", 2352, {}},
      {"each byte of the first 80 in turn", 80, {}},  // filled in below
      {"the last byte of a piece and the first of the next", 2352, {2351, 2352}},
      {"a piece's every edge of 8 and 32 bytes", 2352, {7, 8, 31, 32, 33, 63, 64, 2344, 2347}},
      {"runs at the start, between, at the end", 100, {0, 1, 40, 41, 42, 70, 99, 100, 101, 199}},
      {"pieces shorter than 8 bytes", 5, {0, 4, 5, 9, 12}},
      {"every other byte of a palette", 2352,
       [] {
         std::vector<std::size_t> at;
         for (std::size_t i = 1101; i < 1133; i += 2) at.push_back(i);
         return at;
       }()},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::size_t>> changes;
    if (c.Changed.empty() && std::string(c.Name) != "none") {
      for (std::size_t at = 0; at < 80; ++at) changes.push_back({at});
    } else {
      changes.push_back(c.Changed);
    }
    for (const std::vector<std::size_t>& changed : changes) {
      SCOPED_TRACE(std::string(c.Name) + (changed.size() == 1 ? ", byte " + std::to_string(changed[0]) : ""));
      Bytes target = source;
      for (const std::size_t at : changed) target[at] ^= 0x21;
      std::vector<std::pair<std::uint64_t, std::size_t>> runs;
      for (const std::size_t at : changed) {
        if (!runs.empty() && runs.back().first + runs.back().second == at) {
          ++runs.back().second;
        } else {
          runs.emplace_back(at, 1);
        }
      }
      Bytes patch;
      const TPatchSink sink = [&patch](const std::uint8_t* bytes, std::size_t count) {
        patch.insert(patch.end(), bytes, bytes + count);
      };
      auto writer = MakePpfWriter(source.size(), "", nullptr, sink);
      for (std::size_t at = 0; at < source.size(); at += c.Piece) {
        const std::size_t count = std::min(c.Piece, source.size() - at);
        writer->ChangeWhatDiffers(at, source.data() + at, target.data() + at, count);
      }
      writer->Finish();

      const TPpfFile file = ReadPpf(patch);
      ASSERT_EQ(file.Fault, "");
      std::vector<std::pair<std::uint64_t, std::size_t>> entries;
      for (const TPpfEntry& entry : file.Entries) entries.emplace_back(entry.Offset, entry.Now.size());
      EXPECT_EQ(entries, runs);
      ExpectPpfRoundTrip(patch, source, target);
    }
  }
}

// A writer handed what no caller may hand it stops the program: never a
// patch that says something else than the change.
TEST(PatchWritersDeathTest, MisuseStopsTheProgramNotAPatch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes source = Filler(1000, 17);
  const Bytes bytes(10, 0x77);
  const struct {
    const char* Name;
    std::function<void(TPatchWriter&)> Use;
    bool OnlyWhereItReadsTheSource = false;
  } cases[] = {
      {"a change before the one before",
       [&](TPatchWriter& w) {
         w.Change(500, source.data(), bytes.data(), 10);
         w.Change(499, source.data(), bytes.data(), 10);
       }},
      {"a change past the end", [&](TPatchWriter& w) { w.Change(991, source.data(), bytes.data(), 10); }},
      {"a change far past the end", [&](TPatchWriter& w) { w.Change(~0ull - 5, source.data(), bytes.data(), 10); }},
      {"more bytes than the container holds", [&](TPatchWriter& w) { w.Source(source.data(), 1001); }},
      {"finished before the container is read through",
       [&](TPatchWriter& w) {
         w.Source(source.data(), 999);
         w.Finish();
       },
       /*onlyWhereItReadsTheSource=*/true},
  };
  for (const TFormat format : {TFormat::Ppf, TFormat::Vcdiff}) {
    for (const auto& c : cases) {
      // A PPF needs none of the container's bytes.
      if (c.OnlyWhereItReadsTheSource && format == TFormat::Ppf) continue;
      SCOPED_TRACE(std::string(format == TFormat::Ppf ? "PPF, " : "VCDIFF, ") + c.Name);
      const TPatchSink sink = [](const std::uint8_t*, std::size_t) {};
      auto writer = format == TFormat::Ppf ? MakePpfWriter(source.size(), "", nullptr, sink)
                                           : MakeVcdiffWriter(source.size(), sink);
      EXPECT_DEATH(c.Use(*writer), "broken promise");
    }
  }
}

// Random containers and random sorted runs, some touching or overlapping,
// handed over at every pace: both formats give the new bytes, and PPF's
// undo data gives back the old ones.
TEST(PatchWriters, RandomChangesRoundTrip) {
  for (unsigned variant = 0; variant < 24; ++variant) {
    std::mt19937 next(variant);
    // Most containers small; every eighth spans windows.
    const std::size_t size = variant % 8 == 7 ? kVcdiffWindow + next() % kVcdiffWindow : next() % 300000;
    const Bytes source = Filler(size, variant);
    std::vector<TChange> changes;
    const std::size_t count = size == 0 ? 0 : next() % 200;
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < count; ++i) offsets.push_back(next() % size);
    std::sort(offsets.begin(), offsets.end());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      // Runs of 1 to 600 bytes, cut at the end; some reach into the next.
      const std::size_t length = std::min<std::size_t>(1 + next() % 600, size - offsets[i]);
      changes.push_back({offsets[i], Filler(length, variant * 1000 + static_cast<unsigned>(i))});
    }
    const Bytes target = Target(source, changes);
    const TPace pace = kPaces[variant % 3];
    SCOPED_TRACE("variant " + std::to_string(variant) + ", " + std::to_string(size) + " bytes, " +
                 std::to_string(changes.size()) + " runs, " + NameOf(pace));
    ExpectPpfRoundTrip(MakePatch(TFormat::Ppf, source, changes, pace), source, target);
#ifndef _WIN32
    TempFolder folder;
    ExpectXdelta3Gives(folder, source, MakePatch(TFormat::Vcdiff, source, changes, pace), target);
#endif
  }
}

}  // namespace

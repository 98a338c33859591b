// Scan mode's patches through the command line: each container left exactly
// as it is, and a patch beside it that, applied by an implementation that is
// not ours (the test support's PPF applier, Debian's xdelta3), gives byte for
// byte what the in-place run leaves; a name that is taken is never taken
// over; a failure, an interrupt or a kill leaves no half patch and no
// temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "CliRun.h"
#include "TestSupport.h"
#include "system/Interrupt.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Names = std::vector<std::string>;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Where a patch's entries lie: each run of bytes where `after` differs from
// `before`, in order, cut into pieces of at most 255 bytes: as few entries
// as PPF allows for exactly the changed bytes.
using TSpans = std::vector<std::pair<std::uint64_t, std::size_t>>;
TSpans ChangedSpans(const Bytes& before, const Bytes& after) {
  TSpans spans;
  for (std::size_t i = 0; i < before.size();) {
    if (before[i] == after[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < before.size() && before[end] != after[end]) ++end;
    for (; i < end; i += std::min<std::size_t>(end - i, 255))
      spans.emplace_back(i, std::min<std::size_t>(end - i, 255));
  }
  return spans;
}

TSpans SpansOf(const TPpfFile& ppf) {
  TSpans spans;
  for (const TPpfEntry& entry : ppf.Entries) spans.emplace_back(entry.Offset, entry.Now.size());
  return spans;
}

void Place(Bytes& data, std::size_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

// An 8-bit image whose every palette entry the start options change.
Bytes AllChanging(Bytes image) {
  for (std::size_t entry = 0; entry < 256; ++entry) {
    image[20 + 2 * entry] = static_cast<std::uint8_t>(entry);
    image[21 + 2 * entry] = 0x04;
  }
  return image;
}

// A raw Mode 2 disc image of 24 sectors, a Form 2 sector among them, with
// four images: an 8-bit one whose palette runs across the boundary of the
// second and third sectors; in the sixth two 8-bit ones whose every entry
// changes, their high bytes at odd and at even places (the rule changes
// only high bytes, and each byte plane has ECC codes of its own: so every
// code of the sector changes); and one after the Form 2 sector. Form 1
// sectors hold 2,048 bytes of `data` each, Form 2 2,324.
constexpr std::size_t kForm2Sector = 12;
constexpr std::size_t kSectors = 24;
Bytes RawGame() {
  Bytes data = Filler(kSectors * 2324, 31);
  Place(data, 2 * 2048 - 300, MakeImage(8, 1, 8, 8, 32));  // its palette: 280 bytes in sector 1, 232 in sector 2
  Place(data, 5 * 2048 + 77, AllChanging(MakeImage(8, 1, 8, 8, 33)));
  Place(data, 5 * 2048 + 800, AllChanging(MakeImage(8, 1, 8, 8, 34)));
  Place(data, kForm2Sector * 2048 + 2324 + 500, MakeImage(4, 2, 4, 4, 35));
  std::vector<TSectorKind> kinds(kSectors, TSectorKind::Mode2Form1);
  kinds[kForm2Sector] = TSectorKind::Mode2Form2;
  return MakeRawImage(kinds, data);
}

const std::string kCue = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

// An archive of plain bytes: three images, the middle one's palette of 512
// entries rewritten only with --large-palettes.
Bytes Archive() {
  return Joined({Filler(1001, 41), MakeImage(4, 1, 4, 16, 42), Filler(300, 43), MakeImage(8, 2, 8, 8, 44),
                 Filler(50, 45), MakeImage(8, 1, 8, 8, 46), Filler(20, 47)});
}

// A 2,048-byte image: plain data.
Bytes Iso() {
  Bytes data = Filler(16 * 2048, 51);
  Place(data, 2048 * 3 + 5, MakeImage(4, 1, 4, 16, 52));
  Place(data, 2048 * 9 - 100, MakeImage(8, 1, 8, 8, 53));
  return data;
}

// A game's folder: its files, what the command line names, and the
// container that gets the patch.
struct TGame {
  const char* Name;
  std::map<std::string, Bytes> Files;
  std::string Named;
  std::string Container;
  std::vector<std::string> Options;
  bool Raw = false;
};

std::vector<TGame> Games() {
  return {
      {"a raw image through its cue sheet",
       {{"game.bin", RawGame()}, {"game.cue", Bytes(kCue.begin(), kCue.end())}},
       "game.cue",
       "game.bin",
       {},
       true},
      {"an archive of plain bytes, long palettes, opaque",
       {{"archive.dat", Archive()}},
       "archive.dat",
       "archive.dat",
       {"--no-semi-transparent", "--large-palettes"}},
      {"an .iso, black drawn", {{"game.iso", Iso()}}, "game.iso", "game.iso", {"--no-black-transparent"}},
  };
}

// A patch of many buffers' worth: an archive of images whose every entry
// changes, so that its file is written a piece at a time.
TGame LargePatch() {
  Bytes archive;
  for (unsigned i = 0; i < 60; ++i)
    archive = Joined({archive, Filler(100, 70 + i), AllChanging(MakeImage(8, 1, 8, 8, i))});
  return {"an archive with a large patch", {{"many.dat", archive}}, "many.dat", "many.dat", {}};
}

void WriteGame(const TempFolder& folder, const TGame& game) {
  for (const auto& [name, bytes] : game.Files) WriteBytes(folder.Path(name), bytes);
}

Names NamesWith(const TGame& game, std::initializer_list<std::string> more) {
  std::set<std::string> names(more);
  for (const auto& file : game.Files) names.insert(file.first);
  return Names(names.begin(), names.end());
}

std::vector<std::string> Args(const std::vector<std::string>& first, const std::vector<std::string>& options,
                              const std::string& named) {
  std::vector<std::string> args(first);
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(named);
  return args;
}

// The container as the in-place run leaves it, in a folder of its own; and
// that run's exit status.
std::pair<Bytes, int> InPlace(const TGame& game) {
  TempFolder folder;
  WriteGame(folder, game);
  const CliRun run = RunCli(Args({"--scan"}, game.Options, folder.Path(game.Named)));
  return {*ReadBytes(folder.Path(game.Container)), run.Status};
}

std::string VersionOfCli() {
  const CliRun run = RunCli({"--version"});
  return run.Out.substr(std::string("quorvel-cli ").size(), run.Out.find('\n') - std::string("quorvel-cli ").size());
}

#ifndef _WIN32
// Has xdelta3 decode the patch with the container as its source, in a folder
// of its own; what it gives.
Bytes Xdelta3Gives(const std::string& container, const std::string& patch) {
  TempFolder out;
  std::string said;
  const int status = Xdelta3Decode(container, patch, out.Path("out"), said);
  EXPECT_EQ(status, 0) << said;
  return ReadBytes(out.Path("out")).value_or(Bytes());
}
#endif

// Each format, for each kind of container: the container left as it was
// (bytes and time stamp), the patch beside it under its name, told in JSON,
// and applied by an outside implementation it gives the bytes of the
// in-place run with the same options. PPF's header holds what the format
// says, its entries exactly the changed bytes, and its undo data gives the
// container back.
TEST(CliPatch, EachFormatGivesWhatTheInPlaceRunLeaves) {
  const std::string version = VersionOfCli();
  for (const TGame& game : Games()) {
    const auto [inPlace, inPlaceStatus] = InPlace(game);
    const Bytes& before = game.Files.at(game.Container);
    ASSERT_NE(inPlace, before) << game.Name << ": the in-place run changes something";
    for (const std::string format : {"ppf", "xdelta"}) {
      SCOPED_TRACE(std::string(game.Name) + ", " + format);
      TempFolder folder;
      WriteGame(folder, game);
      const std::string container = folder.Path(game.Container);
      const auto stamp = fs::last_write_time(FsPath(container)) - std::chrono::hours(30);
      fs::last_write_time(FsPath(container), stamp);

      const CliRun run = RunCli(Args({"--scan", "--patch", format, "--json"}, game.Options, folder.Path(game.Named)));

      EXPECT_EQ(run.Status, inPlaceStatus) << run.Err;
      EXPECT_EQ(ReadBytes(container), before);
      EXPECT_EQ(fs::last_write_time(FsPath(container)), stamp);
      // A PPF is one for the disc, named after the sheet that names it; an
      // xdelta patch is of the container file's own bytes.
      const bool ppf = format == std::string("ppf");
      const std::string patchName = fs::path(ppf ? game.Named : game.Container).stem().string() + "." + format;
      EXPECT_EQ(folder.Names(), NamesWith(game, {patchName})) << "the patch and nothing else";
      const std::string patchPath = folder.Path(patchName);
      const std::optional<Bytes> patch = ReadBytes(patchPath);
      ASSERT_TRUE(patch);
      const Json told = Json::parse(Lines(run.Out).back());
      EXPECT_EQ(told["path"], ppf ? folder.Path(game.Named) : container);
      EXPECT_EQ(told["result"], "patched");
      EXPECT_FALSE(told.contains("ppf_addressing")) << "the disc's offsets are the file's here";
      EXPECT_EQ(told["patch"], patchPath);
      EXPECT_EQ(told["patch_bytes"], patch->size());

      if (ppf) {
        const TPpfFile ppfFile = ReadPpf(*patch);
        ASSERT_EQ(ppfFile.Fault, "");
        EXPECT_EQ(ppfFile.Magic, "PPF30");
        EXPECT_EQ(ppfFile.Method, 2);
        EXPECT_EQ(ppfFile.Description.size(), 50u);
        EXPECT_EQ(ppfFile.Description.rfind("Quorvel " + version, 0), 0u) << ppfFile.Description;
        EXPECT_EQ(ppfFile.ImageType, 0);
        EXPECT_EQ((*patch)[57], game.Raw ? 1 : 0) << "the block check, for raw images only";
        if (game.Raw) {
          EXPECT_TRUE(std::equal(ppfFile.Block.begin(), ppfFile.Block.end(), before.begin() + 0x9320));
        }
        EXPECT_EQ((*patch)[58], 1) << "undo data";
        EXPECT_EQ(SpansOf(ppfFile), ChangedSpans(before, inPlace));
        ExpectPpfRoundTrip(*patch, before, inPlace);
      } else {
#ifndef _WIN32
        EXPECT_TRUE(Xdelta3Gives(container, patchPath) == inPlace) << "xdelta3 gives other bytes";
        // Another image, one byte off where the patch writes nothing: refused.
        std::size_t off = before.size() / 3;
        while (before[off] != inPlace[off]) ++off;
        Bytes other = before;
        other[off] ^= 0x01;
        TempFolder elsewhere;
        WriteBytes(elsewhere.Path("other"), other);
        std::string said;
        EXPECT_NE(Xdelta3Decode(elsewhere.Path("other"), patchPath, elsewhere.Path("out"), said), 0) << said;
#endif
      }
    }
  }
}

// PPF's 50 bytes of description say the program and the options whole,
// in shorter words where the full ones do not fit.
TEST(CliPatch, ThePpfDescriptionSaysEveryOptionWhole) {
  const std::string version = VersionOfCli();
  const struct {
    std::vector<std::string> Options;
    std::string Says;
  } cases[] = {
      {{}, "semi-transparent, black cut out"},
      {{"--no-semi-transparent", "--no-black-transparent"}, "opaque, black drawn"},
      {{"--large-palettes"}, "semi, black cut out, long palettes"},
      {{"--no-semi-transparent", "--large-palettes"}, "solid, black cut out, long palettes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Says);
    TempFolder folder;
    const std::string path = folder.Path("archive.dat");
    WriteBytes(path, Archive());

    const CliRun run = RunCli(Args({"--scan", "--patch", "ppf"}, c.Options, path));

    // 1 where the long palette is refused.
    ASSERT_LE(run.Status, 1) << run.Err;
    std::string expected = "Quorvel " + version + ": " + c.Says;
    ASSERT_LE(expected.size(), 50u);
    expected.resize(50, ' ');
    EXPECT_EQ(ReadPpf(ReadBytes(folder.Path("archive.ppf")).value_or(Bytes())).Description, expected);
  }
}

// The palette across two sectors: the patch holds what the in-place run
// changes in both, the palette's bytes and each sector's EDC and ECC (P and
// Q) anew, and nothing of any sector without a palette. Two palettes of one
// sector change its codes in a run of more than 255 bytes: several entries.
TEST(CliPatch, APaletteAcrossTwoSectorsTakesBothSectorsCodes) {
  const TGame game = Games()[0];
  TempFolder folder;
  WriteGame(folder, game);
  ASSERT_EQ(RunCli({"--scan", "--patch", "ppf", folder.Path("game.cue")}).Status, 0);
  const TPpfFile ppf = ReadPpf(*ReadBytes(folder.Path("game.ppf")));
  ASSERT_EQ(ppf.Fault, "");
  EXPECT_EQ(SpansOf(ppf), ChangedSpans(game.Files.at("game.bin"), InPlace(game).first));

  // Each sector's codes from 0x818 on: EDC, ECC P, ECC Q.
  const std::pair<std::size_t, std::size_t> codes[] = {{0x818, 0x81C}, {0x81C, 0x8C8}, {0x8C8, 0x930}};
  std::map<std::uint64_t, std::set<std::size_t>> codesHeld;
  std::set<std::uint64_t> sectors;
  std::size_t longestRun = 0;
  std::size_t run = 0;
  for (std::size_t i = 0; i < ppf.Entries.size(); ++i) {
    const TPpfEntry& entry = ppf.Entries[i];
    const std::uint64_t sector = entry.Offset / 2352;
    EXPECT_EQ((entry.Offset + entry.Now.size() - 1) / 2352, sector) << "an entry within one sector";
    sectors.insert(sector);
    for (std::size_t part = 0; part < 3; ++part) {
      const std::size_t at = entry.Offset % 2352;
      if (at < codes[part].second && at + entry.Now.size() > codes[part].first) codesHeld[sector].insert(part);
    }
    const bool follows = i > 0 && ppf.Entries[i - 1].Offset + ppf.Entries[i - 1].Now.size() == entry.Offset;
    run = follows ? run + entry.Now.size() : entry.Now.size();
    longestRun = std::max(longestRun, run);
  }
  EXPECT_EQ(sectors, (std::set<std::uint64_t>{1, 2, 5, kForm2Sector + 1}));
  EXPECT_EQ(codesHeld[1], (std::set<std::size_t>{0, 1, 2}));
  EXPECT_EQ(codesHeld[2], (std::set<std::size_t>{0, 1, 2}));
  EXPECT_GT(longestRun, 255u) << "a change of more than 255 bytes, in entries that follow on one another";
}

// A container with nothing to change gets no patch: one rewritten before, one
// with no image, one whose only image cannot be rewritten; a dry run says
// the same.
TEST(CliPatch, NothingToChangeMeansNoPatch) {
  const Bytes image = MakeImage(8, 2, 8, 8, 61);  // 512 entries
  const struct {
    const char* Name;
    Bytes Container;
    int Status;
    std::string Told;
  } cases[] = {
      {"rewritten before", Joined({Filler(100, 62), RewrittenImage(MakeImage(4, 1, 4, 16, 63))}), 0,
       "unchanged (no byte differs): 1 image"},
      {"no image", Filler(5000, 64), 1, "no TIM image found"},
      {"a palette too long", Joined({Filler(100, 65), image}), 1, "unchanged (no byte differs): 1 image"},
  };
  for (const auto& c : cases) {
    for (const std::string format : {"ppf", "xdelta"}) {
      for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(std::string(c.Name) + ", " + format + (dryRun ? ", dry run" : ""));
        TempFolder folder;
        const std::string path = folder.Path("game.bin");
        WriteBytes(path, c.Container);
        std::vector<std::string> args = {"--scan", "--patch", format, "--verbose", path};
        if (dryRun) args.insert(args.begin(), "-n");

        const CliRun run = RunCli(args);

        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_EQ(Lines(run.Out).back(), path + ": " + c.Told);
        EXPECT_EQ(folder.Names(), Names{"game.bin"});
        EXPECT_EQ(ReadBytes(path), c.Container);
      }
    }
  }
}

// Whatever holds the patch's name keeps it, and the next free name is taken:
// a file of the user's, a folder, a link, an earlier patch, a file of the
// run. A dry run names the patch the real run then writes, and writes nothing.
TEST(CliPatch, ANameThatIsTakenIsNeverTakenOver) {
  const Bytes archive = Archive();
  const Bytes mine = {'m', 'i', 'n', 'e'};
  const struct {
    const char* Name;
    std::function<void(const TempFolder&)> Prepare;
    std::vector<std::string> Named;    // besides game.bin, first
    std::vector<std::string> Patches;  // for each container named, what it is written as
    int Status;
  } cases[] = {
      {"a file of the user's",
       [&](const TempFolder& f) { WriteBytes(f.Path("game.ppf"), mine); },
       {},
       {"game-2.ppf"},
       1},
      {"a folder",
       [](const TempFolder& f) { fs::create_directory(FsPath(f.Path("game.ppf"))); },
       {},
       {"game-2.ppf"},
       1},
#ifndef _WIN32
      {"a link to nowhere",
       [](const TempFolder& f) { fs::create_symlink("nowhere", FsPath(f.Path("game.ppf"))); },
       {},
       {"game-2.ppf"},
       1},
#endif
      {"an earlier patch and a file of the user's",
       [&](const TempFolder& f) {
         ASSERT_EQ(RunCli({"--scan", "--patch", "ppf", f.Path("game.bin")}).Status, 1);
         WriteBytes(f.Path("game-2.ppf"), mine);
       },
       {},
       {"game-3.ppf"},
       1},
      {"a file of the run, missing until the run comes to it",
       [](const TempFolder&) {},
       {"game.ppf"},
       {"game-2.ppf"},
       2},
      {"two containers of one name",
       [&](const TempFolder& f) { WriteBytes(f.Path("game.dat"), archive); },
       {"game.dat"},
       {"game.ppf", "game-2.ppf"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    WriteBytes(folder.Path("game.bin"), archive);
    c.Prepare(folder);
    std::map<std::string, std::optional<Bytes>> before;
    for (const std::string& name : folder.Names()) before[name] = ReadBytes(folder.Path(name));
    std::vector<std::string> named = {folder.Path("game.bin")};
    for (const std::string& name : c.Named) named.push_back(folder.Path(name));
    // The containers' lines: theirs alone end in "of them changed".
    const auto told = [](const CliRun& run) {
      Names lines;
      for (const std::string& line : Lines(run.Out)) {
        if (Has(line, "of them changed")) lines.push_back(line);
      }
      return lines;
    };
    Names expected;
    for (std::size_t i = 0; i < c.Patches.size(); ++i) {
      expected.push_back(named[i] + ": patch " + folder.Path(c.Patches[i]) + ": 3 images, 2 of them changed");
    }

    std::vector<std::string> args = {"--scan", "--patch", "ppf", "--verbose", "-n"};
    args.insert(args.end(), named.begin(), named.end());
    const CliRun dry = RunCli(args);
    EXPECT_EQ(dry.Status, c.Status) << dry.Err;
    Names wouldBe = expected;
    for (std::string& line : wouldBe) line.replace(line.find(": patch "), 8, ": would write patch ");
    EXPECT_EQ(told(dry), wouldBe);
    std::map<std::string, std::optional<Bytes>> afterDryRun;
    for (const std::string& name : folder.Names()) afterDryRun[name] = ReadBytes(folder.Path(name));
    EXPECT_EQ(afterDryRun, before) << "a dry run writes nothing";

    args.erase(std::find(args.begin(), args.end(), "-n"));
    const CliRun real = RunCli(args);
    EXPECT_EQ(real.Status, c.Status) << real.Err;
    EXPECT_EQ(told(real), expected);
    Names names;
    for (const auto& entry : before) names.push_back(entry.first);
    names.insert(names.end(), c.Patches.begin(), c.Patches.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folder.Names(), names);
    for (const auto& [name, bytes] : before) EXPECT_EQ(ReadBytes(folder.Path(name)), bytes) << name;
#ifndef _WIN32
    if (fs::is_symlink(FsPath(folder.Path("game.ppf")))) {
      EXPECT_EQ(fs::read_symlink(FsPath(folder.Path("game.ppf"))), "nowhere");
    }
#endif
    for (const std::string& patch : c.Patches) {
      Bytes image = archive;
      const TPpfFile ppf = ReadPpf(*ReadBytes(folder.Path(patch)));
      EXPECT_TRUE(ApplyPpf(ppf, image, false) && !ppf.Entries.empty()) << patch;
    }
  }
}

// Where the real run cannot write its patch, the dry run says so as well:
// a folder named NAME.TMP in the way, and (as a user who may not write
// there) a folder that cannot take a new file.
TEST(CliPatch, ADryRunMeetsWhatTheRealRunMeets) {
  const Bytes archive = Archive();
  {
    TempFolder folder;
    WriteBytes(folder.Path("game.bin"), archive);
    fs::create_directory(FsPath(folder.Path("game.TMP")));
    const CliRun dry = RunCli({"-n", "--scan", "--patch", "xdelta", folder.Path("game.bin")});
    const CliRun real = RunCli({"--scan", "--patch", "xdelta", folder.Path("game.bin")});
    EXPECT_EQ(dry.Status, 2);
    EXPECT_EQ(real.Status, 2);
    const std::string said = folder.Path("game.bin") + ": " + folder.Path("game.TMP") + ": ";
    EXPECT_EQ(dry.Err.rfind(said, 0), 0u) << dry.Err;
    EXPECT_EQ(real.Err.rfind(said, 0), 0u) << real.Err;
#ifndef _WIN32
    // Windows' real run says "File already exists" (as it does for a TIM file's).
    EXPECT_EQ(dry.Err, real.Err);
#endif
    EXPECT_EQ(folder.Names(), (Names{"game.TMP", "game.bin"}));
  }
#ifndef _WIN32
  TempFolder folder;
  const std::string locked = folder.Path("locked");
  fs::create_directory(FsPath(locked));
  WriteBytes(locked + "/game.bin", archive);
  const uid_t nobody = 65534;
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(locked.c_str(), nobody, nobody), 0);
  }
  fs::permissions(FsPath(locked), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const auto compare = [&] {
    const CliRun dry = RunCli({"-n", "--scan", "--patch", "ppf", locked + "/game.bin"});
    const CliRun real = RunCli({"--scan", "--patch", "ppf", locked + "/game.bin"});
    return dry.Status == 2 && real.Status == 2 && dry.Err == real.Err ? 0 : 1;
  };
  if (root) {
    const pid_t child = fork();
    if (child == 0) _exit(setgid(nobody) == 0 && setuid(nobody) == 0 ? compare() : 3);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dry and real runs differ, or failed to run";
  } else {
    EXPECT_EQ(compare(), 0);
  }
  EXPECT_EQ(ReadBytes(locked + "/game.bin"), archive);
  EXPECT_FALSE(Exists(locked + "/game.ppf"));
#endif
}

// The container is only read: a read-only one (which the in-place run may not
// replace) gets its patch all the same, and the patch is a new file of the
// user's, made as new files are (not read-only for the container's sake).
TEST(CliPatch, AReadOnlyContainerGetsItsPatch) {
  TempFolder folder;
  const std::string path = folder.Path("game.bin");
  WriteBytes(path, Archive());
  fs::permissions(FsPath(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(RunCli({"--scan", path}).Status, 2) << "the in-place run is refused";
  const CliRun run = RunCli({"--scan", "--patch", "ppf", path});
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_EQ(ReadBytes(path), Archive());
  ASSERT_TRUE(Exists(folder.Path("game.ppf")));
#ifndef _WIN32
  const mode_t umask = ::umask(0);
  ::umask(umask);
  struct stat patch {};
  ASSERT_EQ(stat(folder.Path("game.ppf").c_str(), &patch), 0);
  EXPECT_EQ(patch.st_mode & 0777, 0666 & ~umask) << std::oct << (patch.st_mode & 0777);
#endif
}

// The options that cannot go with --patch are a usage error, and nothing is
// written; --preview goes with it.
TEST(CliPatch, OptionsThatDoNotGoWithAPatchAreAUsageError) {
  TempFolder folder;
  const std::string path = folder.Path("game.bin");
  WriteBytes(path, Archive());
  const struct {
    std::vector<std::string> Args;
    std::string Said;
  } cases[] = {
      {{"--patch", "ppf", path}, "option '--patch' goes with '--scan'"},
      {{"--scan", "--patch", "ppf", "--backup", path}, "options '--patch' and '--backup' cannot go together"},
      {{"--scan", "--patch=xdelta", "--restore", path}, "options '--patch' and '--restore' cannot go together"},
      {{"--scan", "--patch", "bps", path}, "option '--patch' takes 'ppf' or 'xdelta'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Said);
    const CliRun run = RunCli(c.Args);
    EXPECT_EQ(run.Status, 64);
    EXPECT_TRUE(Has(run.Err, "quorvel-cli: " + c.Said)) << run.Err;
    EXPECT_EQ(folder.Names(), Names{"game.bin"});
  }
  const CliRun previews = RunCli({"--scan", "--patch", "ppf", "--preview", folder.Path("pictures"), path});
  EXPECT_EQ(previews.Status, 1) << previews.Err;
  EXPECT_EQ(folder.Names(), (Names{"game.bin", "game.ppf", "pictures"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(FsPath(folder.Path("pictures"))), fs::directory_iterator()), 3)
      << "a picture of each image";
  EXPECT_EQ(ReadBytes(path), Archive());
}

// A PPF entry is a dozen bytes: the patch goes to its file a buffer at a
// time, not in a write for each entry.
TEST(CliPatch, APatchIsWrittenInLargePieces) {
  const TGame game = LargePatch();
  TempFolder folder;
  WriteGame(folder, game);
  FaultyFileOps counting;
  std::ostringstream out, err;
  ASSERT_EQ(RunCommandLine({"--scan", "--patch", "ppf", folder.Path("many.dat")}, out, err, {}, counting), 0);
  const Bytes patch = *ReadBytes(folder.Path("many.ppf"));
  ASSERT_GT(ReadPpf(patch).Entries.size(), 15000u);
  const auto writes = std::count(counting.Calls.begin(), counting.Calls.end(), Op::Write);
  EXPECT_LE(writes, static_cast<std::ptrdiff_t>(patch.size() / 65536 + 2));
  EXPECT_GT(writes, static_cast<std::ptrdiff_t>(patch.size() / 65536)) << "streamed, not held whole";
}

// A patch run in a folder of its own, through a seam that counts its calls:
// the patch it wrote, and those calls.
std::pair<Bytes, std::vector<Op>> CountedRun(const TGame& game, const std::vector<std::string>& args,
                                             const std::string& patchName) {
  TempFolder folder;
  WriteGame(folder, game);
  FaultyFileOps counting;
  std::ostringstream out, err;
  EXPECT_LT(RunCommandLine(Args(args, game.Options, folder.Path(game.Named)), out, err, {}, counting), 2) << err.str();
  return {ReadBytes(folder.Path(patchName)).value_or(Bytes()), counting.Calls};
}

// The faults each call of a patch run can meet.
std::vector<Fault> FaultsOf(Op op) {
  switch (op) {
    case Op::CommitNew:
      return {Fault::NameTaken, Fault::AccessDenied, Fault::DiskFull};
    case Op::CreateTemp:
    case Op::Write:
    case Op::Flush:
    case Op::FlushFileSystem:
    case Op::Close:
      return {Fault::DiskFull, Fault::IoError};
    case Op::Read:
    case Op::ReadAt:
    case Op::Seek:
    case Op::StartFlush:
      return {Fault::IoError};
    default:
      return {Fault::AccessDenied, Fault::IoError};
  }
}

// Every single call of a patch run made to fail in each way it can: the
// container stays as it was, no NAME.TMP is left, and the one patch there
// is, if any, is whole and said; a run that ends in an error has written
// its patch only where the failure came after it took its name.
TEST(CliPatch, EverySingleFailureLeavesAWholePatchOrNone) {
  std::size_t runs = 0;
  for (const TGame& game : {Games()[0], Games()[1], LargePatch()}) {
    for (const std::string format : {"ppf", "xdelta"}) {
      // A PPF is one for the disc, named after the sheet that names it; an
      // xdelta patch is of the container file's own bytes.
      const bool ppf = format == std::string("ppf");
      const std::string patchName = fs::path(ppf ? game.Named : game.Container).stem().string() + "." + format;
      const auto counted = CountedRun(game, {"--scan", "--patch", format, "--verbose"}, patchName);
      const Bytes& clean = counted.first;
      const std::vector<Op>& calls = counted.second;
      const std::size_t named =
          static_cast<std::size_t>(std::find(calls.begin(), calls.end(), Op::CommitNew) - calls.begin());
      ASSERT_LT(named, calls.size());
      for (std::size_t k = 0; k < calls.size(); ++k) {
        for (const Fault fault : FaultsOf(calls[k])) {
          std::ostringstream where;
          where << game.Name << ", " << format << ": call " << k << " (" << NameOf(calls[k]) << ") fails with "
                << NameOf(fault);
          SCOPED_TRACE(where.str());
          ++runs;
          TempFolder folder;
          WriteGame(folder, game);
          FaultyFileOps failing;
          failing.FailAt = k;
          failing.Error = ErrorOf(fault);
          std::ostringstream out, err;
          const int status =
              RunCommandLine(Args({"--scan", "--patch", format, "--verbose"}, game.Options, folder.Path(game.Named)),
                             out, err, {}, failing);

          EXPECT_EQ(ReadBytes(folder.Path(game.Container)), game.Files.at(game.Container));
          Names patches;
          for (const std::string& name : folder.Names()) {
            if (!game.Files.count(name)) patches.push_back(name);
          }
          ASSERT_LE(patches.size(), 1u) << "litter: " << patches[0] << ", " << patches[1];
          if (!patches.empty()) {
            EXPECT_EQ(fs::path(patches[0]).extension().string(), "." + format) << "litter: " << patches[0];
            EXPECT_TRUE(ReadBytes(folder.Path(patches[0])) == clean) << "a half patch";
          }
          // What the container's line says was written, if anything.
          std::string told;
          for (const std::string& line : Lines(out.str())) {
            const std::size_t patch = line.find(": patch ");
            if (patch != std::string::npos && !Has(line, " @ "))
              told = line.substr(patch + 8, line.rfind(": ") - patch - 8);
          }
          if (!told.empty()) {
            ASSERT_EQ(patches.size(), 1u) << "told of " << told;
            EXPECT_EQ(told, folder.Path(patches[0]));
          } else if (!patches.empty()) {
            EXPECT_EQ(status, 2) << "a patch written and not told";
            EXPECT_GT(k, named) << "an error after a patch written before it";
          }
          if (status == 0) {
            EXPECT_FALSE(told.empty()) << "reported done, with no patch";
          } else {
            EXPECT_FALSE(err.str().empty()) << "a notice or an error, said";
          }
        }
      }
    }
  }
  std::printf("patch fault sweep: %zu failing runs\n", runs);
  EXPECT_GT(runs, 100u);
}

#ifndef _WIN32
// The run ends just before call `k`: killed, or with `interrupt` a SIGINT,
// ending the process as the program's own would.
int RunPatchEndedAt(std::size_t k, const std::vector<std::string>& args, bool interrupt) {
  return RunEndedAt(k, interrupt, [&args](FileOps& ops) {
    std::ostringstream out, err;
    return RunCommandLine(args, out, err, {}, ops);
  });
}

// An interrupt while the patch is written removes it; one once it is
// written (in the container's turn) lets it take its name first. A kill at
// any call leaves the patch's name with the whole patch or nothing, and the
// same command again finishes without litter. A raw image through its cue
// sheet, and a patch written in many pieces.
TEST(CliPatch, AnInterruptOrAKillLeavesNoHalfPatch) {
  for (const TGame& game : {Games()[0], LargePatch()}) {
    const std::string stem = fs::path(game.Container).stem().string();
    const std::string patchName = stem + ".ppf";
    const std::vector<std::string> args = {"--scan", "--patch", "ppf"};
    const auto counted = CountedRun(game, args, patchName);
    const Bytes& clean = counted.first;
    const std::vector<Op>& calls = counted.second;
    const auto at = [&](Op op) {
      return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), op) - calls.begin());
    };
    const std::size_t created = at(Op::CreateTemp);
    const std::size_t flushed = at(Op::Flush);
    ASSERT_LT(created, flushed);
    ASSERT_LT(flushed, at(Op::CommitNew));
    const auto patchesOf = [&](const TempFolder& folder) {
      Names patches;
      for (const std::string& name : folder.Names()) {
        if (!game.Files.count(name)) patches.push_back(name);
      }
      return patches;
    };
    for (std::size_t k = created + 1; k <= at(Op::CommitNew); ++k) {
      SCOPED_TRACE(std::string(game.Name) + ": SIGINT before call " + std::to_string(k) + " (" + NameOf(calls[k]) +
                   ")");
      TempFolder folder;
      WriteGame(folder, game);
      const int status = RunPatchEndedAt(k, Args({"--scan", "--patch", "ppf"}, {}, folder.Path(game.Named)), true);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "ended by the signal, status " << status;
      EXPECT_EQ(ReadBytes(folder.Path(game.Container)), game.Files.at(game.Container));
      const Names patches = patchesOf(folder);
      if (k <= flushed) {
        EXPECT_EQ(patches, Names{}) << "the patch under way removed";
      } else if (!patches.empty()) {
        EXPECT_EQ(patches, Names{patchName});
        EXPECT_TRUE(ReadBytes(folder.Path(patchName)) == clean);
      }
    }
    for (std::size_t k = 0; k <= calls.size(); ++k) {
      SCOPED_TRACE(std::string(game.Name) + ": killed before call " + std::to_string(k));
      TempFolder folder;
      WriteGame(folder, game);
      RunPatchEndedAt(k, Args({"--scan", "--patch", "ppf"}, {}, folder.Path(game.Named)), false);
      EXPECT_EQ(ReadBytes(folder.Path(game.Container)), game.Files.at(game.Container));
      if (Exists(folder.Path(patchName))) {
        EXPECT_TRUE(ReadBytes(folder.Path(patchName)) == clean) << "a half patch";
      }

      std::ostringstream out, err;
      EXPECT_LT(RunCommandLine(Args({"--scan", "--patch", "ppf"}, {}, folder.Path(game.Named)), out, err), 2)
          << err.str();
      const Names patches = patchesOf(folder);
      EXPECT_TRUE(patches == Names{patchName} || patches == (Names{stem + "-2.ppf", patchName})) << "litter";
      for (const std::string& patch : patches) EXPECT_TRUE(ReadBytes(folder.Path(patch)) == clean) << patch;
    }
  }
}
#endif

}  // namespace

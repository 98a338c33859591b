// quorvel-cli over whole folders: the report (--verbose, --json), dry runs,
// folder walks, long palettes, restoring backups and the progress line.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliRun.h"
#include "TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// Every name under `root` with what it holds: the bytes of a file, the
// target of a link, or nothing for a folder.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(FsPath(root)); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), FsPath(root)).u8string();
    if (it->is_symlink()) {
      seen[name] = "link to " + fs::read_symlink(it->path()).u8string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      const Bytes bytes = *ReadBytes(it->path().u8string());
      seen[name] = std::string(bytes.begin(), bytes.end());
    } else {
      seen[name] = "folder";
    }
  }
  return seen;
}

// Black, drawn black, a dark red, white with bit 15, magenta, green with bit
// 15, and a grey with bit 15.
const std::vector<std::uint16_t> kSevenEntries = {0x0000, 0x8000, 0x0001, 0xFFFF, 0x7C1F, 0x83E0, 0x8421};

TEST(CliReport, CountsWhatTheRuleMakesOfEachEntry) {
  // The counts worked out by hand from kSevenEntries under each rule.
  const struct {
    std::vector<std::string> Options;
    int Changed, CutOut, DrawnBlack, SemiTransparent, Opaque;
  } cases[] = {
      {{}, 3, 2, 0, 5, 0},                                                   // 8000->0000, 0001->8001, 7C1F->FC1F
      {{"--no-semi-transparent"}, 4, 2, 0, 0, 5},                            // 8000, FFFF, 83E0, 8421 change
      {{"--no-black-transparent"}, 3, 0, 2, 5, 0},                           // 0000->8000, 0001, 7C1F
      {{"--no-semi-transparent", "--no-black-transparent"}, 4, 0, 2, 0, 5},  // 0000, FFFF, 83E0, 8421
  };
  for (const auto& c : cases) {
    for (const bool dryRun : {true, false}) {
      TempFolder folder;
      const std::string path = folder.Path("FACE.TIM");
      const Bytes before = MakeTim(Words(kSevenEntries), 32);
      WriteBytes(path, before);
      std::vector<std::string> args = c.Options;
      if (dryRun) args.push_back("-n");
      SCOPED_TRACE((args.empty() ? "start options" : args.front()) + (dryRun ? " dry" : " real"));
      // The same run told each way; the first really rewrites the file.
      std::vector<std::string> asJson = args;
      asJson.insert(asJson.end(), {"--json", path});
      const CliRun run = RunCli(asJson);
      WriteBytes(path, before);
      args.insert(args.end(), {"--verbose", path});
      const CliRun told = RunCli(args);

      EXPECT_EQ(run.Status, kExitAllRewritten) << run.Err;
      EXPECT_EQ(told.Status, kExitAllRewritten) << told.Err;
      std::string verbose = told.Out.substr(0, told.Out.find('\n'));
      const Json report = Json::parse(run.Out);
      EXPECT_EQ(report["path"], path);
      EXPECT_EQ(report["result"], "rewritten");
      EXPECT_EQ(report["dry_run"], dryRun);
      EXPECT_EQ(report["entries"], 7);
      EXPECT_EQ(report["changed"], c.Changed);
      EXPECT_EQ(report["cut_out"], c.CutOut);
      EXPECT_EQ(report["drawn_black"], c.DrawnBlack);
      EXPECT_EQ(report["semi_transparent"], c.SemiTransparent);
      EXPECT_EQ(report["opaque"], c.Opaque);
      EXPECT_FALSE(report.contains("error"));
      const std::string cutOut = std::to_string(c.CutOut) + " cut out (0x0000: see-through holes)";
      EXPECT_NE(verbose.find(cutOut), std::string::npos) << verbose;
      EXPECT_EQ(verbose.rfind(path + (dryRun ? ": would be rewritten: 7 entries, " : ": rewritten: 7 entries, "), 0),
                0u)
          << verbose;
      EXPECT_EQ(*ReadBytes(path) == before, dryRun);
    }
  }
}

TEST(CliReport, ARewrittenFileIsReportedUnchangedAndNoticesAndErrorsHaveTheirResult) {
  TempFolder folder;
  WriteBytes(folder.Path("A.TIM"), MakeTim(Words(kSevenEntries), 8));
  ASSERT_EQ(RunCli({folder.Path("A.TIM")}).Status, kExitAllRewritten);
  WriteBytes(folder.Path("B.TIM"), MakeTim({}, 8, 0x2));  // no palette
  WriteBytes(folder.Path("D.TIM"), MakeTim(Words(kSevenEntries), 8));

  const CliRun run =
      RunCli({"--json", folder.Path("A.TIM"), folder.Path("B.TIM"), folder.Path("C.TIM"), folder.Path("D.TIM")});

  EXPECT_EQ(run.Status, kExitIoError);
  const std::vector<Json> reports = JsonLines(run.Out);
  ASSERT_EQ(reports.size(), 3u) << run.Out;
  EXPECT_EQ(reports[0]["result"], "unchanged");
  EXPECT_EQ(reports[0]["changed"], 0);
  EXPECT_EQ(reports[1]["result"], "NO CLUT!");
  EXPECT_FALSE(reports[1].contains("entries")) << "no palette was judged";
  EXPECT_EQ(reports[2]["path"], folder.Path("C.TIM"));
  EXPECT_EQ(reports[2]["result"], "error");
  EXPECT_FALSE(reports[2]["error"].get<std::string>().empty());
}

#ifndef _WIN32
// Windows names are UTF-16 and always come out as UTF-8; elsewhere a name is
// any bytes.
TEST(CliReport, ANameThatIsNotUtf8StillMakesValidJson) {
  TempFolder folder;
  const std::string path = folder.Path("bad\xFF\xFEname.tim");
  WriteBytes(path, MakeTim(Words(kSevenEntries), 8));

  const CliRun run = RunCli({"--json", "-n", path});

  ASSERT_EQ(run.Status, kExitAllRewritten) << run.Err;
  const std::vector<Json> reports = JsonLines(run.Out);  // throws on invalid UTF-8
  ASSERT_EQ(reports.size(), 1u);
  const std::string shown = reports[0]["path"];
  EXPECT_NE(shown.find("bad\xEF\xBF\xBD\xEF\xBF\xBDname.tim"), std::string::npos) << "each bad byte as U+FFFD";
  std::string hex;
  for (const char c : path) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  EXPECT_EQ(reports[0]["path_hex"], hex);
}
#endif

// A folder of files that meet every branch of the judgement, as a dry run
// and a real run see them.
struct MixedFolder {
  TempFolder Folder;
  std::string Root = Folder.Path("game");
  MixedFolder() {
    fs::create_directories(FsPath(Root + "/sub"));
    fs::create_directories(FsPath(Root + "/sub/HOLE.BAK"));  // a folder where a backup would go
    WriteBytes(Root + "/a.tim", MakeTim(SamplePalette(16), 40));
    WriteBytes(Root + "/b.TIM", MakeTim({}, 40, 0x2));             // no palette
    WriteBytes(Root + "/c.tim", MakeTim(SamplePalette(300), 40));  // too long
    WriteBytes(Root + "/d.tim", Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'm'});
    WriteBytes(Root + "/face.tim", MakeTim(SamplePalette(16), 40));
    WriteBytes(Root + "/face.Tim", MakeTim(SamplePalette(16), 40));  // the same backup name
    WriteBytes(Root + "/old.tim.bak", MakeTim(SamplePalette(16), 40));
    WriteBytes(Root + "/sub/HOLE.tim", MakeTim(SamplePalette(16), 40));
    WriteBytes(Root + "/sub/e.tim", MakeTim(SamplePalette(256), 40));
    WriteBytes(Root + "/sub/old.tim", MakeTim(SamplePalette(16), 40));
    WriteBytes(Root + "/sub/old.TMP", Bytes{'l', 'e', 'f', 't'});  // a leftover
    WriteBytes(Root + "/readme.txt", Bytes{'h', 'i'});
  }
};

TEST(CliDryRun, WritesNothingAndReportsWhatARealRunDoes) {
  const std::vector<std::vector<std::string>> optionSets = {
      {"-r"},
      {"-r", "--backup"},
      {"-r", "--backup", "--large-palettes", "--no-black-transparent"},
  };
  for (const auto& options : optionSets) {
    SCOPED_TRACE(options.back());
    MixedFolder mixed;
    const auto before = Snapshot(mixed.Folder.Path(""));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--json", mixed.Root});

    std::vector<std::string> dryArgs = args;
    dryArgs.insert(dryArgs.begin(), "--dry-run");
    const CliRun dry = RunCli(dryArgs);
    EXPECT_EQ(Snapshot(mixed.Folder.Path("")), before) << "every name and every byte as it was";

    const CliRun real = RunCli(args);
    EXPECT_EQ(dry.Status, real.Status);
    EXPECT_EQ(dry.Err, real.Err) << "the same notices";
    std::vector<Json> dryReports = JsonLines(dry.Out);
    std::vector<Json> realReports = JsonLines(real.Out);
    for (Json& report : dryReports) {
      EXPECT_EQ(report["dry_run"], true);
      report.erase("dry_run");
    }
    for (Json& report : realReports) report.erase("dry_run");
    EXPECT_EQ(dryReports, realReports);
    EXPECT_NE(Snapshot(mixed.Folder.Path("")), before) << "the real run did write";
  }
}

TEST(CliRecursive, WalksFoldersInNameOrderTakingTimFilesOnly) {
  TempFolder folder;
  const std::string root = folder.Path("tree");
  const std::string direct = folder.Path("named.dat");
  fs::create_directories(FsPath(root + "/B/deep"));
  fs::create_directories(FsPath(root + "/a"));
  const Bytes tim = MakeTim(SamplePalette(16), 8);
  for (const char* name : {"/Z.TIM", "/b.tim", "/B/deep/x.Tim", "/B/y.tim", "/a/q.tIm", "/a/skip.tim.bak",
                           "/a/notes.txt", "/tim", "/.tim"}) {
    WriteBytes(root + name, tim);
  }
  WriteBytes(direct, tim);
  fs::create_directories(FsPath(root + "/c.tim"));  // a folder, whatever its name, is walked
  WriteBytes(root + "/c.tim/inner.TIM", tim);
#ifndef _WIN32
  fs::create_directory_symlink("..", FsPath(root + "/B/loop"));       // a folder link: not followed
  fs::create_symlink(root + "/b.tim", FsPath(root + "/a/link.tim"));  // a file link: not taken
#endif
  const auto sep = [](std::string path) {
    for (char& c : path) c = c == '/' ? kSeparator : c;
    return path;
  };

  const CliRun run = RunCli({"-nr", "--json", root, direct});

  EXPECT_EQ(run.Status, kExitAllRewritten) << run.Err;
  std::vector<std::string> paths;
  for (const Json& report : JsonLines(run.Out)) paths.push_back(report["path"]);
  // Byte order: ".tim" < "B" < "Z.TIM" < "a" < "b.tim" < "c.tim".
  const std::vector<std::string> expected = {
      root + sep("/.tim"),    root + sep("/B/deep/x.Tim"), root + sep("/B/y.tim"),         root + sep("/Z.TIM"),
      root + sep("/a/q.tIm"), root + sep("/b.tim"),        root + sep("/c.tim/inner.TIM"), direct,
  };
  EXPECT_EQ(paths, expected);

  const CliRun flat = RunCli({"-n", root});
  EXPECT_EQ(flat.Status, kExitIoError) << "without -r a folder is refused as a file";
}

#ifdef _WIN32
// A name Windows keeps for a device, met on a walk, gets its notice in its
// place and the walk goes on; named directly, it stays an error.
TEST(CliRecursive, AWalkPassesNamesKeptForDevicesWithANotice) {
  TempFolder folder;
  const std::string root = folder.Path("game");
  fs::create_directories(FsPath(root));
  WriteBytes(root + "\\a.tim", MakeTim(SamplePalette(16), 40));
  WriteBytes(root + "\\z.tim", MakeTim(SamplePalette(16), 40));
  // Only the long form of a path reaches such a name as a file.
  const std::wstring device = L"\\\\?\\" + FsPath(root).wstring() + L"\\CON.tim";
  const HANDLE made =
      CreateFileW(device.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(made);

  const CliRun walked = RunCli({"-r", "-v", root});
  const CliRun named = RunCli({root + "\\CON.tim"});

  EXPECT_EQ(walked.Status, kExitNotices) << walked.Err;
  EXPECT_EQ(walked.Err, root + "\\CON.tim: Name of a device!\n");
  // Like every notice, it has its line in its place.
  const std::vector<std::string> lines = Lines(walked.Out);
  ASSERT_EQ(lines.size(), 3u) << walked.Out;
  EXPECT_EQ(lines[0], root + "\\CON.tim: Name of a device!") << "names in byte order: C before a";
  EXPECT_EQ(ReadBytes(root + "\\z.tim"), Rewritten(MakeTim(SamplePalette(16), 40), 32, TRewriteOptions()));
  EXPECT_EQ(named.Status, kExitIoError) << named.Err;
  DeleteFileW(device.c_str());
}
#endif

TEST(CliRecursive, WalksFoldersPastTheOldPathLimitWithJapaneseNames) {
  TempFolder folder;
  std::string deep = folder.Path("deep");
  fs::create_directory(FsPath(deep));
  for (int i = 0; i < 6; ++i) {
    deep += kSeparator + std::string(50, static_cast<char>('a' + i));
    fs::create_directory(FsPath(deep));
  }
  const std::string file = deep + kSeparator + "\xE9\xA1\x94\xE3\x81\xAE\xE7\xB5\xB5.TIM";  // 顔の絵
  const Bytes before = MakeTim(SamplePalette(16), 8);
  WriteBytes(file, before);

  const CliRun run = RunCli({"-r", "--json", folder.Path("deep")});

  EXPECT_EQ(run.Status, kExitAllRewritten) << run.Err;
  const std::vector<Json> reports = JsonLines(run.Out);
  ASSERT_EQ(reports.size(), 1u) << run.Out;
  EXPECT_EQ(reports[0]["path"], file);
  EXPECT_EQ(*ReadBytes(file), Rewritten(before, 32, TRewriteOptions{}));
  EXPECT_GT(file.size(), 300u);
}

TEST(CliLargePalettes, RewritesEveryEntryOfALongPaletteOrRefusesACutOne) {
  const struct {
    const char* Name;
    std::size_t Entries;
    std::size_t Bytes;  // palette data the header claims
    std::size_t Cut;    // bytes of it the file holds
    bool Large;
    bool Rewritten;
  } cases[] = {
      {"64 rows of 16", 1024, 2048, 2048, true, true}, {"64 rows of 16, plain", 1024, 2048, 2048, false, false},
      {"cut inside", 1024, 2048, 1001, true, false},   {"over one piece, odd", 20001, 40001, 40001, true, true},
      {"usual", 256, 512, 512, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path("MULTI.TIM");
    Bytes palette = SamplePalette(c.Entries);
    palette.resize(c.Bytes, 0x00);
    Bytes before = MakeTim(palette, 64, 0x8, static_cast<std::uint32_t>(12 + c.Bytes));
    if (c.Cut < c.Bytes) before.resize(kTimHeaderSize + c.Cut);
    WriteBytes(path, before);
    std::vector<std::string> args = {"--json", path};
    if (c.Large) args.insert(args.begin(), "--large-palettes");

    const CliRun run = RunCli(args);

    if (c.Rewritten) {
      EXPECT_EQ(run.Status, kExitAllRewritten) << run.Err;
      EXPECT_EQ(*ReadBytes(path), Rewritten(before, c.Bytes, TRewriteOptions{}));
      EXPECT_EQ(JsonLines(run.Out).at(0)["entries"], c.Bytes / 2);
    } else {
      EXPECT_EQ(run.Status, kExitNotices);
      EXPECT_EQ(run.Err, path + ": CLUT is too long!\n");
      EXPECT_EQ(*ReadBytes(path), before);
      EXPECT_EQ(folder.Names(), std::vector<std::string>{"MULTI.TIM"}) << "no temporary file left";
    }
  }
}

TEST(CliRestore, PutsTheBackupBackAndLeavesFilesWithoutOne) {
  TempFolder folder;
  const Bytes a = MakeTim(SamplePalette(16), 40);
  const Bytes b = MakeTim(SamplePalette(6), 12);
  WriteBytes(folder.Path("A.TIM"), a);
  WriteBytes(folder.Path("B.TIM"), b);
  ASSERT_EQ(RunCli({"--backup", folder.Path("A.TIM")}).Status, kExitAllRewritten);
  ASSERT_NE(*ReadBytes(folder.Path("A.TIM")), a);
  const auto afterBackup = Snapshot(folder.Path(""));

  const CliRun dry = RunCli({"-n", "--restore", "--json", folder.Path("A.TIM"), folder.Path("B.TIM")});
  EXPECT_EQ(Snapshot(folder.Path("")), afterBackup) << "a dry run restores nothing";
  const CliRun run = RunCli({"--restore", "--json", folder.Path("A.TIM"), folder.Path("B.TIM")});

  EXPECT_EQ(run.Status, kExitNotices);
  EXPECT_EQ(run.Err, folder.Path("B.TIM") + ": No bak file!\n");
  EXPECT_EQ(dry.Err, run.Err);
  const std::vector<Json> reports = JsonLines(run.Out);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["result"], "restored");
  EXPECT_EQ(reports[1]["result"], "No bak file!");
  EXPECT_EQ(*ReadBytes(folder.Path("A.TIM")), a);
  EXPECT_EQ(*ReadBytes(folder.Path("B.TIM")), b);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"A.TIM", "B.TIM"})) << "the backup is gone";
}

TEST(CliRestore, BringsBackAFileThatIsGone) {
  TempFolder folder;
  const Bytes a = MakeTim(SamplePalette(16), 40);
  WriteBytes(folder.Path("A.BAK"), a);

  const CliRun run = RunCli({"--restore", folder.Path("A.TIM")});

  EXPECT_EQ(run.Status, kExitAllRewritten) << run.Err;
  EXPECT_EQ(*ReadBytes(folder.Path("A.TIM")), a);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"A.TIM"});
}

TEST(CliRestore, ABackupThatIsASecondNameOfTheFileIsOnlyRemoved) {
  // What a run leaves when it ends between its backup link and its rename.
  TempFolder folder;
  const Bytes a = MakeTim(SamplePalette(16), 40);
  WriteBytes(folder.Path("A.TIM"), a);
  std::error_code error;
  fs::create_hard_link(FsPath(folder.Path("A.TIM")), FsPath(folder.Path("A.BAK")), error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();

  const CliRun run = RunCli({"--restore", folder.Path("A.TIM")});

  EXPECT_EQ(run.Status, kExitAllRewritten) << run.Err;
  EXPECT_EQ(*ReadBytes(folder.Path("A.TIM")), a);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"A.TIM"});
}

TEST(CliProgress, ShowsOnATerminalOnlyAndKeepsNoticesOnLinesOfTheirOwn) {
  TempFolder folder;
  WriteBytes(folder.Path("A.TIM"), MakeTim(SamplePalette(16), 8));
  WriteBytes(folder.Path("B.TXT"), Bytes{'x'});
  WriteBytes(folder.Path("C.TIM"), MakeTim(SamplePalette(16), 8));
  const std::vector<std::string> args = {folder.Path("A.TIM"), folder.Path("B.TXT"), folder.Path("C.TIM")};
  TConsole terminal;
  terminal.ErrIsTerminal = true;
  terminal.ProgressDelay = std::chrono::milliseconds(0);
  terminal.Width = 200;

  const CliRun shown = RunCli(args, terminal);
  TConsole notTerminal = terminal;
  notTerminal.ErrIsTerminal = false;
  const CliRun plain = RunCli(args, notTerminal);

  EXPECT_EQ(plain.Err, folder.Path("B.TXT") + ": NOT TIM FILE!\n");
  const std::string first = "\r0/3  " + folder.Path("A.TIM");
  ASSERT_EQ(shown.Err.rfind(first, 0), 0u) << shown.Err;
  // Erased (blanks over it, back to the start) before the notice's line.
  const std::size_t notice = shown.Err.find(plain.Err);
  ASSERT_NE(notice, std::string::npos) << shown.Err;
  const std::string beforeNotice = shown.Err.substr(0, notice);
  const std::size_t blanksFrom = beforeNotice.find_last_not_of(' ', notice - 2);
  EXPECT_EQ(beforeNotice.back(), '\r');
  EXPECT_EQ(beforeNotice[blanksFrom], '\r');
  EXPECT_GT(notice - 1 - blanksFrom, first.size() - 2) << "as wide as the line";
  // Nothing of it is left at the end.
  EXPECT_EQ(shown.Err.back(), '\r');
  EXPECT_EQ(shown.Status, plain.Status);
}

// A 4 x 1 image, 4-bit, through kSevenEntries: black, drawn black, a dark
// red and white.
Bytes FourPixels() {
  Bytes palette = Words(kSevenEntries);
  palette.resize(32, 0x00);
  Bytes tim = MakeTim(palette, 0);
  const Bytes pixelBlock = {14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0x10, 0x32};
  tim.insert(tim.end(), pixelBlock.begin(), pixelBlock.end());
  return tim;
}

// The picture's RGBA bytes, when it is the 4 x 1 image.
Bytes FourPixelPicture(const std::string& path) {
  const TDecodedPng decoded = DecodePng(*ReadBytes(path));
  return decoded.Width == 4 && decoded.Height == 1 ? decoded.Rgba : Bytes{};
}

TEST(CliPreview, DrawsThePaletteTheRunLeaves) {
  TempFolder folder;
  fs::create_directories(FsPath(folder.Path("one")));
  fs::create_directories(FsPath(folder.Path("two")));
  fs::create_directories(FsPath(folder.Path("pictures")));
  WriteBytes(folder.Path("one/FACE.TIM"), FourPixels());
  WriteBytes(folder.Path("two/FACE.TIM"), FourPixels());
  Bytes cut = FourPixels();
  cut.pop_back();  // the pixel block ends short
  WriteBytes(folder.Path("CUT.TIM"), cut);
  const std::string pictures = folder.Path("pictures");

  const CliRun dry = RunCli({"-n", "--preview", pictures, folder.Path("one/FACE.TIM"), folder.Path("CUT.TIM"),
                             "--no-black-transparent", folder.Path("two/FACE.TIM")});

  EXPECT_EQ(dry.Status, kExitNotices) << "a picture asked for and not made is a notice";
  EXPECT_EQ(dry.Err, folder.Path("CUT.TIM") + ": no preview: pixel block is short\n");
  // Black drawn (opaque black) twice, the dark red and white half seen.
  const std::vector<std::uint8_t> drawnBlack = {0, 0, 0, 255, 0, 0, 0, 255, 8, 0, 0, 128, 255, 255, 255, 128};
  EXPECT_EQ(FourPixelPicture(pictures + kSeparator + "FACE.png"), drawnBlack);
  EXPECT_EQ(FourPixelPicture(pictures + kSeparator + "FACE-2.png"), drawnBlack)
      << "the second FACE has its own picture";
  EXPECT_EQ(*ReadBytes(folder.Path("one/FACE.TIM")), FourPixels()) << "a dry run writes only pictures";

  // A real run with the start options: both blacks cut out, in a picture of
  // a name of its own.
  const CliRun real = RunCli({"--preview=" + pictures, folder.Path("one/FACE.TIM")});
  EXPECT_EQ(real.Status, kExitAllRewritten) << real.Err;
  EXPECT_EQ(FourPixelPicture(pictures + kSeparator + "FACE.png"), drawnBlack) << "an earlier picture stays";
  const std::vector<std::uint8_t> after = FourPixelPicture(pictures + kSeparator + "FACE-3.png");
  ASSERT_EQ(after.size(), 16u);
  EXPECT_EQ(after[3], 0);
  EXPECT_EQ(after[7], 0);
  EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + 8, after.end()),
            (std::vector<std::uint8_t>{8, 0, 0, 128, 255, 255, 255, 128}));

  // A folder that is not there is made, with the folders above it; a file
  // is no folder.
  const CliRun noFolder = RunCli({"--preview", folder.Path("missing/deeper"), folder.Path("one/FACE.TIM")});
  EXPECT_EQ(noFolder.Status, kExitAllRewritten) << noFolder.Err;
  EXPECT_EQ(FourPixelPicture(folder.Path("missing/deeper/FACE.png")).size(), 16u);
  const CliRun aFile = RunCli({"--preview", folder.Path("CUT.TIM"), folder.Path("one/FACE.TIM")});
  EXPECT_EQ(aFile.Status, kExitUsage);
}

}  // namespace

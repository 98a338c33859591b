// Scan mode from the command line: what each image and each container is
// reported as, in lines and in JSON, the pictures of the images, and which
// files a scan takes from folders and cue sheets.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliRun.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string Hex(std::size_t value) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << value;
  return text.str();
}

// An archive of three images, the middle one's palette too long to rewrite
// without --large-palettes, and where each lies.
struct Archive {
  Bytes A = MakeImage(4, 1, 4, 16, 61);
  Bytes TooLong = MakeImage(8, 2, 8, 8, 62);  // 512 entries
  Bytes B = MakeImage(8, 1, 8, 8, 63);
  std::size_t AAt = 1001;
  std::size_t LongAt = AAt + A.size() + 300;
  std::size_t BAt = LongAt + TooLong.size() + 50;

  Bytes Before() const {
    return Joined({Filler(1001, 1), A, Filler(300, 2), TooLong, Filler(50, 3), B, Filler(20, 4)});
  }
  Bytes After() const {
    return Joined(
        {Filler(1001, 1), RewrittenImage(A), Filler(300, 2), TooLong, Filler(50, 3), RewrittenImage(B), Filler(20, 4)});
  }
};

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// A line for each image, then one for its container; the image that cannot
// be rewritten has its notice, and the others are rewritten all the same.
TEST(CliScan, ReportsEachImageThenItsContainer) {
  const Archive archive;
  TempFolder folder;
  const std::string path = folder.Path("ARCHIVE.DAT");
  const std::string notes = folder.Path("NOTES.TXT");
  WriteBytes(path, archive.Before());
  WriteBytes(notes, Bytes(4000, 'x'));

  const CliRun run = RunCli({"--scan", "--verbose", path, notes});

  EXPECT_EQ(run.Status, 1) << "a notice on an image counts as a notice";
  const std::vector<std::string> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 5u) << run.Out;
  EXPECT_TRUE(StartsWith(lines[0], path + ": @ " + Hex(archive.AAt) + ": rewritten: 16 entries, ")) << lines[0];
  EXPECT_EQ(lines[1], path + ": @ " + Hex(archive.LongAt) + ": CLUT is too long!");
  EXPECT_TRUE(StartsWith(lines[2], path + ": @ " + Hex(archive.BAt) + ": rewritten: 256 entries, ")) << lines[2];
  EXPECT_EQ(lines[3], path + ": rewritten: 3 images, 2 of them changed");
  EXPECT_EQ(lines[4], notes + ": no TIM image found");
  EXPECT_NE(run.Err.find(path + ": @ " + Hex(archive.LongAt) + ": CLUT is too long!"), std::string::npos) << run.Err;
  EXPECT_EQ(ReadBytes(path), archive.After());

  // Again, as JSON: nothing is left to change.
  const CliRun again = RunCli({"--scan", "--json", path});
  std::vector<Json> objects;
  for (const std::string& line : Lines(again.Out)) objects.push_back(Json::parse(line));
  ASSERT_EQ(objects.size(), 4u) << again.Out;
  EXPECT_EQ(objects[0]["path"], path);
  EXPECT_EQ(objects[0]["offset"], archive.AAt);
  EXPECT_EQ(objects[0]["bpp"], 4);
  EXPECT_EQ(objects[0]["width"], 16);
  EXPECT_EQ(objects[0]["height"], 16);
  EXPECT_EQ(objects[0]["palette_entries"], 16);
  EXPECT_EQ(objects[0]["result"], "unchanged");
  EXPECT_EQ(objects[0]["changed"], 0);
  EXPECT_EQ(objects[1]["result"], "CLUT is too long!");
  EXPECT_EQ(objects[1]["palette_entries"], 512);
  EXPECT_EQ(objects[2]["offset"], archive.BAt);
  EXPECT_EQ(objects[2]["bpp"], 8);
  EXPECT_FALSE(objects[2].contains("sector")) << "not a raw disc image";
  EXPECT_EQ(objects[3],
            (Json{{"path", path}, {"result", "unchanged"}, {"images", 3}, {"rewritten", 0}, {"dry_run", false}}));

  // --large-palettes takes the long one too.
  EXPECT_EQ(RunCli({"--scan", "--large-palettes", path}).Status, 0);
  EXPECT_EQ(ReadBytes(path),
            Joined({Filler(1001, 1), RewrittenImage(archive.A), Filler(300, 2), RewrittenImage(archive.TooLong),
                    Filler(50, 3), RewrittenImage(archive.B), Filler(20, 4)}));
}

// Each image's picture is named by the container (as a TIM file's is, less
// its extension) and the image's offset, in
// a folder made where it is missing, and never over a name already there.
TEST(CliScan, PicturesAreNamedByOffsetAndTakeNoNameThatIsThere) {
  const Archive archive;
  TempFolder folder;
  const std::string path = folder.Path("ARCHIVE.DAT");
  WriteBytes(path, archive.Before());
  const std::string pictures = folder.Path("pictures/scan");
  const std::string taken = "ARCHIVE@" + Hex(archive.AAt) + ".png";
  fs::create_directories(FsPath(pictures));
  WriteBytes(JoinPath(pictures, taken), Bytes{'m', 'i', 'n', 'e'});

  const CliRun run = RunCli({"--scan", "--dry-run", "--json", "--preview", pictures, path});

  EXPECT_EQ(ReadBytes(JoinPath(pictures, taken)), (Bytes{'m', 'i', 'n', 'e'}));
  const std::vector<std::string> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 4u) << run.Out;
  const std::string expected[] = {
      "ARCHIVE@" + Hex(archive.AAt) + "-2.png",
      "ARCHIVE@" + Hex(archive.LongAt) + ".png",
      "ARCHIVE@" + Hex(archive.BAt) + ".png",
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(Json::parse(lines[i])["preview"], JoinPath(pictures, expected[i]));
    const TDecodedPng png = DecodePng(*ReadBytes(JoinPath(pictures, expected[i])));
    EXPECT_EQ(png.Width, 16) << png.Failure;
  }
  EXPECT_FALSE(Json::parse(lines[3]).contains("preview")) << "the container has no picture of its own";
  EXPECT_EQ(ReadBytes(path), archive.Before()) << "a dry run";
}

// An image in a disc's file is named as its verbose line places it: the
// file's name and the offset in that file, so two files holding an image at
// one offset each get their own picture, and the name matches the line.
TEST(CliScan, PicturesOfImagesInADiscsFilesAreNamedByFileAndOffset) {
  TempFolder folder;
  const std::string path = folder.Path("game.iso");
  const Bytes inFile = Joined({Filler(100, 5), MakeImage(4, 1, 4, 16, 64)});
  WriteBytes(path, MakeIso({{"A.BIN", 20, inFile}, {"B.BIN", 21, inFile}}, 24));
  const std::string pictures = folder.Path("pictures");

  const CliRun run = RunCli({"--scan", "--dry-run", "--verbose", "--preview", pictures, path});

  EXPECT_EQ(run.Status, 0) << run.Err;
  for (const char* file : {"A.BIN", "B.BIN"}) {
    SCOPED_TRACE(file);
    const std::string name = JoinPath(pictures, std::string("game@") + file + "@0x64.png");
    EXPECT_TRUE(fs::exists(FsPath(name)));
    EXPECT_NE(run.Out.find(std::string(file) + " @ 0x64: "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("; picture " + name), std::string::npos) << run.Out;
  }
}

// Without -r a folder is an error that says how to walk it; with -r every
// file in it is scanned but cue sheets, which a scan reads only when named,
// the program's own backups and temporary files, and patches.
TEST(CliScan, FoldersAreWalkedWithRAndCueSheetsNameTheirImages) {
  const Archive archive;
  TempFolder folder;
  const std::string disc = folder.Path("disc");
  fs::create_directories(FsPath(JoinPath(disc, "sub")));
  const Bytes data = Joined({Filler(500, 5), archive.A});
  const std::vector<TSectorKind> kinds(3, TSectorKind::Mode2Form1);
  WriteBytes(JoinPath(disc, "GAME.BIN"), MakeRawImage(kinds, data));
  const std::string sheet = "FILE \"GAME.BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  WriteBytes(JoinPath(disc, "GAME.CUE"), Bytes(sheet.begin(), sheet.end()));
  WriteBytes(JoinPath(disc, "sub/ARCHIVE.DAT"), archive.Before());
  // The program's own files: a backup (the only former version of a file)
  // and a killed run's leftover new copy, each holding images to change.
  WriteBytes(JoinPath(disc, "sub/ARCHIVE.BAK"), archive.Before());
  WriteBytes(JoinPath(disc, "sub/OTHER.tmp"), archive.Before());
  // And patches, an earlier patch run's or another program's.
  WriteBytes(JoinPath(disc, "sub/ARCHIVE.ppf"), archive.Before());
  WriteBytes(JoinPath(disc, "GAME.XDELTA"), archive.Before());

  const CliRun flat = RunCli({"--scan", "--dry-run", disc});
  EXPECT_EQ(flat.Status, 2);
  EXPECT_NE(flat.Err.find(disc + ": Is a directory (use -r to walk folders)"), std::string::npos) << flat.Err;

  const CliRun walked = RunCli({"--scan", "--verbose", "-r", disc});
  std::vector<std::string> containers;
  for (const std::string& line : Lines(walked.Out)) {
    if (line.find(": @ ") == std::string::npos) containers.push_back(line);
  }
  EXPECT_EQ(containers, (std::vector<std::string>{
                            JoinPath(disc, "GAME.BIN") + ": rewritten: 1 image, 1 of them changed",
                            JoinPath(JoinPath(disc, "sub"), "ARCHIVE.DAT") + ": rewritten: 3 images, 2 of them changed",
                        }));
  EXPECT_EQ(ReadBytes(JoinPath(disc, "sub/ARCHIVE.BAK")), archive.Before()) << "a backup is never rewritten";
  EXPECT_EQ(ReadBytes(JoinPath(disc, "sub/OTHER.tmp")), archive.Before());
  EXPECT_EQ(ReadBytes(JoinPath(disc, "sub/ARCHIVE.ppf")), archive.Before()) << "a patch is never scanned";
  EXPECT_EQ(ReadBytes(JoinPath(disc, "GAME.XDELTA")), archive.Before());
  WriteBytes(JoinPath(disc, "GAME.BIN"), MakeRawImage(kinds, data));

  const CliRun named = RunCli({"--scan", "--json", JoinPath(disc, "GAME.CUE")});
  const std::vector<std::string> lines = Lines(named.Out);
  ASSERT_EQ(lines.size(), 2u) << named.Out << named.Err;
  const Json image = Json::parse(lines[0]);
  EXPECT_EQ(image["path"], JoinPath(disc, "GAME.BIN"));
  EXPECT_EQ(image["offset"], 24 + 500);
  EXPECT_EQ(image["sector"], 0);
  EXPECT_EQ(image["result"], "rewritten");
  EXPECT_EQ(ReadBytes(JoinPath(disc, "GAME.BIN")),
            MakeRawImage(kinds, Joined({Filler(500, 5), RewrittenImage(archive.A)})));
  EXPECT_EQ(ReadBytes(JoinPath(disc, "GAME.CUE")), Bytes(sheet.begin(), sheet.end()));
}

// Most files of a game's folder hold no image: met by a walk, such a file is
// counted (0 images) and is no notice, so exit status 1 still means a file
// was refused; named, it keeps its notice.
TEST(CliScan, AFileAWalkMeetsWithoutAnImageIsCountedNotANotice) {
  const Archive archive;
  TempFolder folder;
  const std::string game = folder.Path("game");
  fs::create_directories(FsPath(game));
  WriteBytes(JoinPath(game, "ARCHIVE.DAT"), archive.Before());
  WriteBytes(JoinPath(game, "PROGRAM.EXE"), Filler(5000, 9));

  const CliRun walked = RunCli({"--scan", "--dry-run", "--json", "-r", game});
  EXPECT_EQ(walked.Status, 1) << "the archive's long palette is a notice: " << walked.Err;
  EXPECT_EQ(walked.Err, JoinPath(game, "ARCHIVE.DAT") + ": @ " + Hex(archive.LongAt) + ": CLUT is too long!\n");
  bool counted = false;
  for (const std::string& line : Lines(walked.Out)) {
    const Json report = Json::parse(line);
    if (report["path"] != JoinPath(game, "PROGRAM.EXE")) continue;
    EXPECT_EQ(report["result"], "unchanged") << line;
    EXPECT_EQ(report["images"], 0) << line;
    counted = true;
  }
  EXPECT_TRUE(counted) << walked.Out;

  const CliRun onlyEmpty = RunCli({"--scan", "--dry-run", "-r", game, "--", JoinPath(game, "PROGRAM.EXE")});
  EXPECT_EQ(onlyEmpty.Status, 1);
  EXPECT_EQ(onlyEmpty.Err, JoinPath(game, "ARCHIVE.DAT") + ": @ " + Hex(archive.LongAt) + ": CLUT is too long!\n" +
                               JoinPath(game, "PROGRAM.EXE") + ": no TIM image found\n")
      << "named, it is told";
}

// A redump set whose track 2 is data too: the data file that holds no image
// is only counted, the disc's images being in the other; where neither
// holds any, the last of them says so, as the disc's one patch does.
TEST(CliScan, ASheetsDataFileWithoutAnImageIsANoticeOnlyWhereNoneHoldsOne) {
  const Archive archive;
  const std::vector<TSectorKind> kinds(3, TSectorKind::Mode2Form1);
  const std::string sheet =
      "FILE \"GAME (TRACK 1).BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"GAME (TRACK 2).BIN\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n";
  for (const bool anyImage : {true, false}) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"--patch", "xdelta"}, {"--patch", "ppf"}}) {
      SCOPED_TRACE(std::string(anyImage ? "track 1 holds images" : "no track does") +
                   (mode.empty() ? "" : " " + mode[1]));
      TempFolder folder;
      WriteBytes(folder.Path("GAME (TRACK 1).BIN"),
                 MakeRawImage(kinds, Joined({Filler(500, 5), anyImage ? archive.A : Filler(600, 6)})));
      WriteBytes(folder.Path("GAME (TRACK 2).BIN"), MakeRawImage(kinds, Filler(700, 7)));
      WriteBytes(folder.Path("GAME.CUE"), Bytes(sheet.begin(), sheet.end()));
      std::vector<std::string> args = {"--scan", "--dry-run"};
      args.insert(args.end(), mode.begin(), mode.end());
      args.push_back(folder.Path("GAME.CUE"));

      const CliRun run = RunCli(args);

      EXPECT_EQ(run.Status, anyImage ? 0 : 1) << run.Err;
      const bool onePatch = !mode.empty() && mode[1] == "ppf";
      EXPECT_EQ(run.Err, anyImage ? ""
                                  : (onePatch ? folder.Path("GAME.CUE") : folder.Path("GAME (TRACK 2).BIN")) +
                                        ": no TIM image found\n");
    }
  }
}

// A cue sheet comes with a downloaded image: it may name only files beside
// it, never steer the rewrite to a file of the user's elsewhere.
TEST(CliScan, ACueSheetReachesOnlyTheFilesBesideIt) {
  const Archive archive;
  const Bytes disc =
      MakeRawImage(std::vector<TSectorKind>(3, TSectorKind::Mode2Form1), Joined({Filler(500, 5), archive.A}));
  TempFolder folder;
  const std::string art = folder.Path("ART.BIN");  // the user's, outside the download
  WriteBytes(art, disc);
  const std::string download = folder.Path("download");
  fs::create_directories(FsPath(JoinPath(download, "sub")));
  WriteBytes(JoinPath(JoinPath(download, "sub"), "ART.BIN"), disc);
  for (const std::string& name : {std::string("../ART.BIN"), art, std::string("sub/ART.BIN"), std::string("..")}) {
    SCOPED_TRACE(name);
    const std::string sheet = "FILE \"" + name + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    WriteBytes(JoinPath(download, "GAME.CUE"), Bytes(sheet.begin(), sheet.end()));

    const CliRun run = RunCli({"--scan", JoinPath(download, "GAME.CUE")});

    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("GAME.CUE: not a cue sheet that can be read: line 1: its FILE \"" + name +
                           "\" is not a file beside it"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(ReadBytes(art), disc);
    EXPECT_EQ(ReadBytes(JoinPath(JoinPath(download, "sub"), "ART.BIN")), disc);
  }
}

}  // namespace

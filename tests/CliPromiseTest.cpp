// What the command line promises about the user's other files: pictures
// that never overwrite, restores of the file's own backup only, unchanged
// files left alone, dry runs that decide what real runs decide, and reports
// that name the file the user gave.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliRun.h"
#include "TestSupport.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Names = std::vector<std::string>;

const Bytes kFace = MakeTim(SamplePalette(16), 64);
const Bytes kOther = MakeTim(SamplePalette(8), 40);
const Bytes kNotes = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's'};

// A 4 x 1 image in 4-bit pixels, drawn through its 16-entry palette.
Bytes Drawable() {
  Bytes tim = MakeTim(SamplePalette(16), 0);
  const Bytes pixelBlock = {14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0x10, 0x32};
  tim.insert(tim.end(), pixelBlock.begin(), pixelBlock.end());
  return tim;
}

Bytes New(const Bytes& former, std::size_t clut) {
  return Rewritten(former, clut, TRewriteOptions());
}

// Every name in a folder with what it holds; "folder" for a folder.
std::map<std::string, std::string> Contents(const TempFolder& folder, const std::string& sub = "") {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::directory_iterator(FsPath(folder.Path(sub)))) {
    const std::string name = entry.path().filename().u8string();
    if (entry.is_symlink()) {
      seen[name] = "link";
    } else if (entry.is_directory()) {
      seen[name] = "folder";
    } else {
      const Bytes bytes = *ReadBytes(entry.path().u8string());
      seen[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return seen;
}

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Whatever already has the picture's name stays as it is; the picture takes
// the next free name, and the report says which.
TEST(CliPromise, APictureNeverTakesANameThatIsThere) {
  const struct {
    const char* Name;
    std::function<void(const TempFolder&)> Prepare;  // pictures/ and FACE.TIM exist already
    std::string PicturesFolder;                      // relative to the temporary folder
    std::string Taken;                               // what stays under FACE.png
  } cases[] = {
      {"a file of the user's", [](const TempFolder& f) { WriteBytes(f.Path("pictures/FACE.png"), kNotes); }, "pictures",
       Text(kNotes)},
      {"a hard link to a file elsewhere",
       [](const TempFolder& f) {
         WriteBytes(f.Path("elsewhere.txt"), kNotes);
         fs::create_hard_link(FsPath(f.Path("elsewhere.txt")), FsPath(f.Path("pictures/FACE.png")));
       },
       "pictures", Text(kNotes)},
      {"a folder", [](const TempFolder& f) { fs::create_directory(FsPath(f.Path("pictures/FACE.png"))); }, "pictures",
       "folder"},
#ifndef _WIN32
      {"a symbolic link to a file elsewhere",
       [](const TempFolder& f) {
         WriteBytes(f.Path("elsewhere.txt"), kNotes);
         fs::create_symlink(FsPath(f.Path("elsewhere.txt")), FsPath(f.Path("pictures/FACE.png")));
       },
       "pictures", "link"},
#endif
      {"one of the batch's own files, in the files' own folder (rewritten, not drawn over)",
       [](const TempFolder& f) { WriteBytes(f.Path("FACE.png"), kOther); }, "", Text(New(kOther, 16))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    fs::create_directory(FsPath(folder.Path("pictures")));
    WriteBytes(folder.Path("FACE.TIM"), Drawable());
    c.Prepare(folder);
    const std::string pictures = folder.Path(c.PicturesFolder);
    std::vector<std::string> args = {"--json", "--preview", pictures, folder.Path("FACE.TIM")};
    // The batch's own file named too, when it is there.
    if (c.PicturesFolder.empty()) args.push_back(folder.Path("FACE.png"));

    const CliRun run = RunCli(args);

    const auto seen = Contents(folder, c.PicturesFolder);
    EXPECT_EQ(seen.at("FACE.png"), c.Taken) << "what was under the name stays";
    ASSERT_TRUE(seen.count("FACE-2.png"));
    EXPECT_EQ(DecodePng(*ReadBytes(folder.Path(c.PicturesFolder.empty() ? "FACE-2.png" : "pictures/FACE-2.png"))).Width,
              4);
    std::istringstream lines(run.Out);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(Json::parse(first)["preview"], JoinPath(pictures, "FACE-2.png"));
    if (std::string(c.Name) == "a hard link to a file elsewhere") {
      EXPECT_EQ(ReadBytes(folder.Path("elsewhere.txt")), kNotes) << "nothing written through the link";
    }
  }
}

// A picture never takes the name of a file of the run, not even one that is
// missing until the run restores it from its backup: `--restore --preview
// out src/k.tim out/k.png` with out/k.png gone and out/k.BAK beside it. Dry
// and real runs alike restore both, and the picture takes the next name.
TEST(CliPromise, APictureNeverTakesTheNameOfAFileOfTheRun) {
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    TempFolder folder;
    fs::create_directory(FsPath(folder.Path("src")));
    fs::create_directory(FsPath(folder.Path("out")));
    WriteBytes(folder.Path("src/k.tim"), New(Drawable(), 32));
    WriteBytes(folder.Path("src/k.BAK"), Drawable());
    const Bytes other = Rewritten(Drawable(), 32, TRewriteOptions{false, false});
    WriteBytes(folder.Path("out/k.BAK"), other);  // out/k.png's only copy
    std::vector<std::string> args = {"--restore", "--preview", folder.Path("out"), folder.Path("src/k.tim"),
                                     folder.Path("out/k.png")};
    if (dryRun) args.insert(args.begin(), "-n");

    const CliRun run = RunCli(args);

    EXPECT_EQ(run.Status, 0) << run.Err;
    const auto out = Contents(folder, "out");
    EXPECT_TRUE(out.count("k-2.png") && out.count("k-3.png")) << "the pictures of both";
    if (dryRun) {
      EXPECT_FALSE(out.count("k.png"));
    } else {
      EXPECT_EQ(out.at("k.png"), Text(other)) << "restored";
      EXPECT_EQ(ReadBytes(folder.Path("src/k.tim")), Drawable());
    }
  }
}

// A dry run of a restore draws what the real one would leave: the backup.
TEST(CliPromise, ADryRestoreDrawsTheBackupItWouldPutBack) {
  TempFolder folder;
  fs::create_directory(FsPath(folder.Path("pictures")));
  WriteBytes(folder.Path("FACE.TIM"), New(Drawable(), 32));
  WriteBytes(folder.Path("FACE.BAK"), Drawable());

  const CliRun dry = RunCli({"-n", "--restore", "--preview", folder.Path("pictures"), folder.Path("FACE.TIM")});
  const CliRun drawnAfter = RunCli({"-n", "--preview", folder.Path("pictures"), folder.Path("FACE.BAK")});

  EXPECT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_EQ(drawnAfter.Status, 0) << drawnAfter.Err;
  // The backup's palette, as it stands, against the same image rewritten.
  const TDecodedPng restored = DecodePng(*ReadBytes(folder.Path("pictures/FACE.png")));
  EXPECT_EQ(restored.Width, 4);
  EXPECT_NE(restored.Rgba, DecodePng(*ReadBytes(folder.Path("pictures/FACE-2.png"))).Rgba);
  EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), New(Drawable(), 32)) << "a dry run restores nothing";
}

// A NAME.BAK is put back only when it is the file's own former version.
TEST(CliPromise, ARestorePutsBackOnlyTheFilesOwnBackup) {
  Bytes edited = New(kFace, 32);
  edited.back() ^= 0xFF;  // a pixel changed after the backup was made
  const struct {
    const char* Name;
    std::function<void(const TempFolder&)> Prepare;  // FACE.TIM and its backup FACE.BAK exist
    bool Restored;
  } cases[] = {
      {"its own backup", [](const TempFolder&) {}, true},
      {"its own backup, the palette rewritten again with other options",
       [](const TempFolder& f) {
         TRewriteOptions options;
         options.SemiTransparent = false;
         WriteBytes(f.Path("FACE.TIM"), Rewritten(kFace, 32, options));
       },
       true},
      {"a sibling's backup (face.tm2 shares it)", [](const TempFolder& f) { WriteBytes(f.Path("FACE.BAK"), kOther); },
       false},
      {"a sibling's backup, the same sprite in other colours (face.tm2 shares it)",
       [](const TempFolder& f) {
         Bytes sibling = kFace;
         for (std::size_t i = 20; i < 52; i += 2) sibling[i] ^= 0x21;
         WriteBytes(f.Path("FACE.BAK"), sibling);
       },
       false},
      {"a colour of the palette edited since",
       [](const TempFolder& f) {
         Bytes recoloured = New(kFace, 32);
         recoloured[26] ^= 0x1F;
         WriteBytes(f.Path("FACE.TIM"), recoloured);
       },
       false},
      {"its own backup, a palette of 512 entries rewritten whole (--large-palettes)",
       [](const TempFolder& f) {
         const Bytes longer = MakeTim(SamplePalette(512), 64);
         WriteBytes(f.Path("FACE.BAK"), longer);
         WriteBytes(f.Path("FACE.TIM"), New(longer, 1024));
       },
       true},
      {"the file edited outside its palette since",
       [&](const TempFolder& f) { WriteBytes(f.Path("FACE.TIM"), edited); }, false},
      {"the file cut short since",
       [](const TempFolder& f) {
         Bytes shorter = New(kFace, 32);
         shorter.pop_back();
         WriteBytes(f.Path("FACE.TIM"), shorter);
       },
       false},
  };
  for (const auto& c : cases) {
    for (const bool dryRun : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (dryRun ? ", dry" : ""));
      TempFolder folder;
      WriteBytes(folder.Path("FACE.TIM"), New(kFace, 32));
      WriteBytes(folder.Path("FACE.BAK"), kFace);
      c.Prepare(folder);
      const auto before = Contents(folder);
      std::vector<std::string> args = {"--restore", folder.Path("FACE.TIM")};
      if (dryRun) args.insert(args.begin(), "-n");

      const CliRun run = RunCli(args);

      if (c.Restored) {
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(Contents(folder),
                  dryRun ? before : (std::map<std::string, std::string>{{"FACE.TIM", before.at("FACE.BAK")}}));
      } else {
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Err, folder.Path("FACE.TIM") + ": Bak file is not this file's!\n");
        EXPECT_EQ(Contents(folder), before) << "both stay as they are";
      }
    }
  }
}

// A file the rule would not change is not written at all, its backup least
// of all: a second run with --backup keeps the only original.
TEST(CliPromise, AnUnchangedFileIsLeftAloneAndItsBackupStays) {
  TempFolder folder;
  const std::string face = folder.Path("FACE.TIM");
  WriteBytes(face, kFace);
  const CliRun first = RunCli({"--backup", face});
  ASSERT_EQ(first.Status, 0) << first.Err;
  ASSERT_EQ(ReadBytes(folder.Path("FACE.BAK")), kFace);
  const auto written = fs::last_write_time(FsPath(face));
  const auto before = Contents(folder);
  // Read-only too: a file that is not to be written is never asked for more.
  fs::permissions(FsPath(face), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  for (const bool dryRun : {true, false}) {
    std::vector<std::string> args = {"--backup", "--json", face};
    if (dryRun) args.insert(args.begin(), "-n");
    const CliRun again = RunCli(args);

    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(Json::parse(again.Out)["result"], "unchanged");
    EXPECT_EQ(Json::parse(again.Out)["changed"], 0);
    EXPECT_EQ(Contents(folder), before) << "the backup keeps the original";
    EXPECT_EQ(fs::last_write_time(FsPath(face)), written) << "not written: its time stamps stay";
  }
}

// A failure on the file's temporary name is reported for the file the user
// named; the name that failed is in the error's text.
TEST(CliPromise, AReportNamesTheFileTheUserGave) {
  TempFolder folder;
  WriteBytes(folder.Path("FACE.TIM"), kFace);
  fs::create_directory(FsPath(folder.Path("FACE.TMP")));

  const CliRun run = RunCli({"--json", folder.Path("FACE.TIM")});

  EXPECT_EQ(run.Status, 2);
  const Json report = Json::parse(run.Out);
  EXPECT_EQ(report["path"], folder.Path("FACE.TIM"));
  EXPECT_EQ(report["result"], "error");
  EXPECT_EQ(report["error"].get<std::string>().rfind(folder.Path("FACE.TMP") + ": ", 0), 0u) << report["error"];
  EXPECT_EQ(run.Err.rfind(folder.Path("FACE.TIM") + ": " + folder.Path("FACE.TMP") + ": ", 0), 0u) << run.Err;
}

// Everything a real run settles before it writes, a dry run settles the same
// way: each situation run dry, then for real on the same folder.
struct TDryCase {
  const char* Name;
  std::function<void(const TempFolder&)> Prepare;  // FACE.TIM holds kFace
  std::vector<std::string> Options;
  Names Files;  // in the folder, in order
};
void PrintTo(const TDryCase& c, std::ostream* out) {
  *out << c.Name;
}
const TDryCase kDryCases[] = {
    {"two files sharing one backup",
     [](const TempFolder& f) { WriteBytes(f.Path("FACE.TM2"), kOther); },
     {"--backup"},
     {"FACE.TIM", "FACE.TM2"}},
    {"one file named twice", [](const TempFolder&) {}, {}, {"FACE.TIM", "./FACE.TIM"}},
    {"one file named twice, with backup", [](const TempFolder&) {}, {"--backup"}, {"FACE.TIM", "./FACE.TIM"}},
    {"a file and its hard link",
     [](const TempFolder& f) { fs::create_hard_link(FsPath(f.Path("FACE.TIM")), FsPath(f.Path("ALIAS.TIM"))); },
     {},
     {"FACE.TIM", "ALIAS.TIM"}},
    {"a backup restored twice",
     [](const TempFolder& f) { WriteBytes(f.Path("FACE.BAK"), kFace); },
     {"--restore"},
     {"FACE.TIM", "./FACE.TIM"}},
    {"two files restored from one backup",
     [](const TempFolder& f) {
       WriteBytes(f.Path("FACE.BAK"), kFace);
       WriteBytes(f.Path("FACE.TM2"), kFace);
     },
     {"--restore"},
     {"FACE.TIM", "FACE.TM2"}},
    {"a backup that is a folder",
     [](const TempFolder& f) { fs::create_directory(FsPath(f.Path("FACE.BAK"))); },
     {"--backup"},
     {"FACE.TIM"}},
};

class CliDryRun : public ::testing::TestWithParam<TDryCase> {};

TEST_P(CliDryRun, DecidesWhatARealRunDecides) {
  const TDryCase& c = GetParam();
  TempFolder folder;
  WriteBytes(folder.Path("FACE.TIM"), kFace);
  c.Prepare(folder);
  std::vector<std::string> args = c.Options;
  for (const std::string& name : c.Files) args.push_back(folder.Path(name));
  const auto before = Contents(folder);
  std::vector<std::string> dryArgs = args;
  dryArgs.insert(dryArgs.begin(), "--dry-run");

  const CliRun dry = RunCli(dryArgs);
  EXPECT_EQ(Contents(folder), before) << "a dry run writes nothing";
  const CliRun real = RunCli(args);

  EXPECT_EQ(dry.Status, real.Status) << dry.Err << "--- real:\n" << real.Err;
  EXPECT_EQ(dry.Err, real.Err);
}
INSTANTIATE_TEST_SUITE_P(CliPromise, CliDryRun, ::testing::ValuesIn(kDryCases), CaseName());

#ifndef _WIN32
// "Cannot make bak file!" says why in --verbose and --json, after the notice
// itself, which stays as it is; a dry run refuses the same backups for the
// same reasons. An older NAME.BAK is replaced only when it is the file's own
// former version: never a sibling's only original.
TEST(CliPromise, ACannotMakeBakSaysWhyAndADryRunSaysTheSame) {
  Bytes sameSpriteOtherColours = kFace;
  for (std::size_t i = 20; i < 52; i += 2) sameSpriteOtherColours[i] ^= 0x21;
  const struct {
    const char* Name;
    std::function<void(const TempFolder&)> Prepare;  // FACE.TIM holds kFace
    Names Files;
    std::string Refused;  // the file refused
    std::string Reason;   // after "FACE.BAK: ", or empty for the system's text
  } cases[] = {
      {"a sibling's backup from an earlier run: face.tim's only original",
       [&](const TempFolder& f) {
         WriteBytes(f.Path("FACE.BAK"), kFace);
         WriteBytes(f.Path("FACE.TIM"), New(kFace, 32));
         WriteBytes(f.Path("FACE.TM2"), sameSpriteOtherColours);
       },
       {"FACE.TM2"},
       "FACE.TM2",
       "Not this file's former version"},
      {"a backup this run made for a sibling",
       [](const TempFolder& f) { WriteBytes(f.Path("FACE.TM2"), kOther); },
       {"FACE.TIM", "FACE.TM2"},
       "FACE.TM2",
       "A backup this run has made already"},
      {"the file's backup name is its own",
       [](const TempFolder& f) { WriteBytes(f.Path("FACE.BAK"), kFace); },
       {"FACE.BAK"},
       "FACE.BAK",
       "The file's own name"},
      {"a folder in the way",
       [](const TempFolder& f) { fs::create_directory(FsPath(f.Path("FACE.BAK"))); },
       {"FACE.TIM"},
       "FACE.TIM",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<std::string, std::string> reasons;  // dry and real
    for (const char* mode : {"--dry-run", "--no-backup"}) {
      for (const char* report : {"--json", "--verbose"}) {
        TempFolder folder;
        WriteBytes(folder.Path("FACE.TIM"), kFace);
        c.Prepare(folder);
        const auto before = Contents(folder);
        std::vector<std::string> args = {mode, "--backup", report};
        for (const std::string& name : c.Files) args.push_back(folder.Path(name));
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.Status, kExitNotices) << mode << report;
        const std::string refused = folder.Path(c.Refused);
        EXPECT_NE(run.Err.find(refused + ": Cannot make bak file!\n"), std::string::npos) << run.Err;
        std::string reason;
        for (std::istringstream lines(run.Out); std::getline(lines, reason);) {
          if (reason.find(refused) != std::string::npos && reason.find("bak") != std::string::npos) break;
        }
        if (std::string(report) == "--json") {
          const Json line = Json::parse(reason);
          EXPECT_EQ(line["result"], "Cannot make bak file!");
          reason = line["error"];
        } else {
          const std::string said = refused + ": Cannot make bak file! (";
          ASSERT_EQ(reason.rfind(said, 0), 0u) << reason;
          reason = reason.substr(said.size(), reason.size() - said.size() - 1);
        }
        // Named where it is not the file itself.
        const std::string bak = c.Refused == "FACE.BAK" ? "" : folder.Path("FACE.BAK") + ": ";
        ASSERT_EQ(reason.rfind(bak, 0), 0u) << reason;
        if (!c.Reason.empty()) {
          EXPECT_EQ(reason.substr(bak.size()), c.Reason);
        }
        EXPECT_GT(reason.size(), bak.size());
        reasons[std::string(mode) + report] = reason.substr(bak.size());
        if (std::string(mode) == "--dry-run") {
          EXPECT_EQ(Contents(folder), before) << "a dry run writes nothing";
        }
        if (c.Files.size() == 1) {
          EXPECT_EQ(Contents(folder), before) << "the file is not rewritten";
        }
      }
    }
    EXPECT_EQ(reasons["--dry-run--json"], reasons["--no-backup--json"]) << "the dry run refuses for the same reason";
  }
}

// A file the user may write in a folder the user may not: the real run
// cannot make its new copy there, and the dry run says so too. Root may
// write anywhere, so as root the runs are made by a user who is not.
TEST(CliPromise, ADryRunRefusesAFolderThatCannotTakeANewFile) {
  TempFolder folder;
  const std::string locked = folder.Path("locked");
  fs::create_directory(FsPath(locked));
  WriteBytes(locked + "/FACE.TIM", kFace);
  const uid_t nobody = 65534;
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(locked.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown((locked + "/FACE.TIM").c_str(), nobody, nobody), 0);
  }
  fs::permissions(FsPath(locked), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const auto compare = [&] {
    const CliRun dry = RunCli({"-n", locked + "/FACE.TIM"});
    const CliRun real = RunCli({locked + "/FACE.TIM"});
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
  EXPECT_EQ(ReadBytes(locked + "/FACE.TIM"), kFace);
}
#endif

#ifndef _WIN32
// In a folder with the sticky bit that anyone may write, such as /tmp, a
// user may not replace or remove another user's file: the file itself, its
// NAME.BAK, a leftover NAME.TMP. A dry run refuses what the real run
// refuses, with the same notices, reasons and status; so too (as root) for a
// folder named NAME.BAK.TMP.
TEST(CliPromise, ADryRunMeetsTheSamePermissionsAsARealRun) {
  const uid_t nobody = 65534;
  const uid_t other = 1;  // daemon: neither root nor nobody
  const struct {
    const char* Name;
    std::function<void(const TempFolder&, const std::string&)> Prepare;  // in the sticky folder, FACE.TIM is nobody's
    std::vector<std::string> Options;
    bool AsRoot;
  } cases[] = {
      {"the file is another user's",
       [&](const TempFolder&, const std::string& d) { ASSERT_EQ(chown((d + "/FACE.TIM").c_str(), other, other), 0); },
       {},
       false},
      {"its older backup is another user's",
       [&](const TempFolder&, const std::string& d) {
         WriteBytes(d + "/FACE.TIM", New(kFace, 32));
         WriteBytes(d + "/FACE.BAK", Rewritten(kFace, 32, TRewriteOptions{false, false}));
         ASSERT_EQ(chown((d + "/FACE.TIM").c_str(), nobody, nobody), 0);
         ASSERT_EQ(chown((d + "/FACE.BAK").c_str(), other, other), 0);
         fs::permissions(FsPath(d + "/FACE.BAK"),
                         fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
       },
       {"--backup", "--no-semi-transparent", "--no-black-transparent"},
       false},
      {"a leftover NAME.TMP is another user's",
       [&](const TempFolder&, const std::string& d) {
         WriteBytes(d + "/FACE.TMP", kNotes);
         ASSERT_EQ(chown((d + "/FACE.TMP").c_str(), other, other), 0);
         fs::permissions(FsPath(d + "/FACE.TMP"),
                         fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
       },
       {},
       false},
      {"a folder named NAME.BAK.TMP",
       [](const TempFolder&, const std::string& d) { fs::create_directory(FsPath(d + "/FACE.BAK.TMP")); },
       {"--backup"},
       true},
  };
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as two other users";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string sticky = folder.Path("shared");
    fs::create_directory(FsPath(sticky));
    fs::permissions(FsPath(sticky), fs::perms::all | fs::perms::sticky_bit);
    WriteBytes(sticky + "/FACE.TIM", kFace);
    fs::permissions(FsPath(sticky + "/FACE.TIM"), fs::perms::owner_read | fs::perms::owner_write |
                                                      fs::perms::group_read | fs::perms::group_write |
                                                      fs::perms::others_read | fs::perms::others_write);
    ASSERT_EQ(chown((sticky + "/FACE.TIM").c_str(), nobody, nobody), 0);
    c.Prepare(folder, sticky);
    const auto before = Contents(folder, "shared");
    // Each run in a child of its own, as the user the case says.
    const auto run = [&](bool dryRun) {
      int ends[2];
      EXPECT_EQ(pipe(ends), 0);
      const pid_t child = fork();
      if (child == 0) {
        close(ends[0]);
        if (!c.AsRoot && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(3);
        std::vector<std::string> args = c.Options;
        args.push_back("--json");
        if (dryRun) args.push_back("-n");
        args.push_back(sticky + "/FACE.TIM");
        const CliRun result = RunCli(args);
        // Without dry_run, what each says must be the same.
        std::istringstream lines(result.Out);
        std::string said = std::to_string(result.Status) + "\n" + result.Err;
        for (std::string line; std::getline(lines, line);) {
          Json object = Json::parse(line);
          object.erase("dry_run");
          said += object.dump() + "\n";
        }
        const bool written = write(ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        _exit(written ? 0 : 4);
      }
      close(ends[1]);
      std::string said;
      char buffer[4096];
      for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
      close(ends[0]);
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      return said;
    };

    const std::string dry = run(true);
    EXPECT_EQ(Contents(folder, "shared"), before) << "a dry run writes nothing";
    const std::string real = run(false);

    EXPECT_EQ(dry, real);
    EXPECT_NE(real.rfind("0\n", 0), 0u) << "the real run refused something: " << real;
  }
}
#endif

TEST(CliPromise, OptionsThatCannotGoTogetherAreAUsageError) {
  TempFolder folder;
  WriteBytes(folder.Path("FACE.TIM"), kFace);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--restore", "--backup"}, {"--json", "--verbose"}, {"-v", "--json"}}) {
    std::vector<std::string> args = options;
    args.push_back(folder.Path("FACE.TIM"));
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.Status, kExitUsage) << options.front();
    EXPECT_NE(run.Err.find("cannot go together"), std::string::npos) << run.Err;
    EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), kFace);
  }
}

}  // namespace

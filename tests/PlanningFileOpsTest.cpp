// A dry run is a real run over the planning seam: it asks the system only to
// look (never a file made, renamed, linked, removed or written), and it ends
// as the real run over the same files ends, file for file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Every file under the folder, by its path inside it, and what it holds.
std::map<std::string, Bytes> Snapshot(const TempFolder& folder) {
  std::map<std::string, Bytes> files;
  // Paths are taken relative to this root, with forward slashes, so the keys do not depend on
  // where the temporary folder lies.
  const fs::path root = FsPath(folder.Path(""));
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string inside = entry.path().lexically_relative(root).generic_u8string();
    // A folder gets the marker '/' in place of content, so that one made or removed shows in the
    // comparison even when it is empty.
    files[inside] = entry.is_regular_file() ? *ReadBytes(entry.path().u8string()) : Bytes{'/'};
  }
  return files;
}

// What a run said of each file: its path, how it ended, its notice.
std::vector<std::string> Said(const std::vector<TFileReport>& reports, const TempFolder& folder) {
  std::vector<std::string> lines;
  for (const TFileReport& report : reports) {
    // Each path loses its own temporary folder's prefix, since the dry and the real run work in
    // two different folders and their lines are to be compared as text. This needs every reported
    // path to lie under the folder given.
    std::string line = report.Path.substr(folder.Path("").size()) + " " + std::to_string(int(report.Outcome));
    if (report.Outcome == TFileOutcome::Notice) line += " " + report.NoticeText();
    // The patch's name is part of the line, so a dry run must also foresee which name the real run
    // will pick.
    if (report.Container && !report.Container->Patch.empty()) {
      line += " patch " + report.Container->Patch.substr(folder.Path("").size());
    }
    lines.push_back(line);
  }
  return lines;
}

// Make is called twice, once for each folder, and must build the same files and request both
// times; hence it takes its paths from the folder it is given.
struct Scenario {
  const char* Name;
  // Makes the files, and says what the request asks of which of them.
  std::function<void(const TempFolder&, TRequest&)> Make;
};

TEST(PlanningFileOps, ADryRunOnlyLooksAndEndsAsTheRealRun) {
  const Bytes tim = MakeTim(SamplePalette(16), 64);
  const Bytes image = MakeImage(8, 1, 8, 8, 51);
  // The image comes after filler and not at the start of the disc's data, so the scan has to find
  // it.
  const Bytes disc =
      MakeRawImage(std::vector<TSectorKind>(4, TSectorKind::Mode2Form1), Joined({Filler(700, 2), image}));
  const Scenario scenarios[] = {
      {"a rewrite, a file named twice, a file that is no TIM",
       [&](const TempFolder& f, TRequest& r) {
         WriteBytes(f.Path("A.TIM"), tim);
         WriteBytes(f.Path("B.TXT"), Bytes{'h', 'i'});
         // The second A.TIM comes after the first has been dealt with. In the dry run the disk
         // still shows the old file by then, so the answer has to come from what was planned.
         r.Names = {f.Path("A.TIM"), f.Path("B.TXT"), f.Path("A.TIM")};
       }},
      {"backups: an older one of the file's own, one another file's, one shared",
       [&](const TempFolder& f, TRequest& r) {
         WriteBytes(f.Path("A.TIM"), tim);
         WriteBytes(f.Path("A.BAK"), Rewritten(tim, 32, TPaletteOptions{false, false}));
         WriteBytes(f.Path("B.TIM"), tim);
         WriteBytes(f.Path("B.BAK"), Bytes{'x'});
         WriteBytes(f.Path("C.TIM"), tim);
         WriteBytes(f.Path("C.TM2"), tim);
         r.Options.MakeBackup = true;
         // C.TIM and C.TM2 differ only in their extension and so compete for C.BAK, which exists
         // for neither at the start. A.TIM returns at the end, when its backup has already been
         // settled earlier in the run.
         r.Names = {f.Path("A.TIM"), f.Path("B.TIM"), f.Path("C.TIM"), f.Path("C.TM2"), f.Path("A.TIM")};
       }},
      {"a killed run's leftovers in the way",
       [&](const TempFolder& f, TRequest& r) {
         WriteBytes(f.Path("A.TIM"), tim);
         // Both leftovers must still be there with the same bytes after the dry run, as the
         // snapshot includes them.
         WriteBytes(f.Path("A.TMP"), Bytes(10, 1));
         WriteBytes(f.Path("A.BAK.TMP"), Bytes(10, 2));
         r.Options.MakeBackup = true;
         r.Names = {f.Path("A.TIM")};
       }},
      {"a folder in the way of the new copy",
       [&](const TempFolder& f, TRequest& r) {
         WriteBytes(f.Path("A.TIM"), tim);
         fs::create_directory(FsPath(f.Path("A.TMP")));
         r.Names = {f.Path("A.TIM")};
       }},
      {"restores: one there, one gone, one whose backup is not its own, one named twice",
       [&](const TempFolder& f, TRequest& r) {
         WriteBytes(f.Path("A.TIM"), Rewritten(tim, 32, TRewriteOptions()));
         WriteBytes(f.Path("A.BAK"), tim);
         // B.TIM is named in the request but never written: only its backup exists. C.TIM is the
         // reverse trouble, with a backup that holds something else.
         WriteBytes(f.Path("B.BAK"), tim);
         WriteBytes(f.Path("C.TIM"), tim);
         WriteBytes(f.Path("C.BAK"), Bytes{'x'});
         r.Restore = true;
         r.Names = {f.Path("A.TIM"), f.Path("B.TIM"), f.Path("C.TIM"), f.Path("A.TIM")};
       }},
      {"a disc image scanned in place, with its backup",
       [&](const TempFolder& f, TRequest& r) {
         WriteBytes(f.Path("GAME.BIN"), disc);
         r.Scan = true;
         r.Options.MakeBackup = true;
         r.ImageReports = true;
         r.Names = {f.Path("GAME.BIN"), f.Path("GAME.BIN")};
       }},
      {"patches of both formats, names taken",
       [&](const TempFolder& f, TRequest& r) {
         WriteBytes(f.Path("GAME.BIN"), disc);
         // The plain patch name is taken beforehand, and the image is named twice, so the second
         // patch must also keep clear of a name that, in the dry run, is only planned.
         WriteBytes(f.Path("GAME.ppf"), Bytes{'p'});
         r.Scan = true;
         r.Patch = TPatchFormat::Ppf;
         r.Names = {f.Path("GAME.BIN"), f.Path("GAME.BIN")};
       }},
      {"an xdelta patch",
       [&](const TempFolder& f, TRequest& r) {
         WriteBytes(f.Path("GAME.BIN"), disc);
         r.Scan = true;
         r.Patch = TPatchFormat::Xdelta;
         r.Names = {f.Path("GAME.BIN")};
       }},
  };
  // The calls that change something on disk or push it there. An operation of that kind added to
  // Op belongs in this list too, or a dry run could use it unnoticed.
  const Op changes[] = {Op::CreateTemp,  Op::Write,        Op::WriteAt,        Op::CopyRest,        Op::Commit,
                        Op::CommitNew,   Op::Discard,      Op::RemoveLeftover, Op::Delete,          Op::Link,
                        Op::Rename,      Op::Replace,      Op::Flush,          Op::FlushFileSystem, Op::StartFlush,
                        Op::FlushFolder, Op::WriteNewFile, Op::MakeFolders};
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.Name);
    // Two folders, because the real run changes its files and would leave the dry run a different
    // start, or the other way round.
    TempFolder dry;
    TempFolder real;
    TRequest dryRequest;
    TRequest realRequest;
    scenario.Make(dry, dryRequest);
    scenario.Make(real, realRequest);
    // Set after Make, so this flag and the folder are the only differences between the two
    // requests.
    dryRequest.Options.DryRun = true;
    // Taken once the scenario's files exist and before the dry run starts; it is compared below,
    // when both runs are over.
    const std::map<std::string, Bytes> before = Snapshot(dry);

    // Stands in front of the system for the dry run only, and its list of calls is what the loop
    // over changes counts.
    FaultyFileOps watched;
    std::vector<TFileReport> dryReports;
    const TRequestEnd dryEnd =
        RunForTest(dryRequest, {}, watched, {}, [&](const TFileReport& r) { dryReports.push_back(r); });
    std::vector<TFileReport> realReports;
    const TRequestEnd realEnd =
        RunForTest(realRequest, {}, SystemFileOps(), {}, [&](const TFileReport& r) { realReports.push_back(r); });

    for (const Op op : changes) {
      EXPECT_EQ(std::count(watched.Calls.begin(), watched.Calls.end(), op), 0) << "a dry run called " << NameOf(op);
    }
    EXPECT_EQ(Snapshot(dry), before);
    // Compares order as well as content: the same files, with the same outcomes, notices and patch
    // names, one after another.
    EXPECT_EQ(Said(dryReports, dry), Said(realReports, real));
    EXPECT_EQ(dryEnd.AnyNotice, realEnd.AnyNotice);
    // Only whether an error came is compared here, not what it says.
    EXPECT_EQ(dryEnd.Error.has_value(), realEnd.Error.has_value());
  }
}

}  // namespace

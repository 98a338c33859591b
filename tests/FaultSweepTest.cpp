// Every single file operation of a rewrite, made to fail in each way it can,
// in every backup situation, with and without hard links: the file must end
// exactly as the notice (or the error) given for it says, with no litter.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "batch/Batch.h"
#include "system/Paths.h"
#include "system/Interrupt.h"
#include "TestSupport.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

namespace fs = std::filesystem;

// The failures each kind of operation can meet.
const std::map<Op, std::vector<Fault>>& FaultsByOp() {
  static const std::map<Op, std::vector<Fault>> faults = {
      {Op::ResolveLinks, {Fault::NoSuchFile, Fault::AccessDenied}},
      {Op::OpenToRead, {Fault::NoSuchFile, Fault::AccessDenied, Fault::SharingViolation}},
      {Op::Claim, {Fault::AccessDenied, Fault::SharingViolation}},
      {Op::CreateTemp, {Fault::AccessDenied, Fault::SharingViolation, Fault::DiskFull}},
      {Op::Read, {Fault::IoError}},
      {Op::Write, {Fault::DiskFull, Fault::IoError}},
      {Op::CopyRest, {Fault::DiskFull, Fault::IoError}},
      {Op::Seek, {Fault::IoError}},
      {Op::Flush, {Fault::DiskFull, Fault::IoError}},
      {Op::StartFlush, {Fault::IoError}},
      {Op::Close, {Fault::IoError, Fault::DiskFull}},
      {Op::Commit, {Fault::AccessDenied, Fault::SharingViolation}},
      {Op::Identify, {Fault::AccessDenied}},  // cannot tell: answers "absent"
      {Op::Delete, {Fault::AccessDenied, Fault::SharingViolation}},
      {Op::Link, {Fault::NameTaken, Fault::AccessDenied, Fault::NoLinks}},
      {Op::Rename, {Fault::NameTaken, Fault::AccessDenied, Fault::SharingViolation}},
      {Op::Replace, {Fault::AccessDenied, Fault::SharingViolation}},
      {Op::FlushFolder, {Fault::IoError}},
      {Op::ReadAt, {Fault::IoError}},
      {Op::WriteAt, {Fault::DiskFull, Fault::IoError}},
  };
  return faults;
}

// A file system without hard links (FAT, exFAT, some shares).
class NoLinkFileOps : public FaultyFileOps {
 public:
  std::error_code Link(const std::string&, const std::string&) override { return ErrorOf(Fault::NoLinks); }
};

struct Situation {
  bool MakeBackup;
  bool OlderBackup;
  bool HardLinks;
};

std::vector<Situation> AllSituations() {
  std::vector<Situation> all;
  for (const bool backup : {false, true}) {
    for (const bool older : {false, true}) {
      for (const bool links : {true, false}) all.push_back({backup, older, links});
    }
  }
  return all;
}

std::string Describe(const Situation& s) {
  std::ostringstream text;
  text << (s.MakeBackup ? "backup" : "no backup") << (s.OlderBackup ? ", older backup" : "")
       << (s.HardLinks ? "" : ", no hard links");
  return text.str();
}

// How one rewrite can end.
enum class Outcome { Rewritten, BakRefused, TimRefused, Raised, RaisedAfterBackup, RaisedAfterRewrite };

// The look at a file just before its backup and its rename (is it as long
// as it was judged, and still under its name?): a read at its end, then the
// name.
bool LooksAtTheFile(const std::vector<Op>& calls, std::size_t k) {
  if (calls[k] == Op::ReadAt) return k + 1 < calls.size() && calls[k + 1] == Op::Identify;
  return calls[k] == Op::Identify && k > 0 && calls[k - 1] == Op::ReadAt;
}

// Where the calls of a run without failures make the backup: from the look
// at NAME.BAK to the step that gives the new backup that name.
struct BackupCalls {
  std::size_t First = SIZE_MAX;
  std::size_t Last = SIZE_MAX;
  bool Holds(std::size_t k) const { return k >= First && k <= Last; }
};

BackupCalls FindBackupCalls(const std::vector<Op>& calls) {
  BackupCalls backup;
  for (std::size_t i = 0; i < calls.size() && backup.First == SIZE_MAX; ++i) {
    if (calls[i] == Op::Identify && !LooksAtTheFile(calls, i)) backup.First = i;
  }
  if (backup.First == SIZE_MAX) return backup;
  // A second name of the file takes the name by Replace; a copy by Commit.
  for (std::size_t i = backup.First; i < calls.size(); ++i) {
    if (calls[i] == Op::Replace || calls[i] == Op::Commit) {
      backup.Last = i;
      break;
    }
  }
  return backup;
}

// What a single failure of call `k` must lead to. `named` is the number of
// the call that put the new copy under the file's name in a run without
// failures.
Outcome Expected(const std::vector<Op>& calls, std::size_t k, Fault fault, std::size_t named) {
  // A file that cannot be looked at is taken for a changed one: the batch
  // ends, with the backup made where the look came after it.
  if (LooksAtTheFile(calls, k)) {
    const BackupCalls backup = FindBackupCalls(calls);
    return backup.Last != SIZE_MAX && k > backup.Last ? Outcome::RaisedAfterBackup : Outcome::Raised;
  }
  switch (calls[k]) {
    case Op::StartFlush:
      // Only a head start: the flush itself still comes, and would report.
    case Op::Close:
      // Every close comes once the new copy is flushed (the file itself was
      // only read): nothing can be lost by it any more.
    case Op::Identify:
      // Taken for "no NAME.BAK": an older one is replaced all the same.
      return Outcome::Rewritten;
    case Op::Link:
      // Without hard links the backup is a copy.
      return fault == Fault::NoLinks ? Outcome::Rewritten : Outcome::BakRefused;
    case Op::FlushFolder:
      return Outcome::RaisedAfterRewrite;
    case Op::Commit:
      if (k == named) return Outcome::TimRefused;
      break;
    default:
      break;
  }
  // Making the backup: it is not made, and the file is left as it was.
  if (FindBackupCalls(calls).Holds(k)) return Outcome::BakRefused;
  // Busy once: held, perhaps by an earlier file of the batch, and done again
  // in its turn.
  if (fault == Fault::SharingViolation &&
      (calls[k] == Op::OpenToRead || calls[k] == Op::Claim || calls[k] == Op::CreateTemp)) {
    return Outcome::Rewritten;
  }
  return Outcome::Raised;
}

TEST(FaultSweep, EverySingleFailureEndsAsItsNoticeSays) {
  // Three copy chunks, the last one short; a full 256-entry palette.
  // Rewritten before with both colour options off, from `older`: an older
  // backup is its own former version.
  const Bytes older = MakeTim(SamplePalette(256), 2 * 1024 + 300);
  const Bytes former = Rewritten(older, 512, TRewriteOptions{false, false});
  std::size_t runs = 0;

  for (const Situation situation : AllSituations()) {
    TRewriteOptions options;
    options.MakeBackup = situation.MakeBackup;
    const Bytes rewritten = Rewritten(former, 512, options);
    const std::optional<Bytes> olderOrNone = situation.OlderBackup ? std::optional<Bytes>(older) : std::nullopt;
    // Without --backup NAME.BAK is the user's: never read, made or deleted.
    const std::optional<Bytes> backupWhenRewritten = situation.MakeBackup ? std::optional<Bytes>(former) : olderOrNone;

    auto prepare = [&](const TempFolder& folder) {
      WriteBytes(folder.Path("FACE.TIM"), former);
      if (situation.OlderBackup) WriteBytes(folder.Path("FACE.BAK"), older);
    };
    auto seam = [&]() -> std::unique_ptr<FaultyFileOps> {
      return situation.HardLinks ? std::make_unique<FaultyFileOps>() : std::make_unique<NoLinkFileOps>();
    };

    std::vector<Op> calls;
    {
      TempFolder folder;
      prepare(folder);
      const auto counting = seam();
      NoticeRecorder notices;
      ASSERT_FALSE(RewriteTimFiles({folder.Path("FACE.TIM")}, options, notices.Sink(), *counting).Error);
      ASSERT_TRUE(notices.Seen.empty()) << Describe(situation);
      ASSERT_EQ(ReadBytes(folder.Path("FACE.TIM")), rewritten) << Describe(situation);
      ASSERT_EQ(ReadBytes(folder.Path("FACE.BAK")), backupWhenRewritten) << Describe(situation);
      calls = counting->Calls;
    }
    std::size_t named = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == Op::Commit) named = i;  // the last of them takes the name
    }

    for (std::size_t k = 0; k < calls.size(); ++k) {
      for (const Fault fault : FaultsByOp().at(calls[k])) {
        std::ostringstream where;
        where << Describe(situation) << ": call " << k << " (" << NameOf(calls[k]) << ") fails with " << NameOf(fault);
        SCOPED_TRACE(where.str());
        ++runs;

        TempFolder folder;
        prepare(folder);
        const auto failing = seam();
        failing->FailAt = k;
        failing->Error = ErrorOf(fault);
        NoticeRecorder notices;
        // Through the batch's pipeline, as every front end runs it.
        const bool raised =
            RewriteTimFiles({folder.Path("FACE.TIM")}, options, notices.Sink(), *failing).Error.has_value();
        std::vector<std::string> texts;
        for (const Notice& n : notices.Seen) texts.push_back(n.Text);
        const auto source = ReadBytes(folder.Path("FACE.TIM"));
        const auto backup = ReadBytes(folder.Path("FACE.BAK"));
        using Names = std::vector<std::string>;
        const Names expectedNames = backup ? Names{"FACE.BAK", "FACE.TIM"} : Names{"FACE.TIM"};
        EXPECT_EQ(folder.Names(), expectedNames) << "a temporary file or other litter stayed";

        switch (Expected(calls, k, fault, named)) {
          case Outcome::Rewritten:
            EXPECT_FALSE(raised);
            EXPECT_TRUE(texts.empty());
            EXPECT_EQ(source, rewritten);
            EXPECT_EQ(backup, backupWhenRewritten);
            break;
          case Outcome::BakRefused:
            EXPECT_FALSE(raised);
            EXPECT_EQ(texts, Names{std::string(notice::CannotMakeBak)});
            EXPECT_EQ(source, former);
            // The older backup stays exactly as it was.
            EXPECT_EQ(backup, olderOrNone);
            break;
          case Outcome::TimRefused:
            EXPECT_FALSE(raised);
            EXPECT_EQ(texts, Names{std::string(notice::CannotMakeTim)});
            EXPECT_EQ(source, former);
            // The backup was made (a second name, or without hard links a
            // copy), and stays.
            EXPECT_EQ(backup, backupWhenRewritten);
            break;
          case Outcome::Raised:
            EXPECT_TRUE(raised);
            EXPECT_TRUE(texts.empty());
            EXPECT_EQ(source, former);
            EXPECT_EQ(backup, olderOrNone);
            break;
          case Outcome::RaisedAfterBackup:
            EXPECT_TRUE(raised);
            EXPECT_TRUE(texts.empty());
            EXPECT_EQ(source, former);
            EXPECT_EQ(backup, backupWhenRewritten);
            break;
          case Outcome::RaisedAfterRewrite:
            // The new name may not be on the disk yet: the user hears of it.
            EXPECT_TRUE(raised);
            EXPECT_TRUE(texts.empty());
            EXPECT_EQ(source, rewritten);
            EXPECT_EQ(backup, backupWhenRewritten);
            break;
        }
      }
    }
  }
  // So the sweep's size shows in the log.
  std::printf("fault sweep: %zu failing runs\n", runs);
  EXPECT_GT(runs, 200u);
}

// Scan mode through the same seam: a container (an archive, and a raw disc
// image with a palette across two sectors), with and without a backup, each
// call of a clean run made to fail in each way it can. The container ends as
// it was or wholly rewritten, never between; what the user is told says
// which; nothing is left beside it but a backup holding its former bytes.
TEST(FaultSweep, AContainerEndsAsItWasOrRewrittenWhicheverCallFails) {
  const Bytes a = MakeImage(4, 1, 4, 16, 21);
  const Bytes b = MakeImage(8, 1, 8, 8, 22);
  const std::vector<TSectorKind> kinds(3, TSectorKind::Mode2Form1);
  const struct {
    const char* Name;
    Bytes Former;
    Bytes Rewritten;
  } containers[] = {
      {"an archive", Joined({Filler(1001, 3), a, Filler(500, 4), b}),
       Joined({Filler(1001, 3), RewrittenImage(a), Filler(500, 4), RewrittenImage(b)})},
      {"a raw disc image", MakeRawImage(kinds, Joined({Filler(1800, 5), b})),
       MakeRawImage(kinds, Joined({Filler(1800, 5), RewrittenImage(b)}))},
  };
  using Names = std::vector<std::string>;
  std::size_t runs = 0;
  for (const auto& container : containers) {
    for (const bool backup : {false, true}) {
      TRewriteOptions options;
      options.MakeBackup = backup;
      std::vector<Op> calls;
      {
        TempFolder folder;
        WriteBytes(folder.Path("GAME.BIN"), container.Former);
        FaultyFileOps counting;
        NoticeRecorder notices;
        ASSERT_FALSE(ScanContainers({folder.Path("GAME.BIN")}, options, notices.Sink(), counting, {}, {}).Error);
        ASSERT_EQ(ReadBytes(folder.Path("GAME.BIN")), container.Rewritten) << container.Name;
        calls = counting.Calls;
      }
      for (std::size_t k = 0; k < calls.size(); ++k) {
        for (const Fault fault : FaultsByOp().at(calls[k])) {
          std::ostringstream where;
          where << container.Name << (backup ? ", backup" : "") << ": call " << k << " (" << NameOf(calls[k])
                << ") fails with " << NameOf(fault);
          SCOPED_TRACE(where.str());
          ++runs;

          TempFolder folder;
          const std::string path = folder.Path("GAME.BIN");
          WriteBytes(path, container.Former);
          FaultyFileOps failing;
          failing.FailAt = k;
          failing.Error = ErrorOf(fault);
          NoticeRecorder notices;
          std::vector<TFileOutcome> outcomes;
          const ReportSink report = [&outcomes](const TFileReport& file) {
            if (!file.Image) outcomes.push_back(file.Outcome);
          };
          const bool raised = ScanContainers({path}, options, notices.Sink(), failing, {}, report).Error.has_value();
          const auto now = ReadBytes(path);
          const auto former = ReadBytes(folder.Path("GAME.BAK"));
          ASSERT_TRUE(now);
          const bool rewritten = *now == container.Rewritten;
          EXPECT_TRUE(rewritten || *now == container.Former) << "neither as it was nor rewritten";
          const Names left = former ? Names{"GAME.BAK", "GAME.BIN"} : Names{"GAME.BIN"};
          EXPECT_EQ(folder.Names(), left) << "litter";
          if (former) {
            EXPECT_TRUE(backup);
            EXPECT_EQ(*former, container.Former);
          }
          if (raised) {
            // Only the folder's flush comes after the new name is in place.
            EXPECT_TRUE(!rewritten || calls[k] == Op::FlushFolder);
          } else if (!notices.Seen.empty()) {
            EXPECT_FALSE(rewritten) << "its notice says it is as it was";
          } else {
            EXPECT_TRUE(rewritten) << "reported done";
            EXPECT_EQ(outcomes, std::vector<TFileOutcome>{TFileOutcome::Rewritten});
            EXPECT_EQ(former.has_value(), backup);
          }
        }
      }
    }
  }
  std::printf("scan fault sweep: %zu failing runs\n", runs);
  EXPECT_GT(runs, 100u);
}

TEST(FaultSweep, ABatchStopsExactlyAtItsFailureAmongThousandsOfFiles) {
  TempFolder folder;
  constexpr std::size_t kFiles = 2000;
  constexpr std::size_t kFailing = 1234;
  const Bytes tim = MakeTim(SamplePalette(16), 40);
  const Bytes text = {'n', 'o', 't', 'e'};
  std::vector<std::string> paths;
  std::size_t noticesBefore = 0;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const bool isText = i % 7 == 3;
    paths.push_back(folder.Path("F" + std::to_string(i) + (isText ? ".TXT" : ".TIM")));
    if (i == kFailing) continue;  // missing: the batch's one failure
    WriteBytes(paths.back(), isText ? text : tim);
    if (isText && i < kFailing) ++noticesBefore;
  }
  NoticeRecorder notices;
  const TRewriteOptions options;

  const TRequestEnd result = RewriteTimFiles(paths, options, notices.Sink());

  EXPECT_EQ(result.FilesDone, kFailing);
  ASSERT_TRUE(result.Error);
  EXPECT_EQ(result.Error->Path(), paths[kFailing]);
  EXPECT_EQ(notices.Seen.size(), noticesBefore);
  const Bytes rewritten = Rewritten(tim, 32, options);
  for (std::size_t i = 0; i < kFiles; ++i) {
    if (i == kFailing) continue;
    const bool isText = i % 7 == 3;
    const Bytes expected = isText ? text : (i < kFailing ? rewritten : tim);
    ASSERT_EQ(ReadBytes(paths[i]), expected) << paths[i];
  }
  EXPECT_EQ(folder.Names().size(), kFiles - 1) << "no temporary or backup file anywhere";
}

}  // namespace

#ifndef _WIN32
// The process ends just before call `k` of its rewrite: a kill at any instant,
// made exact by the seam. Or, with `interrupt`, a SIGINT comes then, and the
// process ends as the program's own would.
int RunKilledAt(std::size_t k, const std::string& path, const TRewriteOptions& options, bool interrupt = false) {
  return RunEndedAt(k, interrupt, [&](FileOps& ops) {
    RewriteTimFiles(
        {path}, options, [](const std::string&, std::string_view) {}, ops);
    return 0;
  });
}

TEST(CrashSweep, AKillAtAnyCallLeavesOldOrNewAndARerunFinishesWithoutLitter) {
  // Rewritten before with both colour options off, from `older`: an older
  // backup is its own former version.
  const Bytes older = MakeTim(SamplePalette(256), 2 * 1024 + 300);
  const Bytes former = Rewritten(older, 512, TRewriteOptions{false, false});
  for (const bool makeBackup : {false, true}) {
    for (const bool olderBackup : {false, true}) {
      TRewriteOptions options;
      options.MakeBackup = makeBackup;
      const Bytes rewritten = Rewritten(former, 512, options);
      auto prepare = [&](const TempFolder& folder) {
        WriteBytes(folder.Path("FACE.TIM"), former);
        if (olderBackup) WriteBytes(folder.Path("FACE.BAK"), older);
      };
      std::size_t calls = 0;
      {
        TempFolder folder;
        prepare(folder);
        FaultyFileOps counting;
        RewriteTimFiles(
            {folder.Path("FACE.TIM")}, options, [](const std::string&, std::string_view) {}, counting);
        calls = counting.Calls.size();
      }
      for (std::size_t k = 0; k <= calls; ++k) {
        SCOPED_TRACE((makeBackup ? "backup" : "no backup") + std::string(olderBackup ? ", older backup" : "") +
                     ": killed before call " + std::to_string(k));
        TempFolder folder;
        prepare(folder);

        RunKilledAt(k, folder.Path("FACE.TIM"), options);

        const auto source = ReadBytes(folder.Path("FACE.TIM"));
        EXPECT_TRUE(source == former || source == rewritten) << "the name must hold the old or the whole new file";
        const std::optional<Bytes> olderOrNone = olderBackup ? std::optional<Bytes>(older) : std::nullopt;
        if (!makeBackup) {
          EXPECT_EQ(ReadBytes(folder.Path("FACE.BAK")), olderOrNone);
        }

        // The same command again finishes the job and leaves nothing behind.
        NoticeRecorder notices;
        RewriteTimFile(folder.Path("FACE.TIM"), options, notices.Sink());
        EXPECT_TRUE(notices.Seen.empty());
        EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), rewritten);
        const auto backup = ReadBytes(folder.Path("FACE.BAK"));
        if (makeBackup) {
          EXPECT_TRUE(backup == former || backup == rewritten);
        } else {
          EXPECT_EQ(backup, olderOrNone);
        }
        using Names = std::vector<std::string>;
        const Names expected = makeBackup || olderBackup ? Names{"FACE.BAK", "FACE.TIM"} : Names{"FACE.TIM"};
        EXPECT_EQ(folder.Names(), expected);
      }
    }
  }
}

TEST(CrashSweep, AnInterruptRemovesTheTemporaryFileAndLeavesTheFile) {
  const Bytes former = MakeTim(SamplePalette(256), 5000);
  std::vector<Op> calls;
  {
    TempFolder folder;
    WriteBytes(folder.Path("FACE.TIM"), former);
    FaultyFileOps counting;
    RewriteTimFiles(
        {folder.Path("FACE.TIM")}, TRewriteOptions(), [](const std::string&, std::string_view) {}, counting);
    calls = counting.Calls;
  }
  // Every call while the temporary file exists, until the file's turn comes
  // (its look at the file before the rename): writing, flushing, closing it.
  const std::size_t created =
      static_cast<std::size_t>(std::find(calls.begin(), calls.end(), Op::CreateTemp) - calls.begin());
  const std::size_t named = static_cast<std::size_t>(
      std::find_if(calls.begin(), calls.end(), [](Op op) { return op == Op::ReadAt || op == Op::Commit; }) -
      calls.begin());
  ASSERT_LT(created, named);
  for (std::size_t k = created + 1; k < named; ++k) {
    SCOPED_TRACE("SIGINT before call " + std::to_string(k) + " (" + NameOf(calls[k]) + ")");
    TempFolder folder;
    WriteBytes(folder.Path("FACE.TIM"), former);

    const int status = RunKilledAt(k, folder.Path("FACE.TIM"), TRewriteOptions(), true);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "ended by the signal, status " << status;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"FACE.TIM"});
    EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), former);
  }
}
#endif

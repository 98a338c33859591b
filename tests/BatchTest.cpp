// The batch works ahead of the file it finishes, yet it must look exactly
// sequential: the files done form a prefix of the input, notices come in
// input order, and a failure at any stage of file k leaves every later file
// as it was, with nothing prepared for them left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "batch/Batch.h"
#include "replace/FileNames.h"
#include "Limits.h"
#include "TestSupport.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// The real seam, failing one kind of call for one chosen file (by the name
// of the file, its temporary file, or, for folders, after that file has
// taken its name). Calls come from the batch's threads.
class FileFaultOps : public ForwardingFileOps {
 public:
  FileFaultOps(Op op, std::string victim, std::error_code error)
      : FailOp(op), Victim(std::move(victim)), Error(error) {}

  std::set<std::string> FlushedFolders() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Flushed;
  }

  std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) override {
    return Hits(Op::OpenToRead, path) ? Error : Real.OpenToRead(path, file, info);
  }
  std::error_code Claim(const std::string& path, FileHandle& file) override {
    return Hits(Op::Claim, path) ? Error : Real.Claim(path, file);
  }
  std::error_code CreateTemp(const std::string& path, FileHandle source, FileHandle& file) override {
    const std::error_code error = Real.CreateTemp(path, source, file);
    std::lock_guard<std::mutex> lock(Mutex);
    if (!error) Temps[file] = path;
    return error;
  }
  // So that each new copy is flushed on its own, and the victim's fails.
  std::error_code FlushFileSystem(FileHandle file) override {
    return FailOp == Op::Flush ? Error : Real.FlushFileSystem(file);
  }
  std::error_code Flush(FileHandle file) override {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      path = Temps[file];
    }
    return Hits(Op::Flush, path) ? Error : Real.Flush(file);
  }
  std::error_code Link(const std::string& existing, const std::string& name) override {
    return Hits(Op::Link, existing) ? Error : Real.Link(existing, name);
  }
  std::error_code Replace(const std::string& from, const std::string& to) override {
    return Hits(Op::Replace, to) ? Error : Real.Replace(from, to);
  }
  std::error_code Commit(FileHandle file, const std::string& path, const std::string& target) override {
    if (Hits(Op::Commit, target)) return Error;
    const std::error_code error = Real.Commit(file, path, target);
    std::lock_guard<std::mutex> lock(Mutex);
    VictimNamed |= !error && Matches(target);
    return error;
  }
  std::error_code FlushFolder(const std::string& folder) override {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Flushed.insert(folder);
      if (FailOp == Op::FlushFolder && VictimNamed && !Done) {
        Done = true;
        return Error;
      }
    }
    return Real.FlushFolder(folder);
  }

 private:
  bool Matches(const std::string& path) const {
    // F0042.TIM and its F0042.TMP.
    return path.find(Victim) != std::string::npos;
  }
  bool Hits(Op op, const std::string& path) {
    std::lock_guard<std::mutex> lock(Mutex);
    if (op != FailOp || Done || !Matches(path)) return false;
    Done = true;
    return true;
  }

  const Op FailOp;
  const std::string Victim;
  const std::error_code Error;
  std::mutex Mutex;
  std::map<FileHandle, std::string> Temps;
  std::set<std::string> Flushed;
  bool VictimNamed = false;
  bool Done = false;
};

std::string NameOfFile(std::size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%04zu.", i);
  return name;
}

// F0000.TIM, F0001.TIM... in `folder`, each holding `content`.
std::vector<std::string> WriteTimFiles(const TempFolder& folder, std::size_t count, const Bytes& content) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    paths.push_back(folder.Path(NameOfFile(i) + "TIM"));
    WriteBytes(paths.back(), content);
  }
  return paths;
}

// A missing file ends the batch: the files before it done, those after it
// as they were.
TEST(RewriteTimFiles, StopsAtTheFirstInOutErrorAndLeavesLaterFiles) {
  TempFolder folder;
  const Bytes tim = MakeTim(SamplePalette(16), 64);
  const Bytes text = {'n', 'o', 't', 'e'};
  WriteBytes(folder.Path("A.TIM"), tim);
  WriteBytes(folder.Path("B.TXT"), text);
  WriteBytes(folder.Path("D.TIM"), tim);
  NoticeRecorder notices;
  const TRewriteOptions options;

  const TRequestEnd result =
      RewriteTimFiles({folder.Path("A.TIM"), folder.Path("B.TXT"), folder.Path("C.TIM"), folder.Path("D.TIM")}, options,
                      notices.Sink());

  EXPECT_EQ(result.FilesDone, 2u);
  ASSERT_TRUE(result.Error);
  EXPECT_EQ(result.Error->Path(), folder.Path("C.TIM"));
  EXPECT_EQ(notices.Seen, (std::vector<Notice>{{folder.Path("B.TXT"), "NOT TIM FILE!"}}));
  EXPECT_EQ(ReadBytes(folder.Path("A.TIM")), Rewritten(tim, 32, options));
  EXPECT_EQ(ReadBytes(folder.Path("D.TIM")), tim);
}

TEST(Pipeline, AFailureAtAnyStageOfFileKLeavesExactlyThePrefixDone) {
  constexpr std::size_t kFiles = 300;
  const Bytes former = MakeTim(SamplePalette(16), 700);
  // Stages that end the batch, and stages that end in the file's notice.
  const struct {
    Op Stage;
    Fault Failure;
    std::string_view Notice;  // empty: the batch ends in an error
  } stages[] = {
      {Op::OpenToRead, Fault::AccessDenied, {}},
      {Op::Claim, Fault::AccessDenied, {}},
      {Op::Flush, Fault::IoError, {}},
      {Op::FlushFolder, Fault::IoError, {}},
      {Op::Link, Fault::AccessDenied, notice::CannotMakeBak},
      {Op::Replace, Fault::AccessDenied, notice::CannotMakeBak},
      {Op::Commit, Fault::AccessDenied, notice::CannotMakeTim},
  };
  for (const auto& stage : stages) {
    for (const std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(137), kFiles - 1}) {
      SCOPED_TRACE(std::string(NameOf(stage.Stage)) + " fails for file " + std::to_string(k));
      TempFolder folder;
      const std::vector<std::string> paths = WriteTimFiles(folder, kFiles, former);
      TRewriteOptions options;
      options.MakeBackup = stage.Stage == Op::Link || stage.Stage == Op::Replace;
      const Bytes rewritten = Rewritten(former, 32, options);
      FileFaultOps ops(stage.Stage, NameOfFile(k), ErrorOf(stage.Failure));
      NoticeRecorder notices;

      const TRequestEnd result = RewriteTimFiles(paths, options, notices.Sink(), ops);

      Names expectedNames;
      if (stage.Notice.empty()) {
        ASSERT_TRUE(result.Error);
        // A failed folder flush comes once file k has its name; the batch
        // ends there, every file named so far counted done.
        if (stage.Stage == Op::FlushFolder) {
          EXPECT_GT(result.FilesDone, k);
          EXPECT_EQ(result.Error->Path(), paths[result.FilesDone - 1]) << "the last file renamed in the folder";
          EXPECT_EQ(std::string(result.Error->what()).rfind(FsPath(paths[0]).parent_path().u8string() + ": ", 0), 0u);
        } else {
          EXPECT_EQ(result.FilesDone, k);
          // The error belongs to the file; its text names the new copy where
          // that is what failed.
          EXPECT_EQ(result.Error->Path(), paths[k]);
          if (stage.Stage == Op::Flush) {
            EXPECT_EQ(std::string(result.Error->what()).rfind(TempPathOf(paths[k]) + ": ", 0), 0u);
          }
        }
        EXPECT_TRUE(notices.Seen.empty());
        for (std::size_t i = 0; i < kFiles; ++i) {
          ASSERT_EQ(ReadBytes(paths[i]), i < result.FilesDone ? rewritten : former) << i;
          expectedNames.push_back(NameOfFile(i) + "TIM");
        }
      } else {
        EXPECT_FALSE(result.Error);
        EXPECT_EQ(result.FilesDone, kFiles);
        EXPECT_EQ(notices.Seen, (std::vector<Notice>{{paths[k], std::string(stage.Notice)}}));
        for (std::size_t i = 0; i < kFiles; ++i) {
          ASSERT_EQ(ReadBytes(paths[i]), i == k ? former : rewritten) << i;
          expectedNames.push_back(NameOfFile(i) + "TIM");
          if (options.MakeBackup && i != k) expectedNames.push_back(NameOfFile(i) + "BAK");
        }
      }
      std::sort(expectedNames.begin(), expectedNames.end());
      EXPECT_EQ(folder.Names(), expectedNames) << "nothing prepared ahead is left behind";
    }
  }
}

TEST(Pipeline, NoticesComeInInputOrderWhateverTheWindow) {
  TempFolder folder;
  std::vector<std::string> paths;
  std::vector<Notice> expected;
  const Bytes tim = MakeTim(SamplePalette(16), 3000);
  for (std::size_t i = 0; i < 200; ++i) {
    paths.push_back(folder.Path(NameOfFile(i) + "TIM"));
    if (i % 3 == 1) {
      WriteBytes(paths.back(), Bytes{'t', 'e', 'x', 't'});
      expected.push_back({paths.back(), std::string(notice::NotTim)});
    } else if (i % 7 == 2) {
      WriteBytes(paths.back(), MakeTim(Bytes(600, 0x11), 8));
      expected.push_back({paths.back(), std::string(notice::ClutTooLong)});
    } else {
      WriteBytes(paths.back(), tim);
    }
  }
  // Groups of one, of seven (the last one short), and of 128; and a bound of
  // bytes that holds two files, so that most groups are cut short by it.
  const struct {
    std::size_t Files;
    std::uint64_t Bytes;
    std::size_t Workers;
  } groups[] = {{1, 1, 0}, {1, 1, 1}, {7, 64ull << 20, 4}, {128, 64ull << 20, 24}, {128, 8 * 1024, 24}};
  for (const auto& group : groups) {
    SCOPED_TRACE("groups of " + std::to_string(group.Files) + " files, " + std::to_string(group.Bytes) + " bytes, " +
                 std::to_string(group.Workers) + " workers");
    TLimits limits;
    limits.GroupFiles = group.Files;
    limits.GroupBytes = group.Bytes;
    limits.Workers = group.Workers;
    const TScopedLimits inForce(limits);
    NoticeRecorder notices;

    const TRequestEnd result = RewriteTimFiles(paths, TRewriteOptions(), notices.Sink(), SystemFileOps());

    EXPECT_FALSE(result.Error);
    EXPECT_EQ(result.FilesDone, paths.size());
    EXPECT_EQ(notices.Seen, expected);
  }
}

// A stop (the window's close or Esc) between two files: those before it are
// done, the rest untouched. One that comes while a group is being prepared
// prepares no more of it: no new copies made only to be removed.
TEST(Pipeline, AStopLeavesTheRestUntouchedAndNoTemporaryFiles) {
  const Bytes tim = MakeTim(SamplePalette(16), 3000);
  const struct {
    const char* Name;
    Op When;
    std::size_t After;  // calls of it before the stop
    std::size_t Done;
    std::ptrdiff_t Copies;  // new copies made
  } cases[] = {
      {"between files", Op::Commit, 40, 40, 150},
      {"as the first new copy is made", Op::CreateTemp, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLimits limits;
    limits.Workers = 0;  // one file after another, so that the stop falls at one place
    const TScopedLimits inForce(limits);
    TempFolder folder;
    const std::vector<std::string> paths = WriteTimFiles(folder, 150, tim);
    FaultyFileOps ops;
    std::atomic<std::size_t> seen{0};
    ops.BeforeCall = [&](std::size_t, Op op) {
      if (op == c.When) ++seen;
    };

    const TRequestEnd result =
        RewriteTimFiles(paths, TRewriteOptions(), NoticeRecorder().Sink(), ops, [&] { return seen >= c.After; });

    EXPECT_TRUE(result.Stopped);
    EXPECT_EQ(result.FilesDone, c.Done);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      ASSERT_EQ(ReadBytes(paths[i]), i < c.Done ? Rewritten(tim, 32, TRewriteOptions()) : tim) << i;
    }
    EXPECT_EQ(folder.Names().size(), paths.size()) << "no temporary file left";
    EXPECT_EQ(std::count(ops.Calls.begin(), ops.Calls.end(), Op::CreateTemp), c.Copies);
  }
}

TEST(Pipeline, FilesFromSeveralFoldersAreEachMadeDurable) {
  TempFolder folder;
  const Bytes tim = MakeTim(SamplePalette(16), 500);
  std::vector<std::string> paths;
  std::set<std::string> folders;
  for (const char* sub : {"A", "B", "C"}) {
    std::filesystem::create_directory(FsPath(folder.Path(sub)));
    folders.insert(folder.Path(sub));
  }
  for (std::size_t i = 0; i < 90; ++i) {
    const std::string sub = std::string(1, static_cast<char>('A' + i % 3));
    paths.push_back(folder.Path(sub + "/" + NameOfFile(i) + "TIM"));
    WriteBytes(paths.back(), tim);
  }
  TRewriteOptions options;
  options.MakeBackup = true;
  FileFaultOps ops(Op::Read, "never", {});  // fails nothing; records the folders flushed

  const TRequestEnd result = RewriteTimFiles(paths, options, NoticeRecorder().Sink(), ops);

  EXPECT_FALSE(result.Error);
  for (const std::string& path : paths) {
    ASSERT_EQ(ReadBytes(path), Rewritten(tim, 32, options)) << path;
    ASSERT_EQ(ReadBytes(BackupPathOf(path)), tim) << path;
  }
  EXPECT_EQ(ops.FlushedFolders(), folders);
}

}  // namespace

namespace {

// Another program shortens or lengthens the file while it is being
// rewritten: after it was judged, or (where a claimed file can still be
// written, on POSIX) while its new copy is being written or waits for its
// group to be put in place; or it puts another file in its place then.
class ChangingSourceOps : public ForwardingFileOps {
 public:
  enum class When { BeforeClaim, DuringCopy, BeforeRename, DuringBackup };
  ChangingSourceOps(When when, std::function<void(const std::string&)> change)
      : Moment(when), Change(std::move(change)) {}

  std::error_code OpenToRead(const std::string& path, FileHandle& file, TFileInfo& info) override {
    const std::error_code error = Real.OpenToRead(path, file, info);
    Remember(file, path);
    return error;
  }
  std::error_code Claim(const std::string& path, FileHandle& file) override {
    if (Moment == When::BeforeClaim) ChangeOnce(path);
    const std::error_code error = Real.Claim(path, file);
    Remember(file, path);
    return error;
  }
  std::error_code CopyRest(FileHandle from, FileHandle to, std::uint64_t count, std::uint64_t& done) override {
    if (Moment == When::DuringCopy) ChangeOnce(PathOf(from));
    return Real.CopyRest(from, to, count, done);
  }
  // Once the group's new copies are on the disk: the files wait for their turn.
  std::error_code Flush(FileHandle file) override {
    if (Moment == When::BeforeRename) ChangeOnce("FACE");
    return Real.Flush(file);
  }
  std::error_code FlushFileSystem(FileHandle file) override {
    if (Moment == When::BeforeRename) ChangeOnce("FACE");
    return Real.FlushFileSystem(file);
  }
  std::error_code Link(const std::string& existing, const std::string& name) override {
    if (Moment == When::DuringBackup) ChangeOnce(existing);
    return Real.Link(existing, name);
  }

 private:
  // Calls come from the batch's threads.
  void Remember(FileHandle file, const std::string& path) {
    std::lock_guard<std::mutex> lock(Mutex);
    Opened[file] = path;
  }
  std::string PathOf(FileHandle file) {
    std::lock_guard<std::mutex> lock(Mutex);
    return Opened[file];
  }
  void ChangeOnce(const std::string& path) {
    std::lock_guard<std::mutex> lock(Mutex);
    if (Changed || path.find("FACE") == std::string::npos) return;
    Changed = true;
    Change(path);
  }

  const When Moment;
  const std::function<void(const std::string&)> Change;
  std::mutex Mutex;
  std::map<FileHandle, std::string> Opened;
  bool Changed = false;
};

// A full disk that refuses even the removal of a new copy (exFAT through
// FUSE: the rename and the removal of the open NAME.TMP both fail with "no
// space"): every NAME.TMP left is said, by the error that ends the batch and
// in a report of its own, never under a notice that promises none.
class FullDiskOps : public ForwardingFileOps {
 public:
  std::error_code Commit(FileHandle, const std::string&, const std::string&) override {
    return ErrorOf(Fault::DiskFull);
  }
  std::error_code Discard(FileHandle file, const std::string&) override {
    Real.Close(file);
    return ErrorOf(Fault::DiskFull);
  }
};

TEST(Pipeline, ANewCopyThatCannotBeRemovedIsSaid) {
  TempFolder folder;
  const Bytes former = MakeTim(SamplePalette(16), 300);
  const std::vector<std::string> paths = WriteTimFiles(folder, 5, former);
  FullDiskOps ops;
  NoticeRecorder notices;
  std::vector<std::string> reported;  // the files reported in error
  const ReportSink report = [&](const TFileReport& file) {
    if (file.Outcome == TFileOutcome::Error) reported.push_back(file.Path);
  };

  const TRequestEnd result = RewriteTimFiles(paths, TRewriteOptions(), notices.Sink(), ops, {}, report);

  EXPECT_EQ(notices.Seen, (std::vector<Notice>{{paths[0], std::string(notice::CannotMakeTim)}}));
  ASSERT_TRUE(result.Error);
  EXPECT_EQ(result.Error->Path(), paths[0]);
  EXPECT_EQ(result.Error->code(), ErrorOf(Fault::DiskFull));
  EXPECT_EQ(reported, paths) << "the first file ends the batch; each later one's copy is left too";
  // Every temporary file on the disk is named in the error.
  std::size_t left = 0;
  for (const std::string& name : folder.Names()) {
    if (!HasExtension(name, ".tmp")) continue;
    ++left;
    EXPECT_NE(std::string(result.Error->what()).find(folder.Path(name) + " could not be removed"), std::string::npos)
        << result.Error->what();
  }
  EXPECT_EQ(left, paths.size());
  for (const std::string& path : paths) EXPECT_EQ(ReadBytes(path), former);
}

TEST(Pipeline, ASourceThatChangesLengthWhileItIsCopiedIsRefusedUntouched) {
  const Bytes former = MakeTim(SamplePalette(16), 100000);
  const Bytes shorter(former.begin(), former.begin() + 542);
  Bytes longer = former;
  longer.resize(former.size() + 4096, 0x5A);
  using When = ChangingSourceOps::When;
  const struct {
    const char* Name;
    When Moment;
    const Bytes& Becomes;
    bool Replaced;  // another file put in its place, rather than the file written
    bool Backup;
  } cases[] = {
      {"shortened after it was judged", When::BeforeClaim, shorter, false, false},
      {"lengthened after it was judged", When::BeforeClaim, longer, false, false},
#ifndef _WIN32
      {"shortened while it is copied", When::DuringCopy, shorter, false, false},
      {"lengthened while it is copied", When::DuringCopy, longer, false, false},
      {"lengthened while it waits for its group", When::BeforeRename, longer, false, false},
      {"shortened while it waits for its group, with a backup", When::BeforeRename, shorter, false, true},
      {"another file put in its place while it waits", When::BeforeRename, former, true, false},
      {"another file put in its place while its backup is made", When::DuringBackup, former, true, true},
      {"lengthened while its backup is made", When::DuringBackup, longer, false, true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path("FACE.TIM");
    const std::string next = folder.Path("NEXT.TIM");
    WriteBytes(path, former);
    WriteBytes(next, former);
    ChangingSourceOps ops(c.Moment, [&](const std::string&) {
      if (!c.Replaced) return WriteBytes(path, c.Becomes);
      WriteBytes(folder.Path("other"), c.Becomes);
      fs::rename(FsPath(folder.Path("other")), FsPath(path));
    });
    std::vector<TFileOutcome> outcomes;
    const ReportSink report = [&](const TFileReport& file) { outcomes.push_back(file.Outcome); };
    TRewriteOptions options;
    options.MakeBackup = c.Backup;

    const TRequestEnd result = RewriteTimFiles({path, next}, options, NoticeRecorder().Sink(), ops, {}, report);

    EXPECT_TRUE(result.Error);
    if (result.Error) {
      EXPECT_EQ(result.Error->code(),
                MakeErrorCode(c.Replaced ? TFileError::NameTaken : TFileError::ChangedDuringCopy));
      EXPECT_EQ(result.Error->Path(), path);
    }
    EXPECT_EQ(result.FilesDone, 0u);
    EXPECT_EQ(outcomes, std::vector<TFileOutcome>{TFileOutcome::Error}) << "never reported rewritten or unchanged";
    EXPECT_EQ(ReadBytes(path), c.Becomes) << "left as the other program made it";
    EXPECT_EQ(ReadBytes(next), former) << "the batch ended before the next file";
    if (c.Moment == When::DuringBackup) {
      // The backup is a second name of the file as it now is.
      EXPECT_EQ(ReadBytes(folder.Path("FACE.BAK")), c.Becomes);
      EXPECT_EQ(folder.Names(), (Names{"FACE.BAK", "FACE.TIM", "NEXT.TIM"})) << "no new copy left";
    } else {
      EXPECT_EQ(folder.Names(), (Names{"FACE.TIM", "NEXT.TIM"})) << "no new copy left";
    }
  }
}

// A restore too: the file another program lengthened after the backup was
// judged its own former version is not replaced by it; the appended bytes stay.
TEST(Pipeline, ARestoreLeavesAFileThatChangedAfterItWasJudged) {
#ifdef _WIN32
  GTEST_SKIP() << "a claimed file cannot be written by others on Windows";
#endif
  TempFolder folder;
  const std::string path = folder.Path("FACE.TIM");
  const Bytes former = MakeTim(SamplePalette(16), 300);
  Bytes longer = Rewritten(former, 32, TRewriteOptions());
  longer.resize(longer.size() + 100, 0x5A);
  WriteBytes(path, Rewritten(former, 32, TRewriteOptions()));
  WriteBytes(folder.Path("FACE.BAK"), former);
  ChangingSourceOps ops(ChangingSourceOps::When::BeforeClaim, [&](const std::string&) { WriteBytes(path, longer); });

  const TRequestEnd result = RestoreBackups({path}, false, NoticeRecorder().Sink(), ops);

  ASSERT_TRUE(result.Error);
  EXPECT_EQ(result.Error->code(), MakeErrorCode(TFileError::ChangedDuringCopy));
  EXPECT_EQ(ReadBytes(path), longer);
  EXPECT_EQ(ReadBytes(folder.Path("FACE.BAK")), former);
}

}  // namespace

#ifndef _WIN32
// The batch sizes its groups from the open-file limit: under a limit of 64,
// soft and hard, a batch of 10,000 files goes through to its end.
TEST(OpenFileLimit, ABatchOfTenThousandFilesCompletesUnderALimitOf64) {
  TempFolder folder;
  const Bytes tim = MakeTim(SamplePalette(16), 40);
  const std::vector<std::string> paths = WriteTimFiles(folder, 10000, tim);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    const TRequestEnd result = RewriteTimFiles(paths, TRewriteOptions(), [](const std::string&, std::string_view) {});
    if (result.Error) std::fprintf(stderr, "%s: %s\n", result.Error->Path().c_str(), result.Error->what());
    _exit(result.Error ? 2 : result.FilesDone == paths.size() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a file operation failed (see above); 1: the batch stopped short";
  const Bytes rewritten = Rewritten(tim, 32, TRewriteOptions());
  for (const std::string& path : paths) ASSERT_EQ(ReadBytes(path), rewritten) << path;
}
#endif

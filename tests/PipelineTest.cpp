// The batch works ahead of the file it finishes, yet it must look exactly
// sequential: the files done form a prefix of the input, notices come in
// input order, and a failure at any stage of file k leaves every later file
// as it was, with nothing prepared for them left behind.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "RewriteTimFile.h"
#include "TestSupport.h"

namespace {

using Names = std::vector<std::string>;

// The real seam, failing one kind of call for one chosen file (by the name
// of the file, its temporary file, or, for folders, after that file has
// taken its name). Calls come from the pipeline's threads.
class FileFaultOps : public FileOps {
 public:
  FileFaultOps(Op op, std::string victim, std::error_code error)
      : FailOp(op), Victim(std::move(victim)), Error(error) {}

  std::set<std::string> FlushedFolders() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Flushed;
  }

  std::error_code ResolveLinks(const std::string& path, std::string& target) override {
    return Real.ResolveLinks(path, target);
  }
  std::error_code OpenSource(const std::string& path, FileHandle& file, TFileInfo& info) override {
    return Hits(Op::OpenSource, path) ? Error : Real.OpenSource(path, file, info);
  }
  std::error_code CreateTemp(const std::string& path, FileHandle source, FileHandle& file) override {
    const std::error_code error = Real.CreateTemp(path, source, file);
    std::lock_guard<std::mutex> lock(Mutex);
    if (!error) Temps[file] = path;
    return error;
  }
  std::error_code Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) override {
    return Real.Read(file, buffer, count, done);
  }
  std::error_code Write(FileHandle file, const void* buffer, std::size_t count) override {
    return Real.Write(file, buffer, count);
  }
  std::error_code CopyRest(FileHandle from, FileHandle to, std::uint64_t count) override {
    return Real.CopyRest(from, to, count);
  }
  std::error_code Flush(FileHandle file) override {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      path = Temps[file];
    }
    return Hits(Op::Flush, path) ? Error : Real.Flush(file);
  }
  std::error_code StartFlush(FileHandle file) override { return Real.StartFlush(file); }
  std::error_code Close(FileHandle file) override { return Real.Close(file); }
  TFileKind Identify(const std::string& path, TFileId& id) override { return Real.Identify(path, id); }
  std::error_code WriteNewFile(const std::string& path, const void* data, std::size_t size) override {
    return Real.WriteNewFile(path, data, size);
  }
  std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) override {
    return Real.ListFolder(folder, entries);
  }
  std::error_code Delete(const std::string& path) override { return Real.Delete(path); }
  std::error_code Link(const std::string& existing, const std::string& name) override {
    return Hits(Op::Link, existing) ? Error : Real.Link(existing, name);
  }
  std::error_code Rename(const std::string& from, const std::string& to) override { return Real.Rename(from, to); }
  std::error_code Replace(const std::string& from, const std::string& to) override {
    if (Hits(Op::Replace, to)) return Error;
    const std::error_code error = Real.Replace(from, to);
    std::lock_guard<std::mutex> lock(Mutex);
    VictimNamed |= !error && Matches(to);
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
  bool CanReplaceWhileOpen() const override { return Real.CanReplaceWhileOpen(); }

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

  FileOps& Real = SystemFileOps();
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

TEST(Pipeline, AFailureAtAnyStageOfFileKLeavesExactlyThePrefixDone) {
  constexpr std::size_t kFiles = 300;
  const Bytes former = MakeTim(SamplePalette(16), 700);
  // Stages that end the batch, and stages that end in the file's notice.
  const struct {
    Op Stage;
    Fault Failure;
    std::string_view Notice;  // empty: the batch ends in an error
  } stages[] = {
      {Op::OpenSource, Fault::AccessDenied, {}},
      {Op::Flush, Fault::IoError, {}},
      {Op::FlushFolder, Fault::IoError, {}},
      {Op::Link, Fault::AccessDenied, notice::CannotMakeBak},
      {Op::Replace, Fault::AccessDenied, notice::CannotMakeTim},
  };
  for (const auto& stage : stages) {
    for (const std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(137), kFiles - 1}) {
      SCOPED_TRACE(std::string(NameOf(stage.Stage)) + " fails for file " + std::to_string(k));
      TempFolder folder;
      std::vector<std::string> paths;
      for (std::size_t i = 0; i < kFiles; ++i) {
        paths.push_back(folder.Path(NameOfFile(i) + "TIM"));
        WriteBytes(paths.back(), former);
      }
      TRewriteOptions options;
      options.MakeBackup = stage.Stage == Op::Link;
      const Bytes rewritten = Rewritten(former, 32, options);
      FileFaultOps ops(stage.Stage, NameOfFile(k), ErrorOf(stage.Failure));
      NoticeRecorder notices;

      const TBatchResult result = RewriteTimFiles(paths, options, notices.Sink(), ops);

      Names expectedNames;
      if (stage.Notice.empty()) {
        ASSERT_TRUE(result.Error);
        // A failed folder flush comes once file k has its name; the batch
        // ends there, every file named so far counted done.
        if (stage.Stage == Op::FlushFolder) {
          EXPECT_GT(result.FilesDone, k);
          EXPECT_EQ(result.Error->Path(), FsPath(paths[0]).parent_path().u8string());
        } else {
          EXPECT_EQ(result.FilesDone, k);
          // The error names the file it met: the file, or its new copy.
          EXPECT_EQ(result.Error->Path(), stage.Stage == Op::Flush ? TempPathOf(paths[k]) : paths[k]);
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
  // Flush groups of one, of three (the last one short), and of 64; and a
  // window of bytes that holds two files, so that most wait for room.
  for (const TBatchWindow window : {TBatchWindow{1, 1, 0}, TBatchWindow{1, 1, 1}, TBatchWindow{7, 64ull << 20, 4},
                                    TBatchWindow{128, 64ull << 20, 24}, TBatchWindow{128, 8 * 1024, 24}}) {
    SCOPED_TRACE("window of " + std::to_string(window.Files) + " files, " + std::to_string(window.Bytes) +
                 " bytes, " + std::to_string(window.Workers) + " workers");
    NoticeRecorder notices;

    const TBatchResult result = RewriteTimFiles(paths, TRewriteOptions(), notices.Sink(), SystemFileOps(), {}, window);

    EXPECT_FALSE(result.Error);
    EXPECT_EQ(result.FilesDone, paths.size());
    EXPECT_EQ(notices.Seen, expected);
  }
}

TEST(Pipeline, AStopBetweenFilesLeavesTheRestUntouchedAndNoTemporaryFiles) {
  TempFolder folder;
  const Bytes tim = MakeTim(SamplePalette(16), 3000);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < 150; ++i) {
    paths.push_back(folder.Path(NameOfFile(i) + "TIM"));
    WriteBytes(paths.back(), tim);
  }
  std::size_t asked = 0;

  const TBatchResult result = RewriteTimFiles(paths, TRewriteOptions(), NoticeRecorder().Sink(), SystemFileOps(),
                                              [&asked] { return ++asked > 40; });

  EXPECT_TRUE(result.Stopped);
  EXPECT_EQ(result.FilesDone, 40u);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(ReadBytes(paths[i]), i < 40 ? Rewritten(tim, 32, TRewriteOptions()) : tim) << i;
  }
  EXPECT_EQ(folder.Names().size(), paths.size()) << "no temporary file left";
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

  const TBatchResult result = RewriteTimFiles(paths, options, NoticeRecorder().Sink(), ops);

  EXPECT_FALSE(result.Error);
  for (const std::string& path : paths) {
    ASSERT_EQ(ReadBytes(path), Rewritten(tim, 32, options)) << path;
    ASSERT_EQ(ReadBytes(BackupPathOf(path)), tim) << path;
  }
  EXPECT_EQ(ops.FlushedFolders(), folders);
}

}  // namespace

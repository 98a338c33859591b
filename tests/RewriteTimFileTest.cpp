// The file rewrite on real files in a temporary folder: its main paths, its
// notices, its errors, and the ways it keeps the user's data whatever happens.
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/Batch.h"
#include "replace/FileNames.h"
#include "TestSupport.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

class RewriteTimFileTest : public ::testing::Test {
 protected:
  // Writes `bytes` as `name` and rewrites it; returns what the call threw, if anything.
  std::optional<EInOutError> Rewrite(const std::string& name, const TRewriteOptions& options,
                                     FileOps& ops = SystemFileOps()) {
    try {
      RewriteTimFile(Folder.Path(name), options, Notices.Sink(), ops);
    } catch (const EInOutError& error) {
      return error;
    }
    return std::nullopt;
  }
  std::vector<std::string> NoticeTexts() const {
    std::vector<std::string> texts;
    for (const Notice& n : Notices.Seen) texts.push_back(n.Text);
    return texts;
  }

  TempFolder Folder;
  NoticeRecorder Notices;
  TRewriteOptions Options;  // the start-up options: semi on, black cut out, no backup
};

using Names = std::vector<std::string>;

// Index of the last call of `op` before index `limit`.
std::size_t LastIndexOf(const std::vector<Op>& calls, Op op, std::size_t limit) {
  for (std::size_t i = std::min(limit, calls.size()); i-- > 0;) {
    if (calls[i] == op) return i;
  }
  throw std::logic_error(std::string("no call of ") + NameOf(op));
}

std::size_t FirstIndexOf(const std::vector<Op>& calls, Op op) {
  return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), op) - calls.begin());
}

TEST_F(RewriteTimFileTest, RewritesOnlyThePaletteBytes) {
  // Entries 0x8000, 0x0001, 0xFFFF, 0x0000 under the start-up options.
  const Bytes palette = {0x00, 0x80, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00};
  const Bytes before = MakeTim(palette, 100);
  Bytes expected = before;
  const Bytes rewritten = {0x00, 0x00, 0x01, 0x80, 0xFF, 0xFF, 0x00, 0x00};
  std::copy(rewritten.begin(), rewritten.end(), expected.begin() + 20);
  WriteBytes(Folder.Path("FACE.TIM"), before);

  EXPECT_FALSE(Rewrite("FACE.TIM", Options));

  EXPECT_EQ(ReadBytes(Folder.Path("FACE.TIM")), expected);
  EXPECT_EQ(Folder.Names(), Names{"FACE.TIM"});
  EXPECT_TRUE(Notices.Seen.empty());
}

TEST_F(RewriteTimFileTest, CopiesEveryLengthOfPixelDataWhole) {
  // Around the 1024-byte chunk, an odd palette, an empty one, and a large file.
  const struct {
    std::size_t Entries;
    std::size_t PaletteBytes;
    std::size_t Pixels;
  } cases[] = {{16, 32, 0},      {16, 32, 1023}, {16, 32, 1024}, {16, 32, 1025},
               {256, 512, 2048}, {2, 5, 10},     {0, 0, 50},     {256, 512, 8 * 1024 * 1024}};
  for (const auto& c : cases) {
    Bytes palette = SamplePalette(c.Entries);
    palette.resize(c.PaletteBytes, 0x00);
    if (c.PaletteBytes % 2) palette.back() = 0x5A;  // the lone byte must survive as it is
    const Bytes before = MakeTim(palette, c.Pixels);
    WriteBytes(Folder.Path("FACE.TIM"), before);

    EXPECT_FALSE(Rewrite("FACE.TIM", Options));

    const auto after = ReadBytes(Folder.Path("FACE.TIM"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after == Rewritten(before, c.PaletteBytes, Options))
        << "palette " << c.PaletteBytes << " bytes, pixels " << c.Pixels;
    EXPECT_EQ(Folder.Names(), Names{"FACE.TIM"});
  }
}

TEST_F(RewriteTimFileTest, RefusedFilesAreLeftAsTheyWereWithANotice) {
  Bytes truncatedPalette = MakeTim(SamplePalette(16), 0);
  truncatedPalette.resize(20 + 31);
  const struct {
    const char* Name;
    Bytes File;
    std::string_view Notice;
  } cases[] = {
      {"text", Bytes{'T', 'I', 'M', ' ', 'n', 'o', 't', 'e', 's', '\n'}, notice::NotTim},
      {"version byte 1",
       [] {
         Bytes b = MakeTim(SamplePalette(16), 8);
         b[1] = 0x01;
         return b;
       }(),
       notice::NotTim},
      {"empty", Bytes{}, notice::NotTim},
      {"short header", Bytes{0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x2C}, notice::NotTim},
      {"no palette", MakeTim({}, 64, 0x2, 0), notice::NoClut},
      {"513-byte palette", MakeTim(Bytes(513, 0x11), 8), notice::ClutTooLong},
      {"wrapped block length", MakeTim(SamplePalette(16), 8, 0x8, 5), notice::ClutTooLong},
      {"file ends inside its palette", truncatedPalette, notice::ClutTooLong},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder.Path("FACE.TIM");
    WriteBytes(path, c.File);
    WriteBytes(folder.Path("FACE.BAK"), Bytes{'o', 'l', 'd'});
    NoticeRecorder notices;
    Options.MakeBackup = false;

    RewriteTimFile(path, Options, notices.Sink());

    EXPECT_EQ(notices.Seen, (std::vector<Notice>{{path, std::string(c.Notice)}})) << c.Name;
    EXPECT_EQ(ReadBytes(path), c.File) << c.Name;
    EXPECT_EQ(folder.Names(), (Names{"FACE.BAK", "FACE.TIM"})) << c.Name << ": nothing created or deleted";
  }
}

TEST_F(RewriteTimFileTest, MissingFileOrFolderIsAnInOutErrorNamingIt) {
  fs::create_directory(FsPath(Folder.Path("DIR.TIM")));
  for (const char* name : {"GONE.TIM", "DIR.TIM"}) {
    const auto error = Rewrite(name, Options);
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->Path(), Folder.Path(name));
    EXPECT_NE(error->code().value(), 0);
    EXPECT_FALSE(std::string(error->what()).empty());
    EXPECT_NE(std::string(error->what()).back(), '.');
  }
  EXPECT_EQ(Folder.Names(), Names{"DIR.TIM"});
  EXPECT_TRUE(Notices.Seen.empty());
}

TEST_F(RewriteTimFileTest, ATmpSourceIsNeverEmptiedByItsOwnTemporaryFile) {
  // face.tmp too: on a file system that ignores case its temporary name
  // face.TMP is the same file, even where the system reports two.
  for (const std::string name : {"FACE.TMP", "face.tmp"}) {
    TempFolder folder;
    const Bytes before = MakeTim(SamplePalette(16), 64);
    WriteBytes(folder.Path(name), before);
    NoticeRecorder notices;

    EXPECT_THROW(RewriteTimFile(folder.Path(name), Options, notices.Sink()), EInOutError) << name;

    EXPECT_EQ(ReadBytes(folder.Path(name)), before) << name;
    EXPECT_EQ(folder.Names(), Names{name});
  }
}

#ifndef _WIN32
TEST_F(RewriteTimFileTest, ATemporaryNameLinkedToTheSourceIsRefused) {
  const Bytes before = MakeTim(SamplePalette(16), 64);
  WriteBytes(Folder.Path("FACE.TIM"), before);
  ASSERT_EQ(link(Folder.Path("FACE.TIM").c_str(), Folder.Path("FACE.TMP").c_str()), 0);

  EXPECT_TRUE(Rewrite("FACE.TIM", Options));

  EXPECT_EQ(ReadBytes(Folder.Path("FACE.TIM")), before);
}

TEST_F(RewriteTimFileTest, TheNewFileKeepsTheSourcesPermissions) {
  WriteBytes(Folder.Path("FACE.TIM"), MakeTim(SamplePalette(16), 64));
  ASSERT_EQ(chmod(Folder.Path("FACE.TIM").c_str(), 0640), 0);

  EXPECT_FALSE(Rewrite("FACE.TIM", Options));

  struct stat info {};
  ASSERT_EQ(stat(Folder.Path("FACE.TIM").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}
#endif

TEST_F(RewriteTimFileTest, WhenTheNewCopyCannotTakeTheNameTheFileIsAsItWas) {
  const Bytes before = MakeTim(SamplePalette(16), 64);
  for (const bool makeBackup : {false, true}) {
    TempFolder folder;
    WriteBytes(folder.Path("FACE.TIM"), before);
    Options.MakeBackup = makeBackup;
    FaultyFileOps counting;
    RewriteTimFile(folder.Path("FACE.TIM"), Options, Notices.Sink(), counting);
    WriteBytes(folder.Path("FACE.TIM"), before);
    std::filesystem::remove(FsPath(folder.Path("FACE.BAK")));
    FaultyFileOps failing;
    failing.FailAt = LastIndexOf(counting.Calls, Op::Commit, counting.Calls.size());
    failing.Error = ErrorOf(Fault::AccessDenied);
    NoticeRecorder notices;

    RewriteTimFile(folder.Path("FACE.TIM"), Options, notices.Sink(), failing);

    EXPECT_EQ(notices.Seen, (std::vector<Notice>{{folder.Path("FACE.TIM"), std::string(notice::CannotMakeTim)}}));
    EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), before);
    EXPECT_EQ(ReadBytes(folder.Path("FACE.BAK")), makeBackup ? std::optional<Bytes>(before) : std::nullopt);
    EXPECT_FALSE(Exists(folder.Path("FACE.TMP"))) << "the temporary file is removed";
  }
}

TEST_F(RewriteTimFileTest, AFailedWriteOrFlushLeavesTheSourceAndNoTemporaryFile) {
  const Bytes before = MakeTim(SamplePalette(16), 3000);
  for (const Op op : {Op::CreateTemp, Op::Write, Op::CopyRest, Op::Flush}) {
    WriteBytes(Folder.Path("FACE.TIM"), before);
    FaultyFileOps counting;
    ASSERT_FALSE(Rewrite("FACE.TIM", Options, counting));
    WriteBytes(Folder.Path("FACE.TIM"), before);
    // Fail the last such operation before the renames.
    FaultyFileOps failing;
    failing.FailAt = LastIndexOf(counting.Calls, op, FirstIndexOf(counting.Calls, Op::Commit));
    failing.Error = ErrorOf(op == Op::Write ? Fault::DiskFull : Fault::IoError);

    const auto error = Rewrite("FACE.TIM", Options, failing);

    ASSERT_TRUE(error) << NameOf(op);
    EXPECT_EQ(error->code(), failing.Error) << NameOf(op);
    EXPECT_EQ(ReadBytes(Folder.Path("FACE.TIM")), before) << NameOf(op);
    EXPECT_EQ(Folder.Names(), Names{"FACE.TIM"}) << NameOf(op);
    EXPECT_EQ(std::count(failing.Calls.begin(), failing.Calls.end(), Op::Commit), 0) << NameOf(op);
  }
}

TEST_F(RewriteTimFileTest, LongAndJapanesePathsWork) {
  // Folders deep enough that the path passes 255 (and Windows' 260) characters.
  std::string relative;
  for (int i = 0; i < 6; ++i) {
    relative += std::string(50, static_cast<char>('a' + i)) + "/";
    fs::create_directory(FsPath(Folder.Path(relative)));
  }
  const std::string names[] = {relative + "FACE.TIM", "\xE9\xA1\x94\xE3\x81\xAE\xE7\xB5\xB5.TIM"};  // 顔の絵
  for (const std::string& name : names) {
    const Bytes before = MakeTim(SamplePalette(16), 64);
    WriteBytes(Folder.Path(name), before);
    Options.MakeBackup = true;

    EXPECT_FALSE(Rewrite(name, Options));

    EXPECT_EQ(ReadBytes(Folder.Path(name)), Rewritten(before, 32, Options)) << Folder.Path(name).size();
    EXPECT_EQ(ReadBytes(BackupPathOf(Folder.Path(name))), before);
  }
  EXPECT_GT(Folder.Path(names[0]).size(), 300u);
}

TEST(DerivedNames, AreCutAtTheFileNamesLastDotOnly) {
  const struct {
    const char* Source;
    const char* Temp;
    const char* Backup;
  } cases[] = {
      {"/data/FACE.TIM", "/data/FACE.TMP", "/data/FACE.BAK"},
      {"face.tim", "face.TMP", "face.BAK"},
      {"/data/face.x.tim", "/data/face.x.TMP", "/data/face.x.BAK"},
      {"/ps.dat/FACE", "/ps.dat/FACE.TMP", "/ps.dat/FACE.BAK"},
      {"FACE", "FACE.TMP", "FACE.BAK"},
      {"/data/FACE.", "/data/FACE.TMP", "/data/FACE.BAK"},
#ifdef _WIN32
      {"C:\\PS.DAT\\FACE", "C:\\PS.DAT\\FACE.TMP", "C:\\PS.DAT\\FACE.BAK"},
      {"C:\\DATA\\FACE.TIM", "C:\\DATA\\FACE.TMP", "C:\\DATA\\FACE.BAK"},
      {"C:FACE", "C:FACE.TMP", "C:FACE.BAK"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TempPathOf(c.Source), c.Temp);
    EXPECT_EQ(BackupPathOf(c.Source), c.Backup);
  }
}

TEST_F(RewriteTimFileTest, AFileWithoutExtensionInADottedFolderStaysInItsFolder) {
  fs::create_directory(FsPath(Folder.Path("PS.DAT")));
  WriteBytes(Folder.Path("PS.TMP"), Bytes{'k', 'e', 'e', 'p'});
  WriteBytes(Folder.Path("PS.BAK"), Bytes{'k', 'e', 'e', 'p'});
  const Bytes before = MakeTim(SamplePalette(16), 64);
  WriteBytes(Folder.Path("PS.DAT/FACE"), before);

  EXPECT_FALSE(Rewrite("PS.DAT/FACE", Options));

  EXPECT_EQ(ReadBytes(Folder.Path("PS.DAT/FACE")), Rewritten(before, 32, Options));
  EXPECT_EQ(ReadBytes(Folder.Path("PS.TMP")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(ReadBytes(Folder.Path("PS.BAK")), (Bytes{'k', 'e', 'e', 'p'}));
}

}  // namespace

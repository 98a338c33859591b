// What lies beside or behind a file must never be written or deleted unless
// it is the file or the backup asked for: leftover and planted temporary
// files, the user's own NAME.BAK, links, read-only files, shared backup names.
// Each row states what must hold afterwards for every name in the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "batch/Batch.h"
#include "system/Paths.h"
#include "TestSupport.h"

#ifndef _WIN32
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#else
#include <windows.h>

#include "system/WideText.h"
#endif

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

const Bytes kFormer = MakeTim(SamplePalette(16), 300);
const Bytes kOther = MakeTim(SamplePalette(8), 40);  // a second TIM file
const Bytes kNotes = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's'};
const Bytes kOld = {'o', 'l', 'd'};
// The same sprite as kFormer in other colours: only its palette differs.
const Bytes kVariant = [] {
  Bytes variant = kFormer;
  for (std::size_t i = 20; i < 52; i += 2) variant[i] ^= 0x21;
  return variant;
}();

Bytes New(const Bytes& former, std::size_t clut = 32) {
  return Rewritten(former, clut, TRewriteOptions());
}

struct Row {
  const char* Name;
  bool Backup;
  std::function<void(const TempFolder&)> Prepare;  // FACE.TIM holds kFormer already
  Names Batch;                                     // names handed over, in order
  // Afterwards: content of every name in the folder (nullopt: a folder), the
  // notices by name, whether the batch ended in an error.
  std::map<std::string, std::optional<Bytes>> After;
  std::vector<std::pair<std::string, std::string>> Notices;
  bool Error = false;
};

void MakeFolder(const TempFolder& folder, const std::string& name) {
  fs::create_directories(FsPath(folder.Path(name)));
}

std::vector<Row> Rows() {
  const std::string bak(notice::CannotMakeBak);
  return {
      {"leftover NAME.TMP is removed, not written through",
       false,
       [](const TempFolder& f) { WriteBytes(f.Path("FACE.TMP"), kNotes); },
       {"FACE.TIM"},
       {{"FACE.TIM", New(kFormer)}},
       {}},
      {"NAME.TMP hard-linked to a third file leaves that file alone",
       false,
       [](const TempFolder& f) {
         WriteBytes(f.Path("NOTES.TXT"), kNotes);
         fs::create_hard_link(FsPath(f.Path("NOTES.TXT")), FsPath(f.Path("FACE.TMP")));
       },
       {"FACE.TIM"},
       {{"FACE.TIM", New(kFormer)}, {"NOTES.TXT", kNotes}},
       {}},
      {"NAME.TMP as a folder ends in the system's error",
       false,
       [](const TempFolder& f) { MakeFolder(f, "FACE.TMP"); },
       {"FACE.TIM"},
       {{"FACE.TIM", kFormer}, {"FACE.TMP", std::nullopt}},
       {},
       true},
      {"without backup the user's own NAME.BAK stays",
       false,
       [](const TempFolder& f) { WriteBytes(f.Path("FACE.BAK"), kOld); },
       {"FACE.TIM"},
       {{"FACE.TIM", New(kFormer)}, {"FACE.BAK", kOld}},
       {}},
      {"with backup an older NAME.BAK, the file's own former version, is replaced",
       true,
       [](const TempFolder& f) {
         WriteBytes(f.Path("FACE.BAK"), kFormer);
         WriteBytes(f.Path("FACE.TIM"), Rewritten(kFormer, 32, TRewriteOptions{false, false}));
       },
       {"FACE.TIM"},
       {{"FACE.TIM", New(kFormer)}, {"FACE.BAK", Rewritten(kFormer, 32, TRewriteOptions{false, false})}},
       {}},
      {"with backup an older NAME.BAK that is not the file's former version: one notice, both as they were",
       true,
       [](const TempFolder& f) { WriteBytes(f.Path("FACE.BAK"), kOld); },
       {"FACE.TIM"},
       {{"FACE.TIM", kFormer}, {"FACE.BAK", kOld}},
       {{"FACE.TIM", bak}}},
      {"a later run's backup of a sibling (the same sprite, another palette) keeps the other's only original",
       true,
       [](const TempFolder& f) {
         WriteBytes(f.Path("FACE.TIM"), New(kFormer));
         WriteBytes(f.Path("FACE.BAK"), kFormer);
         WriteBytes(f.Path("FACE.TM2"), kVariant);
       },
       {"FACE.TM2"},
       {{"FACE.TIM", New(kFormer)}, {"FACE.BAK", kFormer}, {"FACE.TM2", kVariant}},
       {{"FACE.TM2", bak}}},
      {"without backup a folder NAME.BAK is no obstacle",
       false,
       [](const TempFolder& f) { MakeFolder(f, "FACE.BAK"); },
       {"FACE.TIM"},
       {{"FACE.TIM", New(kFormer)}, {"FACE.BAK", std::nullopt}},
       {}},
      {"with backup a folder NAME.BAK: one notice, the file as it was",
       true,
       [](const TempFolder& f) { MakeFolder(f, "FACE.BAK"); },
       {"FACE.TIM"},
       {{"FACE.TIM", kFormer}, {"FACE.BAK", std::nullopt}},
       {{"FACE.TIM", bak}}},
      {"a hard-linked file is replaced; its other name keeps the former content",
       false,
       [](const TempFolder& f) { fs::create_hard_link(FsPath(f.Path("FACE.TIM")), FsPath(f.Path("ALIAS.TIM"))); },
       {"FACE.TIM"},
       {{"FACE.TIM", New(kFormer)}, {"ALIAS.TIM", kFormer}},
       {}},
      {"two files sharing a backup name: the second is left alone",
       true,
       [](const TempFolder& f) { WriteBytes(f.Path("FACE.TM2"), kOther); },
       {"FACE.TIM", "FACE.TM2"},
       {{"FACE.TIM", New(kFormer)}, {"FACE.TM2", kOther}, {"FACE.BAK", kFormer}},
       {{"FACE.TM2", bak}}},
      {"a read-only file that is no TIM file gets its notice, and the drop goes on",
       false,
       [](const TempFolder& f) {
         WriteBytes(f.Path("NOTES.TXT"), kNotes);
         fs::permissions(FsPath(f.Path("NOTES.TXT")),
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       {"NOTES.TXT", "FACE.TIM"},
       {{"NOTES.TXT", kNotes}, {"FACE.TIM", New(kFormer)}},
       {{"NOTES.TXT", std::string(notice::NotTim)}}},
      {"a file and its hard link in one batch: each name is rewritten in its turn",
       false,
       [](const TempFolder& f) { fs::create_hard_link(FsPath(f.Path("FACE.TIM")), FsPath(f.Path("ALIAS.TIM"))); },
       {"FACE.TIM", "ALIAS.TIM"},
       {{"FACE.TIM", New(kFormer)}, {"ALIAS.TIM", New(kFormer)}},
       {}},
      {"one file under two spellings in one batch: the second meets the first's result",
       false,
       [](const TempFolder& f) { MakeFolder(f, "sub"); },
       {"FACE.TIM", "sub/../FACE.TIM", "./FACE.TIM"},
       {{"FACE.TIM", New(kFormer)}, {"sub", std::nullopt}},
       {}},
      {"the same file twice with backup: the second time it is unchanged, and the first backup stays",
       true,
       [](const TempFolder&) {},
       {"FACE.TIM", "FACE.TIM"},
       {{"FACE.TIM", New(kFormer)}, {"FACE.BAK", kFormer}},
       {}},
#ifndef _WIN32
      {"two spellings of one name share a backup: the second is left alone",
       true,
       [](const TempFolder& f) {
         WriteBytes(f.Path("face.tim"), kFormer);
         WriteBytes(f.Path("face.TIM"), kOther);
       },
       {"face.tim", "face.TIM"},
       {{"FACE.TIM", kFormer}, {"face.tim", New(kFormer)}, {"face.TIM", kOther}, {"face.BAK", kFormer}},
       {{"face.TIM", bak}}},
      {"NAME.TMP as a symbolic link to a third file leaves that file alone",
       false,
       [](const TempFolder& f) {
         MakeFolder(f, "other");
         WriteBytes(f.Path("other/notes.txt"), kNotes);
         fs::create_symlink("other/notes.txt", FsPath(f.Path("FACE.TMP")));
       },
       {"FACE.TIM"},
       {{"FACE.TIM", New(kFormer)}, {"other", std::nullopt}},
       {}},
      {"a symlinked file: its target is rewritten, the link stays a link",
       true,
       [](const TempFolder& f) {
         MakeFolder(f, "real");
         fs::rename(FsPath(f.Path("FACE.TIM")), FsPath(f.Path("real/FACE.TIM")));
         fs::create_symlink("real/FACE.TIM", FsPath(f.Path("LINK.TIM")));
       },
       {"LINK.TIM"},
       {{"LINK.TIM", New(kFormer)}, {"real", std::nullopt}},
       {}},
#endif
  };
}

TEST(Neighbourhood, NothingButTheFileAndTheBackupAskedForChanges) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.Name);
    TempFolder folder;
    WriteBytes(folder.Path("FACE.TIM"), kFormer);
    row.Prepare(folder);
    TRewriteOptions options;
    options.MakeBackup = row.Backup;
    std::vector<std::string> paths;
    for (const std::string& name : row.Batch) paths.push_back(folder.Path(name));
    NoticeRecorder notices;

    const TRequestEnd result = RewriteTimFiles(paths, options, notices.Sink());

    EXPECT_EQ(result.Error.has_value(), row.Error) << (result.Error ? result.Error->what() : "");
    std::vector<Notice> expectedNotices;
    for (const auto& [name, text] : row.Notices) expectedNotices.push_back({folder.Path(name), text});
    EXPECT_EQ(notices.Seen, expectedNotices);
    Names expectedNames;
    for (const auto& [name, content] : row.After) {
      expectedNames.push_back(name);
      if (content) {
        EXPECT_EQ(ReadBytes(folder.Path(name)), content) << name;
      } else {
        EXPECT_TRUE(fs::is_directory(FsPath(folder.Path(name)))) << name;
      }
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(folder.Names(), expectedNames);
  }
}

#ifndef _WIN32
TEST(Neighbourhood, LinksKeepTheirTargetsAndAreNotReplaced) {
  TempFolder folder;
  MakeFolder(folder, "other");
  MakeFolder(folder, "real");
  WriteBytes(folder.Path("other/notes.txt"), kNotes);
  ASSERT_EQ(chmod(folder.Path("other/notes.txt").c_str(), 0600), 0);
  WriteBytes(folder.Path("real/FACE.TIM"), kFormer);
  ASSERT_EQ(chmod(folder.Path("real/FACE.TIM").c_str(), 0640), 0);
  fs::create_symlink("../other/notes.txt", FsPath(folder.Path("real/FACE.TMP")));
  fs::create_symlink("real/FACE.TIM", FsPath(folder.Path("LINK.TIM")));
  TRewriteOptions options;
  options.MakeBackup = true;
  NoticeRecorder notices;

  RewriteTimFile(folder.Path("LINK.TIM"), options, notices.Sink());

  EXPECT_TRUE(fs::is_symlink(FsPath(folder.Path("LINK.TIM"))));
  EXPECT_EQ(ReadBytes(folder.Path("real/FACE.TIM")), New(kFormer));
  EXPECT_EQ(ReadBytes(folder.Path("real/FACE.BAK")), kFormer) << "the backup beside the target";
  EXPECT_FALSE(fs::exists(FsPath(folder.Path("LINK.BAK"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(FsPath(folder.Path("real/FACE.TMP")))));
  EXPECT_EQ(ReadBytes(folder.Path("other/notes.txt")), kNotes);
  struct stat info {};
  ASSERT_EQ(stat(folder.Path("other/notes.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "the planted link's target keeps its mode";
  ASSERT_EQ(stat(folder.Path("real/FACE.TIM").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(Neighbourhood, NonRegularFilesAreRefusedByName) {
  TempFolder folder;
  ASSERT_EQ(mkfifo(folder.Path("PIPE.TIM").c_str(), 0600), 0);
  NoticeRecorder notices;
  try {
    RewriteTimFile(folder.Path("PIPE.TIM"), TRewriteOptions(), notices.Sink());
    ADD_FAILURE() << "a FIFO was accepted";
  } catch (const EInOutError& error) {
    EXPECT_STREQ(error.what(), "Not a regular file");
  }
  EXPECT_EQ(folder.Names(), Names{"PIPE.TIM"});
}

TEST(Neighbourhood, AFileAnotherRunHoldsIsBusyAndUntouched) {
  TempFolder folder;
  WriteBytes(folder.Path("FACE.TIM"), kFormer);
  const int other = open(folder.Path("FACE.TIM").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  NoticeRecorder notices;

  try {
    RewriteTimFile(folder.Path("FACE.TIM"), TRewriteOptions(), notices.Sink());
    ADD_FAILURE() << "a held file was rewritten";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.code(), SystemBusyError());
    EXPECT_EQ(error.Path(), folder.Path("FACE.TIM"));
  }
  close(other);
  EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), kFormer);
  EXPECT_EQ(folder.Names(), Names{"FACE.TIM"});
}
#endif

#ifdef _WIN32
// Wine's Linux name of a Windows path, and its Windows name of a Linux one
// (kernel32 exports them under Wine only); empty elsewhere.
std::string UnixName(const std::string& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  static const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix = toUnix ? toUnix(WideFromUtf8(path).c_str()) : nullptr;
  if (!unix) return {};
  const std::string name(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return name;
}

std::wstring DosName(const std::string& unixPath) {
  using ToDos = wchar_t*(CDECL*)(const char*);
  static const auto toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  wchar_t* dos = toDos ? toDos(unixPath.c_str()) : nullptr;
  if (!dos) return {};
  const std::wstring name(dos);
  HeapFree(GetProcessHeap(), 0, dos);
  return name;
}

// Under Wine: runs `script` in the Linux shell and gives what it printed,
// once it has ended (Wine starts a Linux program as a process of its own,
// without a handle to wait on).
std::optional<std::string> UnixShell(const TempFolder& folder, const std::string& script) {
  static int runs = 0;
  const std::string answer = folder.Path("answer" + std::to_string(++runs));
  const std::wstring shell = DosName("/bin/sh");
  if (UnixName(answer).empty() || shell.empty()) return std::nullopt;
  std::wstring line = L"/bin/sh -c \"{ " + WideFromUtf8(script) + L"; } > '" + WideFromUtf8(UnixName(answer)) +
                      L".part' && mv '" + WideFromUtf8(UnixName(answer)) + L".part' '" +
                      WideFromUtf8(UnixName(answer)) + L"'\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return std::nullopt;
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  for (int i = 0; i < 1000 && !Exists(answer); ++i) Sleep(10);
  const auto text = ReadBytes(answer);
  std::filesystem::remove(FsPath(answer));
  if (!text) return std::nullopt;
  return std::string(text->begin(), text->end());
}

// Under Wine, where a file's access control list stands for its Unix mode,
// the new copy keeps what Wine shows of it: whether the owner and everyone
// may read and write. The group's bits, which Wine does not show, come as a
// new file's do, from the umask; no execute bit comes with a read.
TEST(Neighbourhood, UnderWineTheNewCopyKeepsTheFilesModeAsWineShowsIt) {
  TempFolder folder;
  const auto umask = UnixShell(folder, "umask");
  if (!umask) GTEST_SKIP() << "not Wine, or no Linux shell to read a file's mode with";
  const unsigned mask = std::stoul(*umask, nullptr, 8);
  const std::string file = UnixName(folder.Path("FACE.TIM"));
  for (const unsigned before : {0644u, 0600u, 0664u, 0755u, 0640u, 0666u, 0604u}) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", before);
    SCOPED_TRACE(std::string("mode ") + mode + ", umask " + *umask);
    WriteBytes(folder.Path("FACE.TIM"), kFormer);
    ASSERT_TRUE(UnixShell(folder, std::string("chmod ") + mode + " '" + file + "'"));
    TRewriteOptions options;
    options.MakeBackup = true;
    NoticeRecorder notices;

    const TRequestEnd result = RewriteTimFiles({folder.Path("FACE.TIM")}, options, notices.Sink());

    ASSERT_FALSE(result.Error) << result.Error->what();
    EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), New(kFormer));
    const auto after = UnixShell(folder, "stat -c %a '" + file + "'");
    ASSERT_TRUE(after);
    // The owner's and everyone's read and write; the group gets both, as
    // Wine gives it; then the umask.
    const unsigned owner = before & 0600;
    const unsigned everyone = before & 0006;
    const unsigned expected = (owner | owner >> 3 | everyone << 6 | everyone << 3 | everyone) & ~mask;
    EXPECT_EQ(std::stoul(*after, nullptr, 8), expected);
    std::filesystem::remove(FsPath(folder.Path("FACE.BAK")));
  }
}

// A file that another program is writing, and that is no TIM file, gets its
// notice; the drop goes on.
TEST(Neighbourhood, AFileAnotherProgramWritesIsStillJudged) {
  TempFolder folder;
  WriteBytes(folder.Path("NOTES.TXT"), kNotes);
  WriteBytes(folder.Path("FACE.TIM"), kFormer);
  const HANDLE writing =
      CreateFileW(WideFromUtf8(folder.Path("NOTES.TXT")).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writing, INVALID_HANDLE_VALUE);
  NoticeRecorder notices;

  const TRequestEnd result =
      RewriteTimFiles({folder.Path("NOTES.TXT"), folder.Path("FACE.TIM")}, TRewriteOptions(), notices.Sink());

  CloseHandle(writing);
  EXPECT_FALSE(result.Error) << (result.Error ? result.Error->what() : "");
  EXPECT_EQ(notices.Seen, (std::vector<Notice>{{folder.Path("NOTES.TXT"), std::string(notice::NotTim)}}));
  EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), New(kFormer));
}
#endif

TEST(Neighbourhood, ReadOnlyFilesAreRefusedUntouched) {
  TempFolder folder;
  WriteBytes(folder.Path("FACE.TIM"), kFormer);
  const fs::path path = FsPath(folder.Path("FACE.TIM"));
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  for (const bool backup : {false, true}) {
    TRewriteOptions options;
    options.MakeBackup = backup;
    NoticeRecorder notices;

    const TRequestEnd result = RewriteTimFiles({folder.Path("FACE.TIM")}, options, notices.Sink());

    ASSERT_TRUE(result.Error) << backup;
#ifdef _WIN32
    EXPECT_EQ(result.Error->code().value(), ERROR_ACCESS_DENIED);
#else
    EXPECT_EQ(result.Error->code().value(), EACCES);
#endif
    EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), kFormer);
    EXPECT_EQ(folder.Names(), Names{"FACE.TIM"}) << "no backup, no temporary file";
  }
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace

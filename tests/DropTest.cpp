// A drop as both windows run it, without a window: what the window is
// handed to show, here taken and answered by the test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "Drop.h"
#include "TestSupport.h"

namespace {

// Takes what the drop hands over until it ends, answering each notice
// (checking "show no more" at the one numbered `noMoreAt`); the notices
// shown and how it ended.
struct Taken {
  std::vector<TDropNotice> Shown;
  std::vector<TDropQuestion> Asked;
  TDropEnd End;
};

// A question is answered `write`.
Taken RunDrop(const std::vector<std::string>& dropped, FileOps& ops, std::size_t noMoreAt = 0, bool write = true,
              const TRewriteOptions& options = TRewriteOptions()) {
  std::mutex mutex;
  std::condition_variable woken;
  bool wake = false;
  TDrop drop(
      dropped, options,
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        wake = true;
        woken.notify_all();
      },
      ops);
  Taken taken;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      woken.wait(lock, [&] { return wake; });
      wake = false;
    }
    const TDropState state = drop.Take();
    if (state.Question) {
      taken.Asked.push_back(*state.Question);
      drop.AnswerQuestion(write);
    }
    if (state.Notice) {
      taken.Shown.push_back(*state.Notice);
      drop.Answer(taken.Shown.size() == noMoreAt);
    }
    if (state.Finished) break;
  }
  taken.End = drop.End();
  return taken;
}

// A folder named "locked" cannot be read.
class LockedFolders : public ForwardingFileOps {
 public:
  std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) override {
    if (FileNameOf(folder) == "locked") return std::make_error_code(std::errc::permission_denied);
    return ForwardingFileOps::ListFolder(folder, entries);
  }
};

TEST(Drop, AFolderThatCannotBeReadEndsTheDropNamingItAfterTheFilesBeforeIt) {
  TempFolder folder;
  const Bytes tim = MakeTim(SamplePalette(16), 8);
  std::filesystem::create_directories(FsPath(JoinPath(folder.Path("GAME"), "locked")));
  std::filesystem::create_directories(FsPath(JoinPath(folder.Path("GAME"), "z")));
  WriteBytes(JoinPath(folder.Path("GAME"), "A.TIM"), tim);
  WriteBytes(JoinPath(JoinPath(folder.Path("GAME"), "z"), "Z.TIM"), tim);
  LockedFolders ops;

  const Taken taken = RunDrop({folder.Path("GAME"), folder.Path("LATER.TIM")}, ops);

  ASSERT_TRUE(taken.End.Error);
  EXPECT_EQ(*taken.End.Error, EInOutError(std::make_error_code(std::errc::permission_denied), "").what());
  EXPECT_EQ(taken.End.ErrorName, JoinPath("GAME", "locked"));
  EXPECT_EQ(taken.End.Total, 1u) << "the walk ends at the folder";
  EXPECT_EQ(taken.End.Rewritten, 1u);
  EXPECT_EQ(ReadBytes(JoinPath(folder.Path("GAME"), "A.TIM")), Rewritten(tim, 32, TRewriteOptions()));
  EXPECT_EQ(ReadBytes(JoinPath(JoinPath(folder.Path("GAME"), "z"), "Z.TIM")), tim);
}

TEST(Drop, NoticesAfterShowNoMoreAreKeptInOrder) {
  TempFolder folder;
  std::vector<std::string> dropped;
  for (const char* name : {"A.TIM", "B.TIM", "C.TIM", "D.TIM"}) {
    WriteBytes(folder.Path(name), Bytes{'h', 'i'});
    dropped.push_back(folder.Path(name));
  }
  LockedFolders ops;
  const Taken taken = RunDrop(dropped, ops, 2);
  ASSERT_EQ(taken.Shown.size(), 2u);
  EXPECT_EQ(taken.Shown[1].Name, "B.TIM");
  ASSERT_EQ(taken.End.Hidden.size(), 2u);
  EXPECT_EQ(taken.End.Hidden[0].Name, "C.TIM");
  EXPECT_EQ(taken.End.Hidden[1].Text, "NOT TIM FILE!");
  EXPECT_EQ(taken.End.Refused, 4u);
  EXPECT_FALSE(taken.End.Error);
}

// Files of one name dropped from several folders are told apart in their
// notices, and so are disc images of one name in the question, each by the
// shortest end of its path that no other shares.
TEST(Drop, FilesOfOneNameAreToldApartByTheirFolders) {
  TempFolder folder;
  std::vector<std::string> dropped;
  for (const char* where : {"dupA", "dupB"}) {
    std::filesystem::create_directory(FsPath(folder.Path(where)));
    const std::string path = JoinPath(folder.Path(where), "X.TIM");
    WriteBytes(path, Bytes{'h', 'i'});
    dropped.push_back(path);
  }
  WriteBytes(folder.Path("Y.TIM"), Bytes{'h', 'i'});
  dropped.push_back(folder.Path("Y.TIM"));
  // The first one's backup is in the way: its reason names it as the file is named.
  const Bytes tim = MakeTim(SamplePalette(16), 8);
  WriteBytes(dropped[0], tim);
  WriteBytes(JoinPath(folder.Path("dupA"), "X.BAK"), Bytes{'m', 'i', 'n', 'e'});
  TRewriteOptions options;
  options.MakeBackup = true;
  LockedFolders ops;

  const Taken taken = RunDrop(dropped, ops, 0, true, options);

  ASSERT_EQ(taken.Shown.size(), 3u);
  EXPECT_EQ(taken.Shown[0].Name, JoinPath("dupA", "X.TIM"));
  EXPECT_EQ(taken.Shown[0].Reason, JoinPath("dupA", "X.BAK") + ": Not this file's former version");
  EXPECT_EQ(taken.Shown[1].Name, JoinPath("dupB", "X.TIM"));
  EXPECT_EQ(taken.Shown[2].Name, "Y.TIM") << "a name no other shares stays short";
}

// "Cannot make bak file!" keeps its text and says why, as --verbose does,
// the name in the way shown from what was dropped; in the final box's list
// too.
TEST(Drop, ABackupThatCannotBeMadeSaysWhy) {
  const Bytes tim = MakeTim(SamplePalette(16), 8);
  TempFolder folder;
  std::vector<std::string> dropped;
  for (const char* name : {"A", "B"}) {
    WriteBytes(folder.Path(std::string(name) + ".TIM"), tim);
    WriteBytes(folder.Path(std::string(name) + ".BAK"), Bytes{'m', 'i', 'n', 'e'});
    dropped.push_back(folder.Path(std::string(name) + ".TIM"));
  }
  TRewriteOptions options;
  options.MakeBackup = true;
  LockedFolders ops;

  const Taken taken = RunDrop(dropped, ops, 1, true, options);

  ASSERT_EQ(taken.Shown.size(), 1u);
  EXPECT_EQ(taken.Shown[0].Text, "Cannot make bak file!");
  EXPECT_EQ(taken.Shown[0].Reason, "A.BAK: Not this file's former version");
  ASSERT_EQ(taken.End.Hidden.size(), 1u);
  EXPECT_EQ(DropHiddenList(taken.End, TDropTexts()),
            "B.TIM: Cannot make bak file! (B.BAK: Not this file's former version)");
  EXPECT_EQ(ReadBytes(folder.Path("A.TIM")), tim);
}

TEST(Drop, TellApartLengthensOnlyTheNamesThatAreAlike) {
  const struct {
    std::vector<std::string> Paths, Names, Shown;
  } cases[] = {
      {{"/a/x/g/X.TIM", "/b/x/g/X.TIM", "/c/y/g/X.TIM"},
       {"X.TIM", "X.TIM", "X.TIM"},
       {"a/x/g/X.TIM", "b/x/g/X.TIM", "y/g/X.TIM"}},
      {{"/d/game/A.TIM", "/e/game/A.TIM", "/d/game/B.TIM"},  // two folders named game dropped
       {"game/A.TIM", "game/A.TIM", "game/B.TIM"},
       {"d/game/A.TIM", "e/game/A.TIM", "game/B.TIM"}},
      {{"/X.TIM", "/a/X.TIM"}, {"X.TIM", "X.TIM"}, {"/X.TIM", "a/X.TIM"}},
      {{"/a/X.TIM", "/a/X.TIM"}, {"X.TIM", "X.TIM"}, {"X.TIM", "X.TIM"}},  // one file dropped twice
  };
  for (const auto& c : cases) {
    std::vector<std::string> names = c.Names;
    TellApart(names, c.Paths);
    EXPECT_EQ(names, c.Shown) << c.Paths[0];
  }
}

// A disc image dropped (told by what it holds: raw sectors, a cue sheet) is
// offered its patch, once for the whole drop; yes writes each patch as the
// command line would, beside its image, which stays as it was; no leaves
// them; the TIM files are rewritten either way, and a TIM file is never
// taken for a disc image, whatever its name.
TEST(Drop, DiscImagesAreAskedOnceAndGetTheirPatches) {
  const Bytes image = MakeImage(4, 1, 4, 8, 41);
  const Bytes disc =
      MakeRawImage(std::vector<TSectorKind>(3, TSectorKind::Mode2Form1), Joined({Filler(300, 1), image}));
  const Bytes tim = MakeTim(SamplePalette(16), 8);
  const std::string sheet = "FILE \"GAME.BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  for (const bool write : {true, false}) {
    SCOPED_TRACE(write ? "yes" : "no");
    TempFolder folder;
    WriteBytes(folder.Path("GAME.BIN"), disc);
    WriteBytes(folder.Path("GAME.CUE"), Bytes(sheet.begin(), sheet.end()));
    WriteBytes(folder.Path("OTHER.BIN"), disc);
    WriteBytes(folder.Path("FACE.BIN"), tim);  // a TIM file, for all its name
    LockedFolders ops;

    const Taken taken =
        RunDrop({folder.Path("GAME.CUE"), folder.Path("FACE.BIN"), folder.Path("OTHER.BIN")}, ops, 0, write);

    ASSERT_EQ(taken.Asked.size(), 1u) << "one question for the drop";
    const std::vector<TDropQuestion::TDisc>& discs = taken.Asked[0].Discs;
    ASSERT_EQ(discs.size(), 2u);
    EXPECT_EQ(discs[0].Name, "GAME.CUE");
    EXPECT_EQ(discs[0].Patches, std::vector<std::string>{"GAME.ppf"});
    EXPECT_EQ(discs[1].Name, "OTHER.BIN");
    EXPECT_EQ(discs[1].Patches, std::vector<std::string>{"OTHER.ppf"});
    EXPECT_TRUE(taken.Shown.empty()) << taken.Shown[0].Text;
    EXPECT_FALSE(taken.End.Error);
    EXPECT_EQ(ReadBytes(folder.Path("FACE.BIN")), Rewritten(tim, 32, TRewriteOptions()));
    EXPECT_EQ(ReadBytes(folder.Path("GAME.BIN")), disc) << "the image is never written from the window";
    EXPECT_EQ(ReadBytes(folder.Path("OTHER.BIN")), disc);
    EXPECT_EQ(Exists(folder.Path("GAME.ppf")), write);
    EXPECT_EQ(Exists(folder.Path("OTHER.ppf")), write);
    EXPECT_EQ(taken.End.Rewritten, write ? 3u : 1u);
    if (write) {
      const TPpfFile patch = ReadPpf(*ReadBytes(folder.Path("OTHER.ppf")));
      EXPECT_TRUE(patch.Fault.empty()) << patch.Fault;
      Bytes applied = disc;
      ASSERT_TRUE(ApplyPpf(patch, applied, false));
      EXPECT_EQ(applied, MakeRawImage(std::vector<TSectorKind>(3, TSectorKind::Mode2Form1),
                                      Joined({Filler(300, 1), RewrittenImage(image)})));
    }
  }
}

// A disc image is told by what it holds: an ISO 9660 volume by any name is
// one, whole 2,048-byte sectors named .iso without a volume are not.
TEST(Drop, ADiscImageIsToldByWhatItHoldsNotByItsName) {
  TempFolder folder;
  WriteBytes(folder.Path("VOLUME.DAT"),
             MakeIso({{"A.BIN", 20, Joined({Filler(100, 2), MakeImage(4, 1, 4, 8, 42)})}}, 24));
  WriteBytes(folder.Path("NOTES.ISO"), Bytes(4 * 2048, 0));
  LockedFolders ops;

  const Taken taken = RunDrop({folder.Path("VOLUME.DAT"), folder.Path("NOTES.ISO")}, ops, 0, false);

  ASSERT_EQ(taken.Asked.size(), 1u);
  ASSERT_EQ(taken.Asked[0].Discs.size(), 1u);
  EXPECT_EQ(taken.Asked[0].Discs[0].Name, "VOLUME.DAT");
  ASSERT_EQ(taken.Shown.size(), 1u);
  EXPECT_EQ(taken.Shown[0].Name, "NOTES.ISO");
  EXPECT_EQ(taken.Shown[0].Text, "NOT TIM FILE!");
}

// A CHD dropped is a disc image: offered its PPF as any is, which yes
// writes beside it as the command line's request would, the CHD only ever
// read.
TEST(Drop, ACHDIsOfferedItsPatch) {
  const std::optional<Bytes> chd = ReadBytes(std::string(QUORVEL_CHD_FIXTURES) + "/mode2-cdzl.chd");
  ASSERT_TRUE(chd) << "made by tests/chd/make-chd-fixtures";
  TempFolder asked;
  WriteBytes(asked.Path("GAME.CHD"), *chd);
  TRequest request;  // quorvel-cli --scan --patch ppf GAME.CHD
  request.Names = {asked.Path("GAME.CHD")};
  request.Scan = true;
  request.Patch = TPatchFormat::Ppf;
  NoticeRecorder notices;
  ASSERT_FALSE(RunForTest(request, notices.Sink()).Error);
  ASSERT_TRUE(notices.Seen.empty());
  const Bytes tim = MakeTim(SamplePalette(16), 8);
  for (const bool write : {true, false}) {
    SCOPED_TRACE(write ? "yes" : "no");
    TempFolder folder;
    WriteBytes(folder.Path("GAME.CHD"), *chd);
    WriteBytes(folder.Path("FACE.TIM"), tim);
    LockedFolders ops;

    const Taken taken = RunDrop({folder.Path("GAME.CHD"), folder.Path("FACE.TIM")}, ops, 0, write);

    ASSERT_EQ(taken.Asked.size(), 1u);
    ASSERT_EQ(taken.Asked[0].Discs.size(), 1u);
    EXPECT_EQ(taken.Asked[0].Discs[0].Name, "GAME.CHD");
    EXPECT_EQ(taken.Asked[0].Discs[0].Patches, std::vector<std::string>{"GAME.ppf"});
    EXPECT_TRUE(taken.Shown.empty()) << taken.Shown[0].Text;
    EXPECT_EQ(ReadBytes(folder.Path("GAME.CHD")), chd);
    EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), Rewritten(tim, 32, TRewriteOptions()));
    EXPECT_EQ(ReadBytes(folder.Path("GAME.ppf")), write ? ReadBytes(asked.Path("GAME.ppf")) : std::nullopt);
  }
}

TEST(Drop, NamesAreShownFromTheFolderOfWhatWasDropped) {
#ifdef _WIN32
  const std::string root = "C:\\";
  const std::string separator = "\\";
#else
  const std::string root = "/";
  const std::string separator = "/";
#endif
  const std::string data = root + "data" + separator;
  const struct {
    std::string Dropped, Path, Shown;
  } cases[] = {
      {JoinPath(data, "game"), JoinPath(JoinPath(data, "game"), "A.TIM"), JoinPath("game", "A.TIM")},
      {JoinPath(data, "game") + separator, JoinPath(JoinPath(data, "game"), "A.TIM"), JoinPath("game", "A.TIM")},
      {JoinPath(data, "A.TIM"), JoinPath(data, "A.TIM"), "A.TIM"},
      {JoinPath(data, "A.TIM"), JoinPath(data, "A.TMP"), "A.TMP"},  // an error's own path beside the file
      {"A.TIM", "A.TIM", "A.TIM"},                                  // a bare name
      {JoinPath(data, "A.TIM"), JoinPath(root + "other", "B.TIM"), JoinPath(root + "other", "B.TIM")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DropDisplayName(c.Path, DropPrefixOf(c.Dropped)), c.Shown) << c.Dropped << " " << c.Path;
  }
}

}  // namespace

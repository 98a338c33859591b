// Backups: a file's former content kept as NAME.BAK, an older one replaced
// only where it is the file's own former version, a backup held by another
// program, a NAME.BAK that cannot be its own backup, and a container's
// backup put back only where one scan of it gives the container.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "disc/CdSector.h"

#ifdef _WIN32
#include <windows.h>

#include "system/WideText.h"
#endif

namespace {

using K = TSectorKind;
using Names = std::vector<std::string>;

#ifdef _WIN32
// A TIM file before any rewrite.
const Bytes kFormer = MakeTim(SamplePalette(16), 300);
#endif

TEST(Backup, KeepsTheFormerContentAndReplacesAnOlderOne) {
  TempFolder folder;
  TRewriteOptions options;
  // The file rewritten before with both colour options off, its original
  // kept then: the older backup is its own former version.
  const Bytes original = MakeTim(SamplePalette(16), 64);
  const Bytes before = Rewritten(original, 32, TRewriteOptions{false, false});
  WriteBytes(folder.Path("face.tim"), before);
  WriteBytes(folder.Path("face.BAK"), original);
  options.MakeBackup = true;
  NoticeRecorder notices;

  RewriteTimFile(folder.Path("face.tim"), options, notices.Sink());

  EXPECT_TRUE(notices.Seen.empty());
  EXPECT_EQ(ReadBytes(folder.Path("face.tim")), Rewritten(before, 32, options));
  EXPECT_EQ(ReadBytes(folder.Path("face.BAK")), before);  // upper-case suffix
  EXPECT_EQ(folder.Names(), (Names{"face.BAK", "face.tim"}));
}

TEST(Backup, ABakSourceIsRewrittenButCannotBeItsOwnBackup) {
  TRewriteOptions options;
  for (const std::string name : {"FACE.BAK", "face.bak"}) {
    for (const bool makeBackup : {false, true}) {
      TempFolder folder;
      const Bytes before = MakeTim(SamplePalette(16), 64);
      WriteBytes(folder.Path(name), before);
      NoticeRecorder notices;
      options.MakeBackup = makeBackup;

      RewriteTimFile(folder.Path(name), options, notices.Sink());

      if (makeBackup) {
        EXPECT_EQ(notices.Seen, (std::vector<Notice>{{folder.Path(name), std::string(notice::CannotMakeBak)}}));
        EXPECT_EQ(ReadBytes(folder.Path(name)), before) << name;
      } else {
        EXPECT_TRUE(notices.Seen.empty());
        EXPECT_EQ(ReadBytes(folder.Path(name)), Rewritten(before, 32, options)) << name;
      }
      EXPECT_EQ(folder.Names(), Names{name}) << "no temporary file";
    }
  }
}

#ifdef _WIN32
// Another program holds the older NAME.BAK open, letting others delete it
// or not: the new backup cannot take its name, and the older one stays
// exactly as it was.
TEST(Backup, OneHeldByAnotherProgramKeepsTheOlderOne) {
  for (const DWORD sharing : {DWORD(0), DWORD(FILE_SHARE_READ | FILE_SHARE_DELETE)}) {
    SCOPED_TRACE("shared " + std::to_string(sharing));
    TempFolder folder;
    // The file's own former version: it would be replaced, were it not held.
    const Bytes now = Rewritten(kFormer, 32, TRewriteOptions{false, false});
    WriteBytes(folder.Path("FACE.TIM"), now);
    WriteBytes(folder.Path("FACE.BAK"), kFormer);
    const HANDLE held = CreateFileW(WideFromUtf8(folder.Path("FACE.BAK")).c_str(), GENERIC_READ, sharing, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    TRewriteOptions options;
    options.MakeBackup = true;
    NoticeRecorder notices;

    const TRequestEnd result = RewriteTimFiles({folder.Path("FACE.TIM")}, options, notices.Sink());

    CloseHandle(held);
    EXPECT_FALSE(result.Error);
    EXPECT_EQ(notices.Seen, (std::vector<Notice>{{folder.Path("FACE.TIM"), std::string(notice::CannotMakeBak)}}));
    EXPECT_EQ(ReadBytes(folder.Path("FACE.TIM")), now);
    EXPECT_EQ(ReadBytes(folder.Path("FACE.BAK")), kFormer);
    EXPECT_EQ(folder.Names(), (Names{"FACE.BAK", "FACE.TIM"}));
  }
}
#endif

// --restore --scan puts back a container's own former version only.
TEST(Backup, ARestorePutsBackTheContainersOwnBackup) {
  TempFolder folder;
  const Bytes before =
      MakeRawImage({K::Mode2Form1, K::Mode2Form1}, Joined({Filler(1000, 1), MakeImage(8, 1, 8, 8, 61)}));
  const std::string path = folder.Path("GAME.BIN");
  WriteBytes(path, before);
  TRewriteOptions backup;
  backup.MakeBackup = true;
  ASSERT_FALSE(Scan({path}, backup).Result.Error);
  ASSERT_EQ(ReadBytes(folder.Path("GAME.BAK")), before);
  const Bytes rewritten = *ReadBytes(path);

  // Another disc's backup in its place: refused, both as they are.
  const Bytes other = MakeRawImage({K::Mode2Form1, K::Mode2Form1}, Filler(4096, 5));
  WriteBytes(folder.Path("GAME.BAK"), other);
  NoticeRecorder refused;
  RestoreContainers({path}, refused.Sink());
  EXPECT_EQ(refused.Seen, (std::vector<Notice>{{path, "Bak file is not this file's!"}}));
  EXPECT_EQ(ReadBytes(path), rewritten);

  WriteBytes(folder.Path("GAME.BAK"), before);
  NoticeRecorder restored;
  const TRequestEnd result = RestoreContainers({path}, restored.Sink());
  EXPECT_FALSE(result.Error);
  EXPECT_TRUE(restored.Seen.empty());
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"GAME.BIN"});
}

// A container's backup is its own former version only when one scan of it,
// with one option set for the whole container, gives exactly the container:
// every palette by that set, and in a raw image each touched sector's codes
// as the scan computes them.
TEST(Backup, ARestoreTakesOnlyWhatOneScanOfTheBackupLeaves) {
  TRewriteOptions off;
  off.SemiTransparent = false;
  off.BlackTransparent = false;
  const Bytes a = MakeImage(4, 1, 8, 8, 71);
  const Bytes b = MakeImage(4, 1, 8, 8, 72);
  const Bytes plain = Joined({Filler(100, 2), a, Filler(50, 3), b});
  const auto plainWith = [&](const Bytes& first, const Bytes& second) {
    return Joined({Filler(100, 2), first, Filler(50, 3), second});
  };
  // The image's palette lies in sector 0's user data (which starts at 24), from byte 1020 of it.
  const Bytes raw = MakeRawImage({K::Mode2Form1, K::Mode2Form1}, Joined({Filler(1000, 1), MakeImage(8, 1, 8, 8, 61)}));
  const auto rawRewritten = [&](const TRewriteOptions& options, const std::function<void(Bytes&)>& edit) {
    Bytes bytes = raw;
    ExpectedPalette(bytes.data() + 24 + 1020, 512, options);
    if (edit) edit(bytes);
    EncodeSector(bytes.data(), K::Mode2Form1);
    return bytes;
  };
  const struct {
    const char* Name;
    Bytes Backup;
    Bytes Now;
    bool Restored;
  } cases[] = {
      {"plain, both palettes by the start options", plain, plainWith(RewrittenImage(a), RewrittenImage(b)), true},
      {"plain, both by other options", plain, plainWith(Rewritten(a, 32, off), Rewritten(b, 32, off)), true},
      {"plain, one palette by each", plain, plainWith(RewrittenImage(a), Rewritten(b, 32, off)), false},
      {"plain, a colour of one palette edited since", plain,
       [&] {
         Bytes now = plainWith(RewrittenImage(a), RewrittenImage(b));
         now[100 + 20 + 6] ^= 0x1F;
         return now;
       }(),
       false},
      {"raw, by other options, the codes anew", raw, rawRewritten(off, {}), true},
      {"raw, a colour edited since, the codes anew", raw,
       rawRewritten(TRewriteOptions(), [](Bytes& bytes) { bytes[24 + 1020 + 6] ^= 0x1F; }), false},
      {"raw, the palette rewritten but the codes not", raw,
       [&] {
         Bytes now = raw;
         ExpectedPalette(now.data() + 24 + 1020, 512, TRewriteOptions());
         return now;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NE(c.Now, c.Backup);
    TempFolder folder;
    const std::string path = folder.Path("GAME.BIN");
    WriteBytes(path, c.Now);
    WriteBytes(folder.Path("GAME.BAK"), c.Backup);
    NoticeRecorder notices;

    const TRequestEnd result = RestoreContainers({path}, notices.Sink());

    EXPECT_FALSE(result.Error);
    if (c.Restored) {
      EXPECT_TRUE(notices.Seen.empty());
      EXPECT_EQ(ReadBytes(path), c.Backup);
    } else {
      EXPECT_EQ(notices.Seen, (std::vector<Notice>{{path, "Bak file is not this file's!"}}));
      EXPECT_EQ(ReadBytes(path), c.Now);
      EXPECT_EQ(ReadBytes(folder.Path("GAME.BAK")), c.Backup);
    }
  }
}

}  // namespace

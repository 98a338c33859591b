// Every single file operation of a rewrite, made to fail in each way it can,
// in every backup situation: the former content must survive and the user
// must be told whenever the file was not rewritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "RewriteTimFile.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The failures each kind of operation can meet.
const std::map<Op, std::vector<Fault>>& FaultsByOp() {
  static const std::map<Op, std::vector<Fault>> faults = {
      {Op::OpenRead, {Fault::NoSuchFile, Fault::AccessDenied, Fault::SharingViolation}},
      {Op::Create, {Fault::AccessDenied, Fault::SharingViolation, Fault::DiskFull}},
      {Op::Read, {Fault::IoError}},
      {Op::Write, {Fault::DiskFull, Fault::IoError}},
      {Op::Flush, {Fault::DiskFull, Fault::IoError}},
      {Op::Close, {Fault::IoError, Fault::DiskFull}},
      {Op::Exists, {Fault::AccessDenied}},  // cannot tell: answers "no"
      {Op::Delete, {Fault::AccessDenied, Fault::SharingViolation}},
      {Op::Rename, {Fault::NameTaken, Fault::AccessDenied, Fault::SharingViolation}},
  };
  return faults;
}

struct Situation {
  bool MakeBackup;
  bool OlderBackup;
};

TEST(FaultSweep, NoSingleFailureLosesTheFormerContentOrPassesSilently) {
  // Three copy chunks, the last one short; a full 256-entry palette.
  const Bytes former = MakeTim(SamplePalette(256), 2 * 1024 + 300);
  const Bytes older = {'o', 'l', 'd', 'e', 'r'};
  std::size_t runs = 0;
  std::size_t operations = 0;

  for (const Situation situation :
       {Situation{false, false}, Situation{false, true}, Situation{true, false}, Situation{true, true}}) {
    TRewriteOptions options;
    options.MakeBackup = situation.MakeBackup;
    const Bytes rewritten = Rewritten(former, 512, options);

    auto prepare = [&](const TempFolder& folder) {
      WriteBytes(folder.Path("FACE.TIM"), former);
      if (situation.OlderBackup) WriteBytes(folder.Path("FACE.BAK"), older);
    };

    std::vector<Op> calls;
    {
      TempFolder folder;
      prepare(folder);
      FaultyFileOps counting;
      NoticeRecorder notices;
      RewriteTimFile(folder.Path("FACE.TIM"), options, notices.Sink(), counting);
      ASSERT_TRUE(notices.Seen.empty());
      ASSERT_EQ(ReadBytes(folder.Path("FACE.TIM")), rewritten);
      calls = counting.Calls;
    }
    operations = std::max(operations, calls.size());

    for (std::size_t k = 0; k < calls.size(); ++k) {
      for (const Fault fault : FaultsByOp().at(calls[k])) {
        std::ostringstream where;
        where << "backup " << situation.MakeBackup << ", older backup " << situation.OlderBackup << ", operation " << k
              << " (" << NameOf(calls[k]) << ") fails with " << NameOf(fault);
        SCOPED_TRACE(where.str());
        ++runs;

        TempFolder folder;
        prepare(folder);
        FaultyFileOps failing;
        failing.FailAt = k;
        failing.Error = ErrorOf(fault);
        NoticeRecorder notices;
        bool raised = false;
        try {
          RewriteTimFile(folder.Path("FACE.TIM"), options, notices.Sink(), failing);
        } catch (const EInOutError&) {
          raised = true;
        }
        const bool told = raised || !notices.Seen.empty();
        const auto source = ReadBytes(folder.Path("FACE.TIM"));
        const auto backup = ReadBytes(folder.Path("FACE.BAK"));
        const auto temp = ReadBytes(folder.Path("FACE.TMP"));

        // The source name holds the former or the whole new file, nothing else.
        if (source) {
          EXPECT_TRUE(*source == former || *source == rewritten) << "partial or mixed file under the source name";
        }
        // Not rewritten: the former content survives and the user hears of it.
        if (source != rewritten) {
          EXPECT_TRUE(source == former || backup == former) << "former content lost";
          EXPECT_TRUE(told) << "failure passed in silence";
        }
        // Rewritten with a backup asked for: the backup holds the former content.
        if (source == rewritten && situation.MakeBackup) {
          EXPECT_EQ(backup, former);
        }
        // A failed file operation stops before anything is renamed.
        if (raised) {
          EXPECT_EQ(source, former);
          EXPECT_EQ(backup, situation.OlderBackup ? std::optional<Bytes>(older) : std::nullopt);
        }
        // A temporary file stays only beside a "Cannot make TIM file!", and whole.
        if (temp) {
          EXPECT_FALSE(raised);
          EXPECT_EQ(*temp, rewritten);
          bool cannotMakeTim = false;
          for (const Notice& n : notices.Seen) cannotMakeTim |= n.Text == notice::CannotMakeTim;
          EXPECT_TRUE(cannotMakeTim) << "temporary file left without a word";
        }
      }
    }
  }
  // So the sweep's size shows in the log.
  std::printf("fault sweep: %zu operations at most, %zu failing runs\n", operations, runs);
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

  const TBatchResult result = RewriteTimFiles(paths, options, notices.Sink());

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

// The copy of a large container behind its scan: the new copy holds the
// file's bytes with each write in place of theirs, however the writes fall
// against the copy's blocks and pieces and wherever the copy has got to when
// each comes; what the copy meets reaches the caller, which never waits for
// ever.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "replace/SafeReplace.h"
#include "TestSupport.h"

namespace {

constexpr std::uint64_t kBlock = 64 << 10;
constexpr std::uint64_t kPiece = 4 << 20;

// The real seam, telling how many bytes the copy has copied, so that a test
// can make its writes once the copy has got past a place; and failing one
// kind of call on the copy, where asked.
class CopyWatch : public ForwardingFileOps {
 public:
  std::error_code CopyRest(FileHandle from, FileHandle to, std::uint64_t count, std::uint64_t& done) override {
    if (FailCopy) return ErrorOf(Fault::IoError);
    const std::error_code error = Real.CopyRest(from, to, count, done);
    std::lock_guard<std::mutex> lock(Mutex);
    Copied += done;
    Changed.notify_all();
    return error;
  }
  std::error_code WriteAt(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t count) override {
    if (FailWrite) return ErrorOf(Fault::DiskFull);
    return Real.WriteAt(file, offset, buffer, count);
  }
  // A head start only: the flush itself says what fails.
  std::error_code StartFlush(FileHandle file, std::uint64_t offset, std::uint64_t count) override {
    if (FailStartFlush) return ErrorOf(Fault::IoError);
    return Real.StartFlush(file, offset, count);
  }

  // Returns once the copy has copied `bytes` of the file's own.
  void WaitCopied(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(Mutex);
    Changed.wait(lock, [&] { return Copied >= bytes; });
  }

  bool FailCopy = false;
  bool FailWrite = false;
  bool FailStartFlush = false;

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  std::uint64_t Copied = 0;
};

struct Write {
  std::uint64_t Offset;
  std::size_t Size;
};

// The file at `path` copied behind, `writes` made (each of bytes of its
// own); `before` runs after the copy starts and before the first write.
Bytes CopyWith(const std::string& path, const std::vector<Write>& writes, CopyWatch& ops,
               const std::function<void(TCopyBehind&)>& before, Bytes& expected) {
  TOpenFile source(ops, path);
  const TFileInfo info = source.OpenToRead(path);
  TPendingFile copy(ops, path + ".TMP", path);
  copy.Create(source);
  TCopyBehind behind(source, copy, info.Size);
  if (before) before(behind);
  unsigned variant = 100;
  for (const Write& write : writes) {
    Bytes bytes = Filler(write.Size, variant++);
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(write.Offset));
    behind.Write(write.Offset, bytes);
    EXPECT_TRUE(bytes.empty()) << "an empty buffer handed back";
  }
  behind.Finish();
  // Read through the copy's own handle: Windows lets no other open share a
  // new copy's (it may be renamed or removed through it).
  Bytes bytes(expected.size() + 1);
  std::size_t got = 0;
  EXPECT_FALSE(ops.ReadAt(copy.Handle(), 0, bytes.data(), bytes.size(), got));
  bytes.resize(got);
  return bytes;
}

TEST(CopyBehind, TheCopyHoldsTheFileWithEachWriteInPlace) {
  const std::uint64_t size = kPiece + 3 * kBlock + 1234;  // no whole block at its end
  const struct {
    const char* Name;
    std::vector<Write> Writes;
  } cases[] = {
      {"no write", {}},
      {"one at the start", {{0, 10}}},
      {"one inside a block", {{kBlock + 700, 2352}}},
      {"one across a block's end", {{2 * kBlock - 100, 300}}},
      {"a whole block", {{3 * kBlock, kBlock}}},
      {"several in one block, and the next", {{1000, 10}, {2000, 10}, {60000, 8000}}},
      {"one right after another", {{5 * kBlock, kBlock}, {6 * kBlock, 100}}},
      {"far apart, past a piece", {{100, 10}, {kPiece + 500, 1000}, {size - 5, 5}}},
      {"one to the file's end", {{size - 2352, 2352}}},
      {"many, close together",
       [] {
         std::vector<Write> writes;
         for (std::uint64_t at = 3000; at + 2352 < kPiece + 2 * kBlock; at += 4567) writes.push_back({at, 2352});
         return writes;
       }()},
  };
  const struct {
    const char* Name;
    std::function<void(TCopyBehind&, CopyWatch&)> Before;
  } moments[] = {
      // Nothing settled: each write comes before the copy gets there.
      {"before the copy", {}},
      // The copy done: each write over what it copied.
      {"after the copy",
       [size](TCopyBehind& behind, CopyWatch& ops) {
         behind.Settle(size);
         ops.WaitCopied(size);
       }},
      // The copy's bytes not sent on their way to the disk as it goes.
      {"without a head start for the flush", [](TCopyBehind&, CopyWatch& ops) { ops.FailStartFlush = true; }},
      // Some of each.
      {"halfway",
       [](TCopyBehind& behind, CopyWatch& ops) {
         behind.Settle(kPiece / 2 + 1000);
         ops.WaitCopied(kPiece / 2);
       }},
  };
  for (const auto& c : cases) {
    for (const auto& moment : moments) {
      SCOPED_TRACE(std::string(c.Name) + ", " + moment.Name);
      TempFolder folder;
      const std::string path = folder.Path("GAME.BIN");
      const Bytes file = Filler(static_cast<std::size_t>(size), 7);
      WriteBytes(path, file);
      CopyWatch ops;
      Bytes expected = file;

      const Bytes copy = CopyWith(
          path, c.Writes, ops,
          [&](TCopyBehind& behind) {
            if (moment.Before) moment.Before(behind, ops);
          },
          expected);

      ASSERT_EQ(copy.size(), expected.size());
      EXPECT_TRUE(copy == expected) << "first difference at "
                                    << std::mismatch(copy.begin(), copy.end(), expected.begin()).first - copy.begin();
      EXPECT_EQ(ReadBytes(path), file) << "the file as it was";
    }
  }
}

// What the copy meets ends the copy, and the caller hears of it, in Write
// or in Finish, however many writes it still makes (none waits for a copy
// that has stopped).
TEST(CopyBehind, WhatTheCopyMeetsReachesTheCaller) {
  const std::uint64_t size = 2 * kPiece + 5;
  const struct {
    const char* Name;
    std::function<void(CopyWatch&, const std::string&)> Arrange;
    std::error_code Expected;
  } cases[] = {
      {"a copy refused", [](CopyWatch& ops, const std::string&) { ops.FailCopy = true; }, ErrorOf(Fault::IoError)},
      {"a write refused", [](CopyWatch& ops, const std::string&) { ops.FailWrite = true; }, ErrorOf(Fault::DiskFull)},
      {"the file grown meanwhile",
       [size](CopyWatch&, const std::string& path) { WriteBytes(path, Filler(static_cast<std::size_t>(size) + 1, 7)); },
       MakeErrorCode(TFileError::ChangedDuringCopy)},
      {"the file shortened meanwhile",
       [size](CopyWatch&, const std::string& path) { WriteBytes(path, Filler(static_cast<std::size_t>(size) - 9, 7)); },
       MakeErrorCode(TFileError::ChangedDuringCopy)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Path("GAME.BIN");
    WriteBytes(path, Filler(static_cast<std::size_t>(size), 7));
    CopyWatch ops;
    TOpenFile source(ops, path);
    const TFileInfo info = source.OpenToRead(path);
    TPendingFile copy(ops, path + ".TMP", path);
    copy.Create(source);
    c.Arrange(ops, path);
    std::optional<EInOutError> met;
    try {
      TCopyBehind behind(source, copy, info.Size);
      // More bytes than the copy lets wait (a write waits for the copy),
      // with the file's bytes copied between them.
      for (std::uint64_t at = 0; at + 150000 < size - 100; at += 300000) {
        Bytes bytes = Filler(150000, 3);
        behind.Write(at, bytes);
      }
      Bytes last = Filler(100, 4);  // to the file's end
      behind.Write(size - 100, last);
      behind.Finish();
    } catch (const EInOutError& error) {
      met = error;
    }
    ASSERT_TRUE(met) << "reported as copied";
    EXPECT_EQ(met->code(), c.Expected);
  }
}

}  // namespace

#include "jobs/ScanContainer.h"

#include <cassert>
#include <cstring>
#include <optional>

#include "jobs/ContainerJob.h"

namespace {

// Writes the changed pieces into a container's new copy a span at a time:
// pieces that lie close together go out in one write, the bytes between
// them as the container holds them. Few writes, however many images. Where
// the copy is made behind, pieces that touch go to it as one, and it puts
// those that lie close together in one write itself.
class TSpanWriter {
 public:
  TSpanWriter(const TContainerReader& reader, TPendingFile& copy, TCopyBehind* behind)
      : Reader(reader), Copy(copy), Behind(behind) {}

  // Pieces come in increasing order of offset.
  void Put(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    const std::uint64_t end = At + Span.size();
    const std::uint64_t apart = Behind ? 0 : kGap;
    if (Span.empty() || offset < end || offset - end > apart || Span.size() + (offset - end) + count > kSpan) {
      Flush();
      At = offset;
    } else if (offset > end) {
      const auto gap = static_cast<std::size_t>(offset - end);
      const std::size_t old = Span.size();
      Span.resize(old + gap);
      // The span lies behind the reading, inside the container.
      [[maybe_unused]] const std::size_t got = Reader.ReadAt(end, Span.data() + old, gap);
      assert(got == gap);
    }
    Span.insert(Span.end(), bytes, bytes + count);
  }

  // Where the first byte still to be written may lie (none before).
  std::uint64_t Pending() const { return Span.empty() ? ~0ull : At; }

  void Flush() {
    if (Span.empty()) return;
    // Copied on a thread of its own: there, so that the copy thread alone
    // writes the copy.
    if (Behind) return Behind->Write(At, Span);
    Copy.WriteAt(At, Span.data(), Span.size());
    Span.clear();
  }

 private:
  static constexpr std::uint64_t kGap = 8 << 10;
  static constexpr std::size_t kSpan = 256 << 10;
  const TContainerReader& Reader;
  TPendingFile& Copy;
  TCopyBehind* const Behind;
  std::uint64_t At = 0;
  std::vector<std::uint8_t> Span;
};

class TScanJob : public TContainerJob {
 public:
  TScanJob(const TScanRequest& request, const std::vector<TJobFile>& files, const ReportSink& report, FileOps& ops)
      : TContainerJob(request, files, report, ops, request.Options.MakeBackup) {}

  std::unique_ptr<TBatchFile> NewFile(std::size_t index) override {
    auto file = std::make_unique<TContainer>(Ops, Files[index]);
    // Read again once rewritten, a palette tells all but how many entries
    // changed: kept for the images' lines.
    file->KeepChanged = Request.ImageReports && Ops.KeepsWrites();
    return file;
  }

  void Judge(TBatchFile& batchFile) override {
    auto& file = static_cast<TContainer&>(batchFile);
    if (JudgeContainer(file)) file.Bytes = file.File.Info.Size;
    // A CHD is never rewritten: its patch is for the player's emulator.
    if (IsChd(file.Kind)) file.Refusal = {TNoticeKind::ChdInPlace, {}};
  }

  // A new copy of every byte of the container (copied by the kernel, shared
  // where the file system can), started on its way to the disk; then the
  // rest read, and each changed palette (and its sectors) written over its
  // bytes in the copy.
  void Prepare(TBatchFile& batchFile) override {
    auto& file = static_cast<TContainer&>(batchFile);
    TPendingFile* copy = Replace.Begin(file.File);
    // A plan keeps no bytes: there is nothing to make, only the rest to read.
    if (!Ops.KeepsWrites()) copy = nullptr;
    std::unique_ptr<TCopyBehind> behind;
    if (copy && ReadsAhead(file.File.Info.Size) && Ops.PositionalIoLeavesPositions()) {
      // A large one is copied on a thread of its own while it is read.
      behind = std::make_unique<TCopyBehind>(file.File.Source, *copy, file.File.Info.Size);
      file.Reader->ShareReading = false;
    } else if (copy) {
      file.File.Source.Seek(0);
      copy->CopyRestOf(file.File.Source, file.File.Info.Size);
      copy->StartFlush();
    }
    std::optional<TSpanWriter> spans;
    if (copy) {
      spans.emplace(*file.Reader, *copy, behind.get());
      file.Rewrite = std::make_unique<TContainerRewrite>(
          *file.Reader, std::vector<TPaletteOptions>{Options},
          [&spans](std::uint64_t offset, std::size_t count, const std::uint8_t* former,
                   const std::vector<const std::uint8_t*>& ways) {
            if (std::memcmp(former, ways[0], count) != 0) spans->Put(offset, ways[0], count);
          });
    }
    ReadRest(file, [&] {
      // The copy need not copy what will be written over: it waits behind
      // the first byte that may still change.
      if (behind) behind->Settle(std::min({file.Reader->Settled(), file.Rewrite->Pending(), spans->Pending()}));
    });
    if (spans) spans->Flush();
    if (behind) behind->Finish();
    Replace.Written(file.File);
  }

  void Finish(TBatchFile& batchFile, TGroupCommit& commit) override {
    auto& file = static_cast<TContainer&>(batchFile);
    if (FinishUnwritten(file)) return;
    const TReplaceOutcome outcome = Replace.Finish(file.File, commit);
    switch (outcome.Outcome) {
      case TReplaced::Done:
        TellImages(file, TFate::Rewritten);
        return Tell(file, TFileOutcome::Rewritten);
      case TReplaced::Already:
        TellImages(file, TFate::Already);
        return Tell(file, TFileOutcome::Unchanged);
      case TReplaced::Refused: {
        const TRefusal& refusal = outcome.Refusal;
        TellImages(file, TFate::Refused, {refusal.Notice, {}});
        Tell(file, TFileOutcome::Notice, {refusal.Notice, {}}, refusal.Reason);
        if (refusal.LeftBehind) throw *refusal.LeftBehind;
        return;
      }
    }
  }
};

// What a scan makes of a container: the images found in its former version
// (long palettes too), each palette rewritten by each way of rewriting, in a
// raw image each sector a palette touches whole, its codes anew, as the scan
// writes it, and only where its codes held.
class TScanRule final : public TRewriteRule {
 public:
  TScanRule(TOpenFile& former, std::uint64_t size, const std::string& path, const TCueFile* sheet)
      : Former(former), Size(size), Path(path), Sheet(sheet) {}

  std::size_t Ways() const override { return kWaysOfRewriting; }

  bool ForEachPiece(const TPiece& piece) override {
    TPaletteOptions all;
    all.LargePalettes = true;
    TContainerReader reader(ContainerSource(Former, Size), Size, NamedCooked(Path), Sheet, all);
    reader.Start();
    std::vector<TPaletteOptions> ways;
    for (std::size_t way = 0; way < Ways(); ++way) ways.push_back(WayOfRewriting(way));
    bool through = true;
    TContainerRewrite rewrite(
        reader, ways,
        [&](std::uint64_t offset, std::size_t count, const std::uint8_t*,
            const std::vector<const std::uint8_t*>& made) { through = through && piece(offset, count, made); });
    for (bool more = true; more && through;) {
      more = reader.ReadChunk();
      for (; !reader.Found.empty() && through; reader.Found.pop_front()) rewrite.Add(reader.Found.front());
    }
    if (through) rewrite.Finish();
    return through;
  }

 private:
  TOpenFile& Former;
  const std::uint64_t Size;
  const std::string Path;
  const TCueFile* const Sheet;
};

}  // namespace

std::unique_ptr<TBatchJob> MakeScanJob(const TScanRequest& request, const std::vector<TJobFile>& files,
                                       const ReportSink& report, FileOps& ops) {
  return std::make_unique<TScanJob>(request, files, report, ops);
}

std::unique_ptr<TRewriteRule> ScanRewriteRule(TOpenFile& former, std::uint64_t size, const std::string& path,
                                              const TCueFile* sheet) {
  return std::make_unique<TScanRule>(former, size, path, sheet);
}

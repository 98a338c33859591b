#include "jobs/RewriteTimFile.h"

#include <algorithm>
#include <vector>

#include "replace/PendingReplace.h"
#include "tim/TimFormat.h"

namespace {

// The palette passes through this much at a time, whatever its length.
constexpr std::size_t kPalettePiece = 16 * 1024;
static_assert(kPalettePiece % 2 == 0 && kPalettePiece >= kMaxClutLength, "whole entries, a usual palette at once");

struct TTimFile : TBatchFile {
  TTimFile(FileOps& ops, const std::string& path) : TBatchFile(path), File(ops, path) {}
  TPendingFile* NewCopy() override { return File.Copy.get(); }

  TReplaceFile File;
  TNoticeKind Refusal = TNoticeKind::None;  // a notice in place of a rewrite
  bool Judged = false;                      // its palette was read and counted
  std::uint64_t PaletteLength = 0;
  // The header and the palette's first piece, rewritten; the new copy's start.
  std::vector<std::uint8_t> Start;
  TPaletteCounts Counts;
};

class TRewriteJob : public TBatchJob {
 public:
  TRewriteJob(const TRewriteOptions& options, const std::vector<TJobFile>& files, const ReportSink& report,
              FileOps& ops)
      : Options(options), Files(files), Report(report), Ops(ops), Replace(ops, options.MakeBackup) {}

  std::unique_ptr<TBatchFile> NewFile(std::size_t index) override {
    auto file = std::make_unique<TTimFile>(Ops, Files[index].Path);
    file->File.RuleOf = TimRewriteRule;
    return file;
  }

  // Reads the header and the whole palette, keeping its first piece
  // rewritten. A file the rule would not change is not to be written.
  void Judge(TBatchFile& batchFile) override {
    auto& file = static_cast<TTimFile&>(batchFile);
    TOpenFile& source = file.File.Source;
    Replace.Open(file.File);
    file.Start.resize(kTimHeaderSize);
    file.Start.resize(source.Read(file.Start.data(), kTimHeaderSize));
    const TTimHeader header = ExamineTimHeader(file.Start.data(), file.Start.size());
    switch (header.Verdict) {
      case TTimHeaderVerdict::NotTim:
        file.Refusal = TNoticeKind::NotTim;
        break;
      case TTimHeaderVerdict::NoClut:
        file.Refusal = TNoticeKind::NoClut;
        break;
      case TTimHeaderVerdict::ClutTooLong:
        if (Options.LargePalettes) {
          file.PaletteLength = header.Claimed;
        } else {
          file.Refusal = TNoticeKind::ClutTooLong;
        }
        break;
      case TTimHeaderVerdict::ClutOk:
        file.PaletteLength = header.Length;
        break;
    }
    // A file that ends inside its palette claims more palette than it has.
    const std::uint64_t size = file.File.Info.Size;
    if (file.Refusal == TNoticeKind::None &&
        file.PaletteLength > size - std::min<std::uint64_t>(size, kTimHeaderSize)) {
      file.Refusal = TNoticeKind::ClutTooLong;
    }
    if (file.Refusal != TNoticeKind::None) {
      // Closed now: its notice may wait a long time for the user.
      source.Close();
      return;
    }
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(file.PaletteLength, kPalettePiece));
    file.Start.resize(kTimHeaderSize + piece);
    if (source.Read(file.Start.data() + kTimHeaderSize, piece) != piece) {
      throw EInOutError(MakeErrorCode(TFileError::ChangedDuringCopy), file.Path);
    }
    RewritePalette(file.Start.data() + kTimHeaderSize, piece, Options, &file.Counts);
    // The rest of a long palette is only counted now, and read again when
    // the new copy is written.
    StreamPalette(file, nullptr);
    file.Judged = true;
    if (file.Counts.Changed == 0) {
      source.Close();  // nothing to write: the file stays as it is
      return;
    }
    Replace.Change(file.File);
    file.ToChange = true;
    file.Bytes = size;
  }

  // A complete new copy under the temporary name: after a crash the name
  // holds the old file or the whole new one.
  void Prepare(TBatchFile& batchFile) override {
    auto& file = static_cast<TTimFile&>(batchFile);
    TPendingFile* copy = Replace.Begin(file.File);
    TOpenFile& source = file.File.Source;
    copy->Write(file.Start.data(), file.Start.size());
    if (file.PaletteLength > file.Start.size() - kTimHeaderSize) {
      source.Seek(file.Start.size());  // back to the palette's second piece
      StreamPalette(file, copy);
    }
    // The rest of the file, exactly as long as it was when it was judged.
    copy->CopyRestOf(source, file.File.Info.Size - kTimHeaderSize - file.PaletteLength);
    Replace.Written(file.File);
  }

  void Finish(TBatchFile& batchFile, TGroupCommit& commit) override {
    auto& file = static_cast<TTimFile&>(batchFile);
    if (file.Refusal != TNoticeKind::None) return Refuse(file, {file.Refusal, {}});
    if (!file.ToChange) return Tell(file, TFileOutcome::Unchanged);
    const TReplaceOutcome outcome = Replace.Finish(file.File, commit);
    switch (outcome.Outcome) {
      case TReplaced::Done:
        return Tell(file, TFileOutcome::Rewritten);
      case TReplaced::Already:
        // The second naming of a file a real run has rewritten already.
        file.Counts.Changed = 0;
        return Tell(file, TFileOutcome::Unchanged);
      case TReplaced::Refused:
        Refuse(file, {outcome.Refusal.Notice, {}}, outcome.Refusal.Reason);
        if (outcome.Refusal.LeftBehind) throw *outcome.Refusal.LeftBehind;
        return;
    }
  }

 private:
  // The rest of a palette longer than its first piece, from where the file
  // is now, a piece at a time: counted when judged, written to `copy` when
  // the new copy is made.
  void StreamPalette(TTimFile& file, TPendingFile* copy) {
    std::vector<std::uint8_t> piece;
    for (std::uint64_t done = file.Start.size() - kTimHeaderSize; done < file.PaletteLength;) {
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.PaletteLength - done, kPalettePiece)));
      if (file.File.Source.Read(piece.data(), piece.size()) != piece.size()) {
        throw EInOutError(MakeErrorCode(TFileError::ChangedDuringCopy), file.Path);
      }
      RewritePalette(piece.data(), piece.size(), Options, copy ? nullptr : &file.Counts);
      if (copy) copy->Write(piece.data(), piece.size());
      done += piece.size();
    }
  }

  // The file stays as it was: whatever was prepared for it goes now.
  // `reason`: why, as the system says it, where there is more to say.
  void Refuse(TTimFile& file, TNotice notice, const std::optional<EInOutError>& reason = std::nullopt) {
    file.File.Source.Close();
    Tell(file, TFileOutcome::Notice, std::move(notice), reason);
  }

  void Tell(const TTimFile& file, TFileOutcome outcome, TNotice notice = {},
            const std::optional<EInOutError>& reason = std::nullopt) const {
    TFileReport report;
    report.Path = file.Path;
    report.Outcome = outcome;
    report.Notice = std::move(notice);
    if (file.Judged) report.Counts = file.Counts;
    report.Error = reason;
    Report(report);
  }

  const TRewriteOptions Options;
  const std::vector<TJobFile>& Files;
  const ReportSink Report;
  FileOps& Ops;
  TReplace Replace;
};

// The four ways of rewriting, over the palette as long as the header claims
// it, as far as the file holds it.
class TTimRule final : public TRewriteRule {
 public:
  TTimRule(TOpenFile& former, std::uint64_t size) : Former(former) {
    std::uint8_t head[kTimHeaderSize];
    const TTimHeader header = ExamineTimHeader(head, former.ReadAt(0, head, sizeof head));
    if (header.Verdict != TTimHeaderVerdict::ClutOk && header.Verdict != TTimHeaderVerdict::ClutTooLong) return;
    Length = std::min<std::uint64_t>(header.Claimed, size - kTimHeaderSize);
  }

  std::size_t Ways() const override { return 4; }

  bool ForEachPiece(const TPiece& piece) override {
    std::vector<std::uint8_t> former;
    std::vector<std::vector<std::uint8_t>> made(Ways());
    std::vector<const std::uint8_t*> ways(Ways());
    for (std::uint64_t done = 0; done < Length;) {
      former.resize(static_cast<std::size_t>(std::min<std::uint64_t>(Length - done, kPalettePiece)));
      if (Former.ReadAt(kTimHeaderSize + done, former.data(), former.size()) != former.size()) return false;
      for (std::size_t way = 0; way < Ways(); ++way) {
        made[way] = former;
        RewritePalette(made[way].data(), made[way].size(), WayOfRewriting(way));
        ways[way] = made[way].data();
      }
      if (!piece(kTimHeaderSize + done, former.size(), ways)) return false;
      done += former.size();
    }
    return true;
  }

 private:
  TOpenFile& Former;
  std::uint64_t Length = 0;
};

}  // namespace

std::unique_ptr<TBatchJob> MakeRewriteJob(const TRewriteOptions& options, const std::vector<TJobFile>& files,
                                          const ReportSink& report, FileOps& ops) {
  return std::make_unique<TRewriteJob>(options, files, report, ops);
}

std::unique_ptr<TRewriteRule> TimRewriteRule(TOpenFile& former, std::uint64_t size, const std::string&) {
  return std::make_unique<TTimRule>(former, size);
}

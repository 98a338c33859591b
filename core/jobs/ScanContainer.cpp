#include "jobs/ScanContainer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

#include "disc/ContainerReader.h"
#include "disc/ContainerRewrite.h"
#include "patch/PatchWriter.h"
#include "replace/FileNames.h"
#include "replace/PendingReplace.h"
#include "system/Process.h"

namespace {

constexpr std::size_t kPatchBuffer = 64 << 10;

// What became of a container, for the lines of its images.
enum class TFate {
  Unchanged,  // nothing to change in it
  Rewritten,  // rewritten in place (in a dry run: would be)
  Patched,    // its patch written (in a dry run: would be)
  Already,    // a dry run's second naming: a real run finds it rewritten
  Refused,    // its notice: nothing of it written
};

// Writes the changed pieces into a container's new copy a span at a time:
// pieces that lie close together go out in one write, the bytes between
// them as the container holds them. Few writes, however many images.
class TSpanWriter {
 public:
  TSpanWriter(const TContainerReader& reader, TPendingFile& copy, TCopyBehind* behind)
      : Reader(reader), Copy(copy), Behind(behind) {}

  // Pieces come in increasing order of offset.
  void Put(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    const std::uint64_t end = At + Span.size();
    if (Span.empty() || offset < end || offset - end > kGap || Span.size() + (offset - end) + count > kSpan) {
      Flush();
      At = offset;
    } else if (offset > end) {
      const auto gap = static_cast<std::size_t>(offset - end);
      const std::size_t old = Span.size();
      Span.resize(old + gap);
      if (Reader.ReadAt(end, Span.data() + old, gap) != gap) throw std::logic_error("short gap");
    }
    Span.insert(Span.end(), bytes, bytes + count);
  }

  void Flush() {
    if (Span.empty()) return;
    // Not before the copy holds what is there, or it would copy over it.
    if (Behind) Behind->WaitFor(At + Span.size());
    Copy.WriteAt(At, Span.data(), Span.size());
    Span.clear();
  }

 private:
  static constexpr std::uint64_t kGap = 8 << 10;
  static constexpr std::size_t kSpan = 1 << 20;
  const TContainerReader& Reader;
  TPendingFile& Copy;
  TCopyBehind* const Behind;
  std::uint64_t At = 0;
  std::vector<std::uint8_t> Span;
};

struct TContainer : TBatchFile {
  TContainer(FileOps& ops, const std::string& path) : TBatchFile(path), File(ops, path) {}
  TPendingFile* NewCopy() override { return File.Copy.get(); }

  TReplaceFile File;
  const TCueFile* Sheet = nullptr;
  std::string SheetProblem;  // it is a cue sheet that cannot be taken
  TNotice Refusal;           // the container's own notice
  std::unique_ptr<TContainerReader> Reader;
  TContainerKind Kind;
  // What the reading found: images, those to change, whether any was refused.
  std::uint64_t Images = 0;
  std::uint64_t Changing = 0;
  bool AnyRefused = false;
  // Rewritten in place, where its images are told of: how many entries of
  // each changed (read again afterwards, the file tells all but that).
  std::vector<std::uint32_t> Changed;
  std::unique_ptr<TContainerRewrite> Rewrite;
  // A patch: its writer, what it wrote that is not in its file yet (all of
  // it until the file is there, then up to a buffer's worth), its size.
  std::unique_ptr<TPatchWriter> Patch;
  std::vector<std::uint8_t> PatchPending;
  std::uint64_t PatchBytes = 0;
  std::string PatchPath;
};

class TScanJob : public TBatchJob {
 public:
  TScanJob(const TScanRequest& request, const std::vector<TJobFile>& files, const ReportSink& report, FileOps& ops)
      : Request(request),
        Options(request.Options),
        Files(files),
        Report(report),
        Ops(ops),
        Replace(ops, Options.DryRun, Options.MakeBackup && request.Patch == TPatchFormat::None) {
    // No patch takes the name of a file of the run.
    if (request.Patch != TPatchFormat::None) {
      for (const TJobFile& file : files) Inputs.insert(EntryOf(Ops, file.Path));
    }
  }

  std::unique_ptr<TBatchFile> NewFile(std::size_t index) override {
    const TJobFile& job = Files[index];
    auto file = std::make_unique<TContainer>(Ops, job.Path);
    file->Sheet = job.Sheet;
    file->SheetProblem = job.SheetProblem;
    const TCueFile* sheet = job.Sheet;
    file->File.RuleOf = [sheet](TOpenFile& former, std::uint64_t size, const std::string& target) {
      return ScanRewriteRule(former, size, target, sheet);
    };
    return file;
  }

  // Reads the container up to its first image to change, or through where
  // there is none: the rest is read while its new copy (or its patch) is
  // written.
  void Judge(TBatchFile& batchFile) override {
    auto& file = static_cast<TContainer&>(batchFile);
    if (!file.SheetProblem.empty()) {
      file.Refusal = {TNoticeKind::NotCueSheet, file.SheetProblem};
      return;
    }
    Replace.Open(file.File);
    file.Reader =
        std::make_unique<TContainerReader>(SourceOf(file), file.File.Info.Size, file.File.Target, file.Sheet, Options);
    TContainerReader& reader = *file.Reader;
    reader.ReadAhead = ReadsAhead(file.File.Info.Size);
    reader.Start();
    file.Kind = reader.Kind;
    if (Request.Patch != TPatchFormat::None) StartPatch(file);
    // What the last chunk read gives is taken too.
    for (bool more = true; !Take(file, /*judging=*/true) && more;) more = reader.ReadChunk();
    if (!reader.Problem.empty()) {
      file.Refusal = {TNoticeKind::Refused, reader.Problem};
    } else if (!file.ToChange && reader.Kind.Format == TContainerFormat::Compressed) {
      file.Refusal = {TNoticeKind::Compressed, reader.Kind.Compression};
    } else if (!file.ToChange && file.Images == 0) {
      file.Refusal = {TNoticeKind::NoImage, {}};
    }
    if (!file.ToChange || file.Refusal) {
      // Nothing to write: the container stays as it is.
      file.ToChange = false;
      file.Reader.reset();
      file.Patch.reset();
      file.File.Source.Close();
      return;
    }
    reader.Rest();
    Replace.Change(file.File);
    // A patch is small, whatever its container's size.
    file.Bytes = Request.Patch == TPatchFormat::None ? file.File.Info.Size : 0;
  }

  // In place: a new copy of every byte of the container (copied by the
  // kernel, shared where the file system can), started on its way to the
  // disk; then the rest read, and each changed palette (and its sectors)
  // written over its bytes in the copy. A patch: the rest read, and the
  // patch written as it goes. A dry run reads the rest alike and writes
  // nothing.
  void Prepare(TBatchFile& batchFile) override {
    auto& file = static_cast<TContainer&>(batchFile);
    TPendingFile* copy = nullptr;
    std::unique_ptr<TCopyBehind> behind;
    if (Request.Patch == TPatchFormat::None) {
      copy = Replace.Begin(file.File);
      if (copy && ReadsAhead(file.File.Info.Size) && Ops.PositionalIoLeavesPositions()) {
        // A large one is copied on a thread of its own while it is read.
        behind = std::make_unique<TCopyBehind>(file.File.Source, *copy, file.File.Info.Size);
      } else if (copy) {
        file.File.Source.Seek(0);
        copy->CopyRestOf(file.File.Source, file.File.Info.Size);
        copy->StartFlush();
      }
    } else if (!Options.DryRun) {
      // The patch is made under the container's temporary name, and takes a
      // free name of its own in the container's turn.
      file.File.Copy = std::make_unique<TPendingFile>(Ops, TempPathOf(file.File.Target), file.Path);
      file.File.Copy->Create(file.File.Source);
      file.File.Copy->Device = file.File.Info.Id.Device;
      WritePending(file);
    } else {
      // A dry run meets what the patch's file would: a folder that cannot
      // take it, a folder or another user's leftover under NAME.TMP.
      CheckWhatAReplaceMeets(Ops, file.Path, TempPathOf(file.File.Target));
    }
    std::optional<TSpanWriter> spans;
    if (copy) spans.emplace(*file.Reader, *copy, behind.get());
    // A dry run in place only reads on: nothing to rewrite.
    if (copy || file.Patch)
      file.Rewrite = std::make_unique<TContainerRewrite>(
          *file.Reader, std::vector<TRewriteOptions>{Options},
          [&file, &spans](std::uint64_t offset, std::size_t count, const std::uint8_t* former,
                          const std::vector<const std::uint8_t*>& ways) {
            if (file.Patch) {
              file.Patch->ChangeWhatDiffers(offset, former, ways[0], count);
            } else if (spans && std::memcmp(former, ways[0], count) != 0) {
              spans->Put(offset, ways[0], count);
            }
          });
    for (bool more = true; more;) {
      Take(file, /*judging=*/false);
      more = file.Reader->ReadChunk();
    }
    Take(file, false);
    if (file.Rewrite) file.Rewrite->Finish();
    if (spans) spans->Flush();
    if (behind) behind->Finish();
    if (!file.Reader->Problem.empty()) {
      // Raw sectors out of line further on: nothing of it is written.
      file.Refusal = {TNoticeKind::Refused, file.Reader->Problem};
      file.Patch.reset();
    } else if (file.Patch) {
      file.Patch->Finish();
      file.Patch.reset();
      WritePending(file);
    }
    file.Rewrite.reset();
    file.Reader.reset();
    Replace.Written(file.File);
  }

  void Finish(TBatchFile& batchFile, TGroupCommit& commit) override {
    auto& file = static_cast<TContainer&>(batchFile);
    if (file.Refusal) {
      TellImages(file, file.ToChange ? TFate::Refused : TFate::Unchanged, file.Refusal);
      file.File.Source.Close();
      return Tell(file, TFileOutcome::Notice, file.Refusal);
    }
    if (!file.ToChange) {
      TellImages(file, TFate::Unchanged);
      return Tell(file, TFileOutcome::Unchanged);
    }
    if (Request.Patch != TPatchFormat::None) return FinishPatch(file, commit);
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

 private:
  // A large container is read ahead on a thread of its own, where the
  // process may have threads.
  static bool ReadsAhead(std::uint64_t size) {
    constexpr std::uint64_t kLarge = 16 << 20;
    constexpr std::uint64_t kRoomForThreads = 1ull << 30;
    const std::uint64_t limit = AddressSpaceLimit();
    return size >= kLarge && (limit == 0 || limit >= kRoomForThreads);
  }

  // The container's bytes, as the reader asks for them: short only where it
  // ends, and where it ends sooner than it did when judged, it changed.
  static TContainerSource SourceOf(TContainer& file) {
    return [&file](std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
      const std::size_t got = file.File.Source.ReadAt(offset, buffer, count);
      if (got < count && offset + got < file.File.Info.Size) {
        throw EInOutError(MakeErrorCode(TFileError::ChangedDuringCopy), file.Path);
      }
      return got;
    };
  }

  // Takes what the reader found since the last call, in order: each image
  // counted, and one to change handed to the rewrite. While judging, the
  // first image to change ends the judging, and waits with those after it
  // for Prepare. True once the judging has found one.
  bool Take(TContainer& file, bool judging) {
    std::deque<TFound>& found = file.Reader->Found;
    for (; !found.empty(); found.pop_front()) {
      const TFound& image = found.front();
      if (judging && image.Changes) return file.ToChange = true;
      ++file.Images;
      file.Changing += image.Changes;
      file.AnyRefused = file.AnyRefused || image.Refusal != TImageRefusal::None;
      if (Request.ImageReports && Request.Patch == TPatchFormat::None && !Options.DryRun) {
        file.Changed.push_back(image.Changes ? static_cast<std::uint32_t>(image.Counts.Changed) : 0);
      }
      if (image.Changes && file.Rewrite) file.Rewrite->Add(image);
    }
    return false;
  }

  // The patch's writer, before the reading starts; what it writes waits in
  // memory until the patch's file is made (or is only counted, in a dry run),
  // then goes to the file a buffer at a time: a PPF entry is a dozen bytes,
  // too few for a write of its own.
  void StartPatch(TContainer& file) {
    const TPatchSink sink = [this, &file](const std::uint8_t* bytes, std::size_t count) {
      file.PatchBytes += count;
      if (Options.DryRun) return;
      file.PatchPending.insert(file.PatchPending.end(), bytes, bytes + count);
      if (file.PatchPending.size() >= kPatchBuffer) WritePending(file);
    };
    const std::uint64_t size = file.File.Info.Size;
    if (Request.Patch == TPatchFormat::Ppf) {
      // Patchers compare a raw image's bytes at 0x9320 with their own first.
      std::array<std::uint8_t, kPpfBlockCheckSize> block{};
      const bool check = file.Kind.Format == TContainerFormat::RawDisc && size >= kPpfBlockCheckOffset + block.size() &&
                         file.File.Source.ReadAt(kPpfBlockCheckOffset, block.data(), block.size()) == block.size();
      file.Patch = MakePpfWriter(size, Request.PatchDescription, check ? &block : nullptr, sink);
    } else {
      file.Patch = MakeVcdiffWriter(size, sink);
    }
    file.Reader->OnBytes = [&file](std::uint64_t, const std::uint8_t* bytes, std::size_t count) {
      if (file.Patch) file.Patch->Source(bytes, count);
    };
  }

  static void WritePending(TContainer& file) {
    if (!file.File.Copy || file.PatchPending.empty()) return;
    file.File.Copy->Write(file.PatchPending.data(), file.PatchPending.size());
    file.PatchPending.clear();
  }

  // Beside the container, named after it: NAME.ppf, or the next free
  // NAME-2.ppf... where anything has the name (a file, a link, a folder, an
  // earlier patch, a file of the run). Nothing is ever replaced.
  void FinishPatch(TContainer& file, TGroupCommit& commit) {
    const std::string extension = Request.Patch == TPatchFormat::Ppf ? ".ppf" : ".xdelta";
    for (unsigned number = 1;; ++number) {
      const std::string path = SiblingPathOf(file.File.Target, number, extension);
      TFileId ignored;
      const TEntry entry = EntryOf(Ops, path);
      if (Inputs.count(entry) || Planned.count(entry) || Ops.Identify(path, ignored) != TFileKind::Absent) continue;
      if (!Options.DryRun) {
        // Taken meanwhile by another program: the next one.
        const std::error_code error = file.File.Copy->CommitNew(path);
        if (error == std::errc::file_exists) continue;
        if (error) throw EInOutError(error, file.Path, path);
        commit.Renamed(FolderOf(path), -1, file.Path);
      }
      Planned.insert(entry);
      file.PatchPath = path;
      break;
    }
    TellImages(file, TFate::Patched);
    Tell(file, TFileOutcome::Rewritten);
  }

  // The lines of the container's images, the notices of those refused
  // among them: from a reading of the container as it is now that its fate
  // is decided.
  void TellImages(TContainer& file, TFate fate, const TNotice& notice = {}) {
    if (!file.AnyRefused && !Request.ImageReports) return;
    if (!file.SheetProblem.empty()) return;
    TOpenFile now(Ops, file.Path);
    const TFileInfo info = now.OpenToRead(file.File.Target);
    TContainerReader reader([&](std::uint64_t offset, std::uint8_t* buffer,
                                std::size_t count) { return now.ReadAt(offset, buffer, count); },
                            info.Size, file.File.Target, file.Sheet, Options, &file.Kind);
    reader.Start();
    std::size_t index = 0;
    for (bool more = true; more;) {
      more = reader.ReadChunk();
      for (; !reader.Found.empty(); reader.Found.pop_front())
        TellImage(file, reader.Found.front(), fate, notice, index++);
    }
  }

  void TellImage(const TContainer& file, const TFound& found, TFate fate, const TNotice& notice, std::size_t index) {
    TNotice refusal;
    if (found.Refusal == TImageRefusal::ClutTooLong) {
      refusal = {TNoticeKind::ClutTooLong, {}};
    } else if (found.Refusal == TImageRefusal::Unverified) {
      refusal = {TNoticeKind::Unverified, std::to_string(found.UnverifiedSector)};
    }
    if (!refusal && !Request.ImageReports) return;
    TFileReport report;
    report.Path = file.Path;
    report.Image = ImageReportOf(found);
    if (refusal) {
      report.Outcome = TFileOutcome::Notice;
      report.Notice = refusal;
      return Report(report);
    }
    TPaletteCounts counts = found.Counts;
    // Read again once rewritten, a palette tells all but how much changed.
    if (fate == TFate::Rewritten && !Options.DryRun)
      counts.Changed = index < file.Changed.size() ? file.Changed[index] : 0;
    if (fate == TFate::Already) counts.Changed = 0;
    report.Counts = counts;
    if (counts.Changed > 0) {
      switch (fate) {
        case TFate::Rewritten:
        case TFate::Patched:
          report.Outcome = TFileOutcome::Rewritten;
          break;
        case TFate::Refused:
          report.Outcome = TFileOutcome::NotRewritten;
          report.Notice = notice;
          break;
        case TFate::Unchanged:
        case TFate::Already:
          break;
      }
    }
    Report(report);
  }

  static TImageReport ImageReportOf(const TFound& found) {
    TImageReport image;
    image.File = found.InFile;
    image.ContainerOffset = found.FileOffset;
    image.Offset = found.InFile.empty() ? found.FileOffset : found.InFileOffset;
    if (found.Run.Raw) image.Sector = found.Run.Layout.SectorOf(found.FileOffset);
    image.Bpp = found.Image.Bpp;
    image.Width = found.Image.PixelWidth;
    image.Height = found.Image.PixelHeight;
    image.PaletteEntries = found.Image.PaletteEntries();
    image.Pieces = found.Run.PiecesOf(found.Image.Start, found.Image.Size);
    return image;
  }

  void Tell(const TContainer& file, TFileOutcome outcome, const TNotice& notice = {},
            const std::optional<EInOutError>& reason = std::nullopt) const {
    TFileReport report;
    report.Path = file.Path;
    report.Outcome = outcome;
    report.Notice = notice;
    report.Error = reason;
    TContainerReport container;
    container.Images = file.Images;
    if (outcome == TFileOutcome::Rewritten) container.Rewritten = file.Changing;
    container.Patch = file.PatchPath;
    if (!file.PatchPath.empty()) container.PatchBytes = file.PatchBytes;
    report.Container = container;
    Report(report);
  }

  const TScanRequest& Request;
  const TRewriteOptions Options;
  const std::vector<TJobFile>& Files;
  const ReportSink Report;
  FileOps& Ops;
  TReplace Replace;
  std::set<TEntry> Inputs;   // patches: the files of the run
  std::set<TEntry> Planned;  // patches: the names taken so far (in a dry run: that would be)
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
    const TContainerSource source = [this](std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
      return Former.ReadAt(offset, buffer, count);
    };
    TRewriteOptions all;
    all.LargePalettes = true;
    TContainerReader reader(source, Size, Path, Sheet, all);
    reader.Start();
    std::vector<TRewriteOptions> ways;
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

#include "jobs/ContainerJob.h"

#include "Misuse.h"
#include "jobs/ScanContainer.h"
#include "system/Paths.h"
#include "system/Process.h"

namespace {

TImageReport ImageReportOf(const TFound& found) {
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

// An image of a CHD's part, told of as the raw image holds it (offsets and
// sectors the image's, as for the .bin `chdman extractcd` writes), with its
// bytes, which no piece of the CHD file holds as they are.
void InImage(TImageReport& image, const TChdPart& part, const TContainerReader& reader) {
  for (const auto& [offset, length] : image.Pieces) {
    const std::size_t at = image.Bytes.size();
    image.Bytes.resize(at + static_cast<std::size_t>(length));
    Require(reader.ReadAt(offset, image.Bytes.data() + at, static_cast<std::size_t>(length)) == length,
            "an image read whole");
  }
  for (auto& piece : image.Pieces) piece.first += part.ImageOffset;
  if (image.File.empty()) image.Offset += part.ImageOffset;
  image.ContainerOffset += part.ImageOffset;
  if (image.Sector) *image.Sector += part.ImageFrame;
}

TNotice ChdNotice(const EChdRefused& refused) {
  return {TNoticeKind::ChdNotRead, refused.Refusal.Text()};
}

}  // namespace

bool NamedCooked(const std::string& path) {
  return HasExtension(path, ".iso");
}

TContainerSource ContainerSource(TOpenFile& file, std::uint64_t size) {
  return [&file, size](std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
    const std::size_t got = file.ReadAt(offset, buffer, count);
    if (got < count && offset + got < size) {
      throw EInOutError(MakeErrorCode(TFileError::ChangedDuringCopy), file.Path());
    }
    return got;
  };
}

TContainer::TContainer(FileOps& ops, const TJobFile& job) : TBatchFile(job.Path), File(ops, job.Path), Job(job) {
  const TCueFile* sheet = job.Sheet;
  File.RuleOf = [sheet](TOpenFile& former, std::uint64_t size, const std::string& target) {
    return ScanRewriteRule(former, size, target, sheet);
  };
}

TContainerJob::TContainerJob(const TScanRequest& request, const std::vector<TJobFile>& files, const ReportSink& report,
                             FileOps& ops, bool makeBackup)
    : Request(request), Options(request.Options), Files(files), Report(report), Ops(ops), Replace(ops, makeBackup) {}

bool TContainerJob::MayTakeThreads() const {
  const std::uint64_t limit = AddressSpaceLimit();
  return limit == 0 || limit >= Request.Limits.RoomForThreads;
}

bool TContainerJob::ReadsAhead(std::uint64_t size) const {
  return size >= Request.Limits.ReadAheadBytes && MayTakeThreads();
}

bool TContainerJob::JudgeContainer(TContainer& file, const std::function<void(TContainer&)>& started) {
  if (file.Job.SheetProblem) {
    file.Refusal = TNotice(*file.Job.SheetProblem);
    return false;
  }
  Replace.Open(file.File);
  // A CHD's part is read from its hunks, as the raw image holds it.
  const std::uint64_t size = file.Chd ? file.Chd->Parts()[file.ChdPart].Bytes : file.File.Info.Size;
  file.Reader = std::make_unique<TContainerReader>(
      file.Chd ? file.Chd->Source(file.ChdPart) : ContainerSource(file.File.Source, size), size,
      !file.Chd && NamedCooked(file.File.Target), file.Job.Sheet, Options);
  TContainerReader& reader = *file.Reader;
  // A CHD's hunks are decoded on two threads by the CHD's reading itself; a
  // reading ahead on a third would only wait for them.
  reader.ReadAhead = ReadsAhead(size) && !file.Chd;
  reader.Limits = Request.Limits;
  try {
    reader.Start();
    file.Kind = reader.Kind;
    if (started) started(file);
    // What the last chunk read gives is taken too.
    for (bool more = true; !TakeFound(file, /*judging=*/true) && more;) more = reader.ReadChunk();
  } catch (const EChdRefused& refused) {
    file.Refusal = ChdNotice(refused);
  }
  if (file.Refusal) {
    // A CHD's hunk that cannot be read: nothing of it is.
  } else if (reader.Problem) {
    file.Refusal = TNotice(reader.Problem);
  } else if (!file.ToChange && reader.Kind.Format == TContainerFormat::Compressed) {
    file.Refusal = {TNoticeKind::Compressed, reader.Kind.Compression};
  } else if (!file.ToChange && file.Images == 0 && !file.Job.Walked && !file.Job.SheetImages) {
    file.Refusal = {TNoticeKind::NoImage, {}};
  }
  if (!file.ToChange || file.Refusal) {
    // Nothing to write: the container stays as it is.
    file.ToChange = false;
    file.Reader.reset();
    file.File.Source.Close();
    return false;
  }
  reader.Rest();
  Replace.Change(file.File);
  return true;
}

bool TContainerJob::ReadRest(TContainer& file, const std::function<void()>& taken) {
  try {
    for (bool more = true; more;) {
      TakeFound(file, /*judging=*/false);
      if (taken) taken();
      more = file.Reader->ReadChunk();
    }
    TakeFound(file, false);
    if (file.Rewrite) file.Rewrite->Finish();
  } catch (const EChdRefused& refused) {
    // A CHD's hunk further on that cannot be read: nothing of it is written.
    file.Refusal = ChdNotice(refused);
  }
  bool read = !file.Refusal;
  if (read && file.Reader->Problem) {
    // Raw sectors out of line further on: nothing of it is written.
    file.Refusal = TNotice(file.Reader->Problem);
    read = false;
  }
  file.Rewrite.reset();
  file.Reader.reset();
  return read;
}

bool TContainerJob::FinishUnwritten(TContainer& file) {
  if (file.Refusal) {
    TellImages(file, file.ToChange ? TFate::Refused : TFate::Unchanged, file.Refusal);
    file.File.Source.Close();
    Tell(file, TFileOutcome::Notice, file.Refusal);
    return true;
  }
  if (!file.ToChange) {
    TellImages(file, TFate::Unchanged);
    Tell(file, TFileOutcome::Unchanged);
    return true;
  }
  return false;
}

bool TContainerJob::TakeFound(TContainer& file, bool judging) {
  std::deque<TFound>& found = file.Reader->Found;
  for (; !found.empty(); found.pop_front()) {
    const TFound& image = found.front();
    if (judging && image.Changes) return file.ToChange = true;
    ++file.Images;
    file.Changing += image.Changes;
    if (image.Refusal != TImageRefusal::None) {
      file.AnyRefused = true;
      if (file.Refused.size() < Request.Limits.KeptRefusals && !Request.ImageReports) {
        file.Refused.push_back(image);
      } else {
        file.RefusedKept = false;
      }
    }
    if (file.KeepChanged) {
      file.Changed.push_back(image.Changes ? static_cast<std::uint32_t>(image.Counts.Changed) : 0);
    }
    if (image.Changes && file.Rewrite) file.Rewrite->Add(image);
  }
  return false;
}

void TContainerJob::TellImages(TContainer& file, TFate fate, const TNotice& notice) {
  if (file.Job.SheetProblem) return;
  // A reading stopped by a problem may have left images it had found untold
  // (those whose sectors were being checked): they are told as a reading
  // anew finds them.
  const bool stopped = file.Refusal.Kind == TNoticeKind::Refused || file.Refusal.Kind == TNoticeKind::ChdNotRead;
  if (!file.AnyRefused && !Request.ImageReports && !stopped) return;
  // Else the refused alone, as the reading found them (a CHD's images are
  // told with their bytes, which only a reader has).
  if (!Request.ImageReports && file.RefusedKept && !stopped && !file.Chd) {
    std::size_t index = 0;
    for (const TFound& found : file.Refused) TellImage(file, nullptr, found, fate, notice, index++);
    return;
  }
  TOpenFile now(Ops, file.Path);
  std::uint64_t size = 0;
  TContainerSource source;
  if (file.Chd) {
    size = file.Chd->Parts()[file.ChdPart].Bytes;
    source = file.Chd->Source(file.ChdPart);
  } else {
    size = now.OpenToRead(file.File.Target).Size;
    source = ContainerSource(now, size);
  }
  TContainerReader reader(source, size, !file.Chd && NamedCooked(file.File.Target), file.Job.Sheet, Options,
                          &file.Kind);
  reader.Limits = Request.Limits;
  try {
    reader.Start();
    std::size_t index = 0;
    for (bool more = true; more;) {
      more = reader.ReadChunk();
      for (; !reader.Found.empty(); reader.Found.pop_front())
        TellImage(file, &reader, reader.Found.front(), fate, notice, index++);
    }
  } catch (const EChdRefused&) {
    // The images before the CHD's hunk that cannot be read are told of; its notice is the CHD's.
  }
}

void TContainerJob::TellImage(const TContainer& file, const TContainerReader* reader, const TFound& found, TFate fate,
                              const TNotice& notice, std::size_t index) {
  TNotice refusal;
  if (found.Refusal == TImageRefusal::ClutTooLong) {
    refusal = {TNoticeKind::ClutTooLong, {}};
  } else if (found.Refusal == TImageRefusal::Unverified) {
    refusal = {TNoticeKind::Unverified, std::to_string(found.UnverifiedSector)};
  } else if (found.Refusal == TImageRefusal::InRawSectors) {
    refusal = {TNoticeKind::InRawSectors, {}};
  }
  if (!refusal && !Request.ImageReports) return;
  TFileReport report;
  report.Path = file.Path;
  report.Image = ImageReportOf(found);
  if (file.Chd) InImage(*report.Image, file.Chd->Parts()[file.ChdPart], *reader);
  if (refusal) {
    report.Outcome = TFileOutcome::Notice;
    report.Notice = refusal;
    return Report(report);
  }
  TPaletteCounts counts = found.Counts;
  // Read again once rewritten, a palette tells all but how much changed.
  if (file.KeepChanged && fate == TFate::Rewritten) {
    counts.Changed = index < file.Changed.size() ? file.Changed[index] : 0;
  }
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

void TContainerJob::Tell(const TContainer& file, TFileOutcome outcome, const TNotice& notice,
                         const std::optional<EInOutError>& reason, const TContainerReport* patch) const {
  TFileReport report;
  report.Path = file.Path;
  report.Outcome = outcome;
  report.Notice = notice;
  report.Error = reason;
  if (LastOfSheetWithoutImages(file.Job, file.Images) && outcome == TFileOutcome::Unchanged) {
    report.Outcome = TFileOutcome::Notice;
    report.Notice = {TNoticeKind::NoImage, {}};
  }
  TContainerReport container = patch ? *patch : TContainerReport();
  container.Images = file.Images;
  if (outcome == TFileOutcome::Rewritten) container.Rewritten = file.Changing;
  report.Container = container;
  Report(report);
}

#include "request/Request.h"

#include <algorithm>
#include <set>

#include "disc/CueSheet.h"
#include "disc/DiscImage.h"
#include "jobs/RestoreBackup.h"
#include "jobs/RewriteTimFile.h"
#include "jobs/ScanContainer.h"
#include "jobs/WritePictures.h"
#include "replace/FileNames.h"
#include "replace/PendingReplace.h"
#include "request/CueSheets.h"
#include "system/PlanningFileOps.h"
#include "vector/VectorUnit.h"

namespace {

std::unique_ptr<TBatchJob> MakeJob(const TRequest& request, const TPatchRequest& scan,
                                   const std::vector<TJobFile>& files, const ReportSink& report, FileOps& ops) {
  if (request.Restore) {
    TRuleFor ruleFor = [](const TJobFile&) -> TRewriteRuleOf { return TimRewriteRule; };
    if (request.Scan) {
      ruleFor = [](const TJobFile& file) -> TRewriteRuleOf {
        const TCueFile* sheet = file.Sheet;
        return [sheet](TOpenFile& former, std::uint64_t size, const std::string& target) {
          return ScanRewriteRule(former, size, target, sheet);
        };
      };
    }
    return MakeRestoreJob(files, report, ops, std::move(ruleFor));
  }
  if (request.Scan && request.Patch != TPatchFormat::None) return MakePatchJob(scan, files, report, ops);
  if (request.Scan) return MakeScanJob(scan, files, report, ops);
  return MakeRewriteJob(request.Options, files, report, ops);
}

// Runs the request over the files collected, telling the sink of each in
// its turn: the names a walk did not take in their places, each file's
// picture with its outcome.
class TRequestRun {
 public:
  TRequestRun(const TRequest& request, TRequestSink& sink, FileOps& ops, TFileList& list, TPictures* pictures)
      : Request(request), Sink(sink), Ops(ops), List(list), Pictures(pictures) {}

  TRequestEnd Go() {
    std::vector<std::string> paths;
    if (Pictures) paths.reserve(List.Found.size());
    Files.reserve(List.Found.size());
    FoundIndex.reserve(List.Found.size());
    for (std::size_t i = 0; i < List.Found.size(); ++i) {
      if (Pictures) paths.push_back(List.Found[i].File.Path);
      if (List.Found[i].DeviceName) continue;
      Files.push_back(List.Found[i].File);
      FoundIndex.push_back(i);
    }
    if (Pictures) Pictures->AvoidNamesOf(paths);
    TPatchRequest scan;
    scan.Options = Request.Options;
    scan.ImageReports = Request.ImageReports;
    scan.Format = Request.Patch;
    scan.Description = PatchDescription(Request.Options);
    scan.Limits = Request.Limits;
    const ReportSink report = [this](const TFileReport& file) { Tell(file); };
    const std::unique_ptr<TBatchJob> job = MakeJob(Request, scan, Files, report, Ops);
    TBatchResult result = RunBatch(
        Files.size(), *job, Ops, [this] { return Sink.StopRequested(); }, Request.Limits);
    End.FilesDone = result.FilesDone;
    End.Stopped = result.Stopped;
    if (result.Error) {
      End.Error = NamedFolderSaid(*result.Error);
      TellError(*End.Error);
      for (const EInOutError& left : result.AlsoLeft) {
        TellError(left);
        // The failure that ended the request names every new copy left.
        End.Error->Also(left);
      }
    } else if (!result.Stopped) {
      TellNamesPassed(List.Found.size());
      if (List.Error) {
        // The folder that could not be read ends the request after the files before it.
        End.Error = List.Error;
        TellError(*End.Error);
      }
    }
    return End;
  }

 private:
  void Tell(TFileReport file) {
    const bool endsFile = !file.Image && file.Outcome != TFileOutcome::Error;
    const std::size_t found = Done < FoundIndex.size() ? FoundIndex[Done] : List.Found.size();
    TellNamesPassed(found);
    if (found < List.Found.size()) file.Named = List.Found[found].Named;
    if (Pictures) {
      std::string failure;
      file.Picture = Pictures->Write(file, failure);
      if (!failure.empty()) file.PictureNotice = {TNoticeKind::NoPreview, failure};
    }
    Emit(file);
    if (endsFile) ++Done;
  }

  void Emit(const TFileReport& file) {
    if (file.Outcome == TFileOutcome::Notice || file.PictureNotice) End.AnyNotice = true;
    Sink.Outcome(file);
  }

  // Names a walk did not take (Windows' device names) get their notices in
  // their place, before the entry `before`.
  void TellNamesPassed(std::size_t before) {
    for (; Passed < before; ++Passed) {
      const TFoundFile& entry = List.Found[Passed];
      if (!entry.DeviceName) continue;
      TFileReport report;
      report.Path = entry.File.Path;
      report.Named = entry.Named;
      report.Outcome = TFileOutcome::Notice;
      report.Notice = {TNoticeKind::DeviceName, {}};
      Emit(report);
    }
  }

  void TellError(const EInOutError& error) {
    TFileReport failed;
    failed.Path = error.Path();
    failed.Outcome = TFileOutcome::Error;
    failed.Error = error;
    Emit(failed);
  }

  // A folder named without -r: said how to walk it, in the same words on
  // every system.
  EInOutError NamedFolderSaid(const EInOutError& error) const {
    TFileId ignored;
    const std::vector<std::string>& named = Request.Names;
    if (!Request.Recursive && std::find(named.begin(), named.end(), error.Path()) != named.end() &&
        Ops.Identify(error.Path(), ignored) == TFileKind::Directory) {
      return EInOutError(MakeErrorCode(TFileError::FolderNotWalked), error.Path());
    }
    return error;
  }

  const TRequest& Request;
  TRequestSink& Sink;
  FileOps& Ops;
  TFileList& List;
  TPictures* const Pictures;
  std::vector<TJobFile> Files;
  std::vector<std::size_t> FoundIndex;  // of each of Files, its entry in List.Found
  std::size_t Done = 0;                 // of Files, those told to their end
  std::size_t Passed = 0;               // of List.Found, those whose place the telling has passed
  TRequestEnd End;
};

}  // namespace

TRequestEnd RunRequest(const TRequest& request, TRequestSink& sink, FileOps& ops) {
  std::optional<TPictures> pictures;
  if (request.Pictures) {
    if (const std::error_code error = TPictures::Prepare(*request.Pictures, ops)) {
      TRequestEnd end;
      end.Error.emplace(error, *request.Pictures);
      end.PicturesRefused = true;
      return end;
    }
  }
  // A dry run is a real run over a plan: checked and decided as the real
  // one, nothing written (but the pictures asked for).
  std::optional<TPlanningFileOps> plan;
  if (request.Options.DryRun) plan.emplace(ops);
  FileOps& run = plan ? static_cast<FileOps&>(*plan) : ops;
  if (request.Pictures) pictures.emplace(*request.Pictures, request.Options, run, ops, request.Limits.PreviewPixels);
  TFileList list = CollectFiles(request.Names, request.Recursive, run, request.Scan);
  // A PPF is one patch for a disc: a sheet's files stay together.
  if (request.Scan) ExpandCueSheets(list, run, request.Limits.CueSheetBytes, request.Patch == TPatchFormat::Ppf);
  sink.Collected(list);
  return TRequestRun(request, sink, run, list, pictures ? &*pictures : nullptr).Go();
}

namespace {

// Whether the named file is a disc image, by what it holds: never a TIM file.
bool IsDiscImage(const std::string& path, FileOps& ops, const TLimits& limits) {
  std::string target;
  TFileId ignored;
  if (ops.ResolveLinks(path, target) || ops.Identify(target, ignored) != TFileKind::Regular) return false;
  try {
    TOpenFile file(ops, path);
    const TFileInfo info = file.OpenToRead(target);
    std::uint8_t header[kTimHeaderSize];
    if (ExamineTimHeader(header, file.ReadAt(0, header, sizeof header)).Verdict != TTimHeaderVerdict::NotTim) {
      return false;
    }
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(info.Size, kKindHeadBytes)));
    head.resize(file.ReadAt(0, head.data(), head.size()));
    // By content alone: raw sectors, or an ISO 9660 volume (never a name's ".iso").
    if (KindOf(head.data(), head.size(), info.Size, /*namedCooked=*/false).Format != TContainerFormat::Plain) {
      return true;
    }
    std::vector<TCueFile> files;
    return info.Size <= limits.CueSheetBytes && info.Size == head.size() &&
           !ParseCueSheet(std::string(head.begin(), head.end()), files);
  } catch (const EInOutError&) {
    return false;  // the drop meets it as it is
  }
}

}  // namespace

TDropPlan PlanDrop(const std::vector<std::string>& names, FileOps& ops) {
  const TLimits limits;
  TDropPlan plan;
  std::vector<std::string> discs;
  for (const std::string& name : names) {
    if (IsDiscImage(name, ops, limits)) {
      plan.Discs.push_back({name, {}});
      discs.push_back(name);
    } else {
      plan.Rewrite.push_back(name);
    }
  }
  if (discs.empty()) return plan;
  // The patches the request would write: one for each disc (a cue sheet and
  // its files, or an image named alone), beside what names it, named after
  // it, never one of the run's files or a name taken.
  TFileList list = CollectFiles(discs, /*recursive=*/false, ops, /*everyFile=*/true);
  ExpandCueSheets(list, ops, limits.CueSheetBytes, /*wholeDiscs=*/true);
  std::set<TEntry> avoid;
  for (const TFoundFile& found : list.Found) {
    avoid.insert(EntryOf(ops, found.File.Path));
    for (const TJobFile& file : found.File.DiscFiles) avoid.insert(EntryOf(ops, file.Path));
  }
  for (const TFoundFile& found : list.Found) {
    if (found.File.SheetProblem) continue;
    std::string target = found.File.Path;
    ops.ResolveLinks(found.File.Path, target);
    for (unsigned number = 1;; ++number) {
      const std::string path = SiblingPathOf(target, number, ".ppf");
      if (!NameIsFree(path, avoid, ops)) continue;
      avoid.insert(EntryOf(ops, path));
      plan.Discs[found.Named].Patches.push_back(path);
      break;
    }
  }
  return plan;
}

const std::string& RunRefusal() {
  return VectorRefusal();
}

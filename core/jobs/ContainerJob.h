// What the two jobs over containers share, the scan in place and the patch:
// a container read through, its images found and judged, and once its fate
// is decided, each image and the container told of. Each job adds what it
// writes (a new copy of the container, or a patch beside it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/BatchJob.h"
#include "disc/ChdDisc.h"
#include "disc/ContainerReader.h"
#include "disc/ContainerRewrite.h"
#include "jobs/JobFile.h"
#include "jobs/Outcome.h"
#include "replace/PendingReplace.h"
#include "jobs/RewriteOptions.h"

struct TScanRequest {
  TScanRequest(const TRewriteOptions& options = {}) : Options(options) {}  // NOLINT: a scan of these options

  TRewriteOptions Options;
  // A report for each image (else only for the container, and one for each
  // image refused).
  bool ImageReports = false;
  TLimits Limits;
};

// Whether a container's name makes it a 2,048-byte image (an .iso), as
// KindOf asks.
bool NamedCooked(const std::string& path);

// A container's bytes as a reader asks for them, from `file`, `size` bytes
// long when it was opened: short only where it ends. Where it ends sooner,
// another program changed it while it was read: the system's error.
TContainerSource ContainerSource(TOpenFile& file, std::uint64_t size);

// Whether the container is a CHD, as its reading found it at its head.
inline bool IsChd(const TContainerKind& kind) {
  return kind.Format == TContainerFormat::Compressed && kind.Compression == "CHD";
}

// What became of a container, for the lines of its images.
enum class TFate {
  Unchanged,  // nothing to change in it
  Rewritten,  // rewritten in place (in a dry run: would be)
  Patched,    // its patch written (in a dry run: would be)
  Already,    // a dry run's second naming: a real run finds it rewritten
  Refused,    // its notice: nothing of it written
};

// One container on its way through the steps.
struct TContainer : TBatchFile {
  TContainer(FileOps& ops, const TJobFile& job);
  TPendingFile* NewCopy() override { return File.Copy.get(); }

  TReplaceFile File;
  const TJobFile& Job;
  TNotice Refusal;  // the container's own notice
  // A part of a CHD's disc: read from the CHD's hunks, never as the file's bytes.
  std::shared_ptr<TChdDisc> Chd;
  std::size_t ChdPart = 0;
  std::unique_ptr<TContainerReader> Reader;
  TContainerKind Kind;
  // What the reading found: images, those to change, whether any was refused.
  std::uint64_t Images = 0;
  std::uint64_t Changing = 0;
  bool AnyRefused = false;
  // The images refused, as the reading found them, for their notices where
  // no image's counts are told: no second reading for them. Up to a bound;
  // past it, or where the reading stopped at a problem, they are read again.
  std::vector<TFound> Refused;
  bool RefusedKept = true;
  // Rewritten in place, where its images are told of: how many entries of
  // each changed (read again afterwards, the file tells all but that).
  std::vector<std::uint32_t> Changed;
  bool KeepChanged = false;
  // Where the pieces the rewrite makes go, once the reading is past the
  // judging: the new copy's bytes, or the patch's.
  std::unique_ptr<TContainerRewrite> Rewrite;
};

class TContainerJob : public TBatchJob {
 protected:
  TContainerJob(const TScanRequest& request, const std::vector<TJobFile>& files, const ReportSink& report, FileOps& ops,
                bool makeBackup);

  // Reads the container up to its first image to change, or through where
  // there is none. False, with the container let go, where nothing is to be
  // written (its notice, if it gets one, in Refusal); `started` is called
  // once the reader has looked at the container's head.
  bool JudgeContainer(TContainer& file, const std::function<void(TContainer&)>& started = {});
  // Reads on through the rest, each image to change handed to the rewrite;
  // `taken` is called each time all the images read so far are.
  // False where the reader found raw sectors it may not write further on
  // (its notice in Refusal).
  bool ReadRest(TContainer& file, const std::function<void()>& taken = {});
  // The container refused, or found unchanged: told of as such. True where
  // it was: the job has nothing more to say.
  bool FinishUnwritten(TContainer& file);
  // The lines of the container's images, the notices of those refused
  // among them: from a reading of the container as it is now that its fate
  // is decided.
  void TellImages(TContainer& file, TFate fate, const TNotice& notice = {});
  // The container's own line.
  void Tell(const TContainer& file, TFileOutcome outcome, const TNotice& notice = {},
            const std::optional<EInOutError>& reason = std::nullopt, const TContainerReport* patch = nullptr) const;

  // A large container is read ahead on a thread of its own, where the
  // process may have threads.
  bool ReadsAhead(std::uint64_t size) const;
  bool MayTakeThreads() const;

  const TScanRequest& Request;
  const TRewriteOptions Options;
  const std::vector<TJobFile>& Files;
  const ReportSink Report;
  FileOps& Ops;
  TReplace Replace;

 private:
  // Takes what the reader found since the last call, in order: each image
  // counted, and one to change handed to the rewrite. While judging, the
  // first image to change ends the judging, and waits with those after it
  // for the rest of the reading. True once the judging has found one.
  bool TakeFound(TContainer& file, bool judging);
  // `reader` reads a CHD's image bytes: null only for a file's.
  void TellImage(const TContainer& file, const TContainerReader* reader, const TFound& found, TFate fate,
                 const TNotice& notice, std::size_t index);
};

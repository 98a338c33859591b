// The one door into the core: a front end says what it asks (a request:
// which job, its options, the names), hands it to RunRequest with a sink,
// and shows what comes back through the sink. The command line and both
// windows ask everything this way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "batch/Batch.h"
#include "jobs/Outcome.h"
#include "jobs/WritePatch.h"
#include "request/FolderWalk.h"
#include "system/FileOps.h"
#include "jobs/RewriteOptions.h"

struct TRequest {
  // The files and folders named, in order.
  std::vector<std::string> Names;
  TRewriteOptions Options;
  bool Scan = false;     // each file a container: every TIM image in it
  bool Restore = false;  // each file's backup put back (with Scan, a container's)
  bool Recursive = false;
  TPatchFormat Patch = TPatchFormat::None;  // Scan: a patch beside each container instead
  bool ImageReports = false;                // Scan: a report for each image
  // A picture of each file (in scan mode of each image) as the run leaves
  // it, in this folder, made where it is missing.
  std::optional<std::string> Pictures;
  TLimits Limits;
};

// What a front end is told, on the thread that runs the request.
class TRequestSink {
 public:
  virtual ~TRequestSink() = default;
  // The files the names came to, before the first is done.
  virtual void Collected(const TFileList& /*files*/) {}
  // How each file ended (in scan mode each image, then its container), in
  // the request's order: its notice, its counts, its picture, as one event.
  // A file operation the system refused comes last, as an Error.
  virtual void Outcome(const TFileReport& report) = 0;
  // Asked before each file is finished; true ends the request there (a
  // window being closed, output that can no longer be written). An
  // interrupt does the same.
  virtual bool StopRequested() { return false; }
};

// How a request ended.
struct TRequestEnd {
  std::size_t FilesDone = 0;  // files handled to their end, notices included
  bool AnyNotice = false;     // some file got a notice
  // The file operation that ended it early, if one did; every new copy it
  // could not remove again is named in its text.
  std::optional<EInOutError> Error;
  bool Stopped = false;  // a stop request (or an interrupt) ended it between two files
  // The pictures' folder could not be made, or is no folder: nothing was
  // done. `Error` says why (NotRegularFile where it is no folder).
  bool PicturesRefused = false;
};

TRequestEnd RunRequest(const TRequest& request, TRequestSink& sink, FileOps& ops = SystemFileOps());

// Why no request can run in this process, or empty: a QUORVEL_VECTOR that
// names a width of vector unit unknown or one this processor lacks (the
// variable is there to compare the widths, and a run on another would
// compare nothing). A front end says so before anything runs.
const std::string& RunRefusal();

// A drop on a window told apart by content: the disc images among the names
// (raw CD sectors, an ISO 9660 volume, a cue sheet, a compressed image), each
// to get a PPF patch beside it as `quorvel-cli --scan --patch ppf` would
// write it, and the rest (a TIM file always, folders, anything else) to be
// rewritten as a drop always is. Reads only the head of each file named.
struct TDropPlan {
  std::vector<std::string> Rewrite;  // in the drop's order
  struct TDisc {
    std::string Path;                  // as dropped
    std::vector<std::string> Patches;  // the patches it would get, named as the command line names them
  };
  std::vector<TDisc> Discs;  // in the drop's order
};
TDropPlan PlanDrop(const std::vector<std::string>& names, FileOps& ops = SystemFileOps());

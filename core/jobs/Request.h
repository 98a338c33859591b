// What a front end asks of the core, whole: which job, its options, and the
// files; one call collects the files, one runs the batch.
#pragma once

#include <string>
#include <vector>

#include "Notices.h"
#include "batch/Batch.h"
#include "batch/FolderWalk.h"
#include "jobs/ScanContainer.h"
#include "system/FileOps.h"
#include "tim/TimPalette.h"

struct TRequest {
  TRewriteOptions Options;
  bool Scan = false;     // each file a container: every TIM image in it
  bool Restore = false;  // each file's backup put back (with Scan, a container's)
  bool Recursive = false;
  TPatchFormat Patch = TPatchFormat::None;  // Scan: a patch beside each container instead
  std::string PatchDescription;
  bool ImageReports = false;  // Scan: a report for each image
};

// The files of a request: those named, its folders walked (with Recursive;
// in scan mode every file but the program's own, else *.tim), and in scan
// mode each cue sheet in place of its files.
struct TRequestFiles {
  TFileList List;
  TScanSheets Sheets;
};
TRequestFiles CollectRequestFiles(const TRequest& request, const std::vector<std::string>& named, FileOps& ops);

TBatchResult RunRequest(const TRequest& request, const TRequestFiles& files, const NoticeSink& notices,
                        const ReportSink& report, const StopRequest& stopRequested, FileOps& ops);

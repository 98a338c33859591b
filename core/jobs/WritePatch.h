// A patch in place of a rewrite, as a job of the batch: each container is
// left exactly as it is, only ever read, and a patch that makes the change
// the scan in place would make is written beside it, as a new file that
// takes a free name of its own (NAME.ppf, NAME-2.ppf...) and replaces nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "batch/BatchJob.h"
#include "jobs/ContainerJob.h"
#include "jobs/JobFile.h"
#include "jobs/Outcome.h"
#include "jobs/RewriteOptions.h"

enum class TPatchFormat {
  None,    // no patch: the container is rewritten in place
  Ppf,     // PPF 3.0, beside it as NAME.ppf
  Xdelta,  // VCDIFF, beside it as NAME.xdelta
};

struct TPatchRequest : TScanRequest {
  TPatchRequest(const TRewriteOptions& options = {}, TPatchFormat format = TPatchFormat::Ppf)  // NOLINT
      : TScanRequest(options), Format(format) {}

  TPatchFormat Format;
  std::string Description;  // PPF's: the program, its version and the options
};

std::unique_ptr<TBatchJob> MakePatchJob(const TPatchRequest& request, const std::vector<TJobFile>& files,
                                        const ReportSink& report, FileOps& ops);

// A patch's description, as PPF carries it in 50 bytes: the program and what
// it did, in shorter words where the full ones do not fit.
std::string PatchDescription(const TRewriteOptions& options);

// The undo of the backup option, as a job of the batch: for each file, its
// NAME.BAK takes the file's name in one step and is gone afterwards (a link
// is followed, as for a rewrite). A file without a backup gets the notice
// NoBak and stays as it is; so does a file whose NAME.BAK is not its own
// former version, by what a rewrite makes of it. A dry run checks the same
// and renames nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/Batch.h"
#include "jobs/JobFile.h"
#include "jobs/Outcome.h"
#include "replace/Backup.h"
#include "system/FileOps.h"

// `ruleFor` says what a rewrite makes of each file.
using TRuleFor = std::function<TRewriteRuleOf(const TJobFile& file)>;
std::unique_ptr<TBatchJob> MakeRestoreJob(const std::vector<TJobFile>& files, const ReportSink& report, FileOps& ops,
                                          TRuleFor ruleFor);

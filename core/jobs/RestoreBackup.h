// The undo of the backup option, as a job of the batch: for each file, its
// NAME.BAK takes the file's name in one step and is gone afterwards (a link
// is followed, as for a rewrite). A file without a backup gets the notice
// NoBak and stays as it is; so does a file whose NAME.BAK is not its own
// former version, by what a rewrite makes of it (`ruleOf`). A dry run checks
// the same and renames nothing. `refused`: files that stand in the batch for
// others (a cue sheet that cannot be taken), with their notices.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Notices.h"
#include "batch/Batch.h"
#include "replace/Backup.h"
#include "system/FileOps.h"

std::unique_ptr<TBatchJob> MakeRestoreJob(bool dryRun, const NoticeSink& notices, const ReportSink& report,
                                          FileOps& ops, const TRewriteRuleOf& ruleOf,
                                          const std::map<std::string, std::string>& refused = {});

// Puts each TIM file's NAME.BAK back, as a batch.
TBatchResult RestoreBackups(const std::vector<std::string>& paths, bool dryRun, const NoticeSink& notices,
                            FileOps& ops = SystemFileOps(), const StopRequest& stopRequested = {},
                            const ReportSink& report = {});

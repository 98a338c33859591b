// Rewriting the palette of a TIM file, as a job of the batch: the file is
// judged by its header, its complete new copy written with the rewritten
// palette, and in its turn put in place of the file through the safe
// replace, with its backup when asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "batch/Batch.h"
#include "jobs/JobFile.h"
#include "jobs/Outcome.h"
#include "replace/Backup.h"
#include "system/FileOps.h"
#include "jobs/RewriteOptions.h"

// A symbolic link is followed: its final target is rewritten, its temporary
// and backup files beside it. A dry run judges and checks every file as a
// real run would, and writes nothing.
std::unique_ptr<TBatchJob> MakeRewriteJob(const TRewriteOptions& options, const std::vector<TJobFile>& files,
                                          const ReportSink& report, FileOps& ops);

// What a rewrite makes of a TIM file, its former version: its palette, as
// long as its header claims (as far as the file holds it), under the four
// option sets. For backups: only the file's own former version is replaced
// or put back.
std::unique_ptr<TRewriteRule> TimRewriteRule(TOpenFile& former, std::uint64_t size, const std::string& target);

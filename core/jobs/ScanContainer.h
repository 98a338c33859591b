// Scan mode in place, as a job of the batch: every TIM image inside a
// container (an archive, a disc image, any file) is found strictly and its
// palette rewritten, the container replaced as a TIM file is, through the
// same safe replace. In a raw disc image every sector a palette touches gets
// its EDC and ECC anew, and every other byte stays as it was.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "batch/BatchJob.h"
#include "disc/CueSheet.h"
#include "jobs/ContainerJob.h"
#include "jobs/JobFile.h"
#include "jobs/Outcome.h"
#include "replace/Backup.h"

std::unique_ptr<TBatchJob> MakeScanJob(const TScanRequest& request, const std::vector<TJobFile>& files,
                                       const ReportSink& report, FileOps& ops);

// What a scan makes of a container whose former version is `former`: its
// images' palettes, and in a raw disc image their sectors' codes, under
// every way of rewriting. For backups: only the container's own former
// version is replaced or restored. `sheet`: the cue sheet's word on it.
std::unique_ptr<TRewriteRule> ScanRewriteRule(TOpenFile& former, std::uint64_t size, const std::string& path,
                                              const TCueFile* sheet);

// quorvel-cli: the batch command line over the core, for build scripts.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "request/Request.h"
#include "Progress.h"

// Exit statuses.
constexpr int kExitAllRewritten = 0;
constexpr int kExitNotices = 1;
constexpr int kExitIoError = 2;
constexpr int kExitUsage = 64;

// Runs the command line on UTF-8 arguments (without the program name);
// notices and errors go to `err` as "PATH: TEXT" lines, reports (--verbose,
// --json) to `out`.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const TConsole& console = {}, FileOps& ops = SystemFileOps());

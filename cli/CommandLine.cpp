#include "CommandLine.h"

#include <ostream>

#include "RewriteTimFile.h"

namespace {

constexpr const char* kUsage =
    "Usage: quorvel-cli [OPTIONS] [--] FILE...\n"
    "Rewrites the palette (CLUT) of each PlayStation TIM file in place, in order.\n"
    "\n"
    "  --semi-transparent      set bit 15 on every colour that is not black (default)\n"
    "  --no-semi-transparent   clear bit 15 on every colour that is not black\n"
    "  --black-transparent     black becomes the cut-out colour 0x0000 (default)\n"
    "  --no-black-transparent  black becomes drawn black 0x8000\n"
    "  --backup                keep the former content as NAME.BAK\n"
    "  --no-backup             keep no backup (default)\n"
    "  -h, --help              show this help and exit\n"
    "  --version               show the version and exit\n"
    "\n"
    "Exit status: 0 every file rewritten, 1 some file refused (see the notices),\n"
    "2 a file operation failed and ended the batch, 64 usage error.\n";

// Standard output may be a closed pipe or a full disk: then the text did not
// reach anyone, and the status says so.
int Print(std::ostream& out, const std::string& text, std::ostream& err) {
  out << text << std::flush;
  if (out) return kExitAllRewritten;
  err << "quorvel-cli: cannot write to standard output\n" << std::flush;
  return kExitNotices;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TRewriteOptions options;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      return Print(out, kUsage, err);
    } else if (arg == "--version") {
      return Print(out, std::string("quorvel-cli ") + QUORVEL_VERSION + "\n", err);
    } else if (arg == "--semi-transparent" || arg == "--no-semi-transparent") {
      options.SemiTransparent = arg == "--semi-transparent";
    } else if (arg == "--black-transparent" || arg == "--no-black-transparent") {
      options.BlackTransparent = arg == "--black-transparent";
    } else if (arg == "--backup" || arg == "--no-backup") {
      options.MakeBackup = arg == "--backup";
    } else {
      err << "quorvel-cli: unknown option '" << arg << "'\n" << kUsage;
      return kExitUsage;
    }
  }
  if (files.empty()) {
    err << "quorvel-cli: no files given\n" << kUsage;
    return kExitUsage;
  }

  bool anyNotice = false;
  const NoticeSink notices = [&](const std::string& path, std::string_view text) {
    anyNotice = true;
    err << path << ": " << text << "\n" << std::flush;
  };
  const TBatchResult result = RewriteTimFiles(files, options, notices);
  if (result.Error) {
    err << result.Error->Path() << ": " << result.Error->what() << "\n" << std::flush;
    return kExitIoError;
  }
  return anyNotice ? kExitNotices : kExitAllRewritten;
}

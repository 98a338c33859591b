#include "CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <new>

#include "Report.h"
#include "TerminalText.h"
#include "request/Request.h"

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
    "  -n, --dry-run           check and judge every file, write nothing\n"
    "  -v, --verbose           a line per file on stdout: its notice, or its palette's counts\n"
    "  --json                  the same as JSON Lines, one object per file (not with -v)\n"
    "  -r, --recursive         walk folders for *.tim files (any letter case), links not followed\n"
    "  --large-palettes        accept palettes over 256 entries (several palettes in a file)\n"
    "  --scan                  each file is a container (an archive, a disc image: .bin,\n"
    "                          .img, .iso, .chd, or a .cue for its data tracks): every TIM\n"
    "                          image in it is found and rewritten; with -r every file is\n"
    "                          scanned but backups (*.BAK), temporary files (*.TMP) and\n"
    "                          patches (*.ppf, *.xdelta), and a cue sheet met stands for\n"
    "                          the files it names\n"
    "  --patch ppf|xdelta      with --scan: leave each container as it is and write a patch\n"
    "                          beside it (NAME.ppf, PPF 3.0 with undo data, one for a disc,\n"
    "                          beside its cue sheet, its offsets the disc's sectors;\n"
    "                          NAME.xdelta, VCDIFF), NAME-2.ppf and on where a name is taken;\n"
    "                          a CHD is never rewritten: it takes --patch ppf alone\n"
    "  --restore               put NAME.BAK back under the file's name (undoes --backup),\n"
    "                          only when it is that file's own former version\n"
    "  --preview DIR           write DIR/NAME.png, each image as drawn with the palette the\n"
    "                          run leaves (4-bit and 8-bit images: the first palette row);\n"
    "                          NAME-2.png and on where a name is taken: nothing is replaced;\n"
    "                          with --scan DIR/NAME@OFFSET.png for each image, or\n"
    "                          NAME@FILE@OFFSET.png in a disc's file (where -v puts it).\n"
    "                          DIR is made when it is missing\n"
    "  -h, --help              show this help and exit\n"
    "  --version               show the version and exit\n"
    "\n"
    "Exit status: 0 every file rewritten (or already as the rule leaves it), 1 some\n"
    "file refused (see the notices), 2 a file operation failed, or the output could\n"
    "not be written, and ended the batch, 64 usage error.\n";

// Standard output may be a closed pipe or a full disk: then the text did not
// reach anyone, and the status says so.
int Print(std::ostream& out, const std::string& text, std::ostream& err) {
  out << text << std::flush;
  if (out) return kExitAllRewritten;
  err << "quorvel-cli: cannot write to standard output\n" << std::flush;
  return kExitNotices;
}

struct TCommand {
  TRequest Request;
  bool Verbose = false;
  bool Json = false;
  bool Help = false;
  bool Version = false;
  std::optional<std::string> PreviewFolder;
  std::vector<std::string> Files;
};

// Reads the arguments into `command`; an empty text when they are good, else
// what is wrong with them.
std::string Parse(const std::vector<std::string>& args, TCommand& command) {
  TRequest& request = command.Request;
  TRewriteOptions& options = request.Options;
  bool optionsEnded = false;
  std::optional<std::string> patch;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option with a value: "--name VALUE" or "--name=VALUE".
    const auto value = [&](const char* name, std::optional<std::string>& into) {
      const std::string prefix = std::string(name) + "=";
      if (arg != name && arg.rfind(prefix, 0) != 0) return false;
      if (arg == name && i + 1 < args.size()) into = args[++i];
      if (arg != name) into = arg.substr(prefix.size());
      if (!into) into = std::string();
      return true;
    };
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      command.Files.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      command.Help = true;
    } else if (arg == "--version") {
      command.Version = true;
    } else if (arg == "--semi-transparent" || arg == "--no-semi-transparent") {
      options.SemiTransparent = arg == "--semi-transparent";
    } else if (arg == "--black-transparent" || arg == "--no-black-transparent") {
      options.BlackTransparent = arg == "--black-transparent";
    } else if (arg == "--backup" || arg == "--no-backup") {
      options.MakeBackup = arg == "--backup";
    } else if (arg == "--dry-run") {
      options.DryRun = true;
    } else if (arg == "--verbose") {
      command.Verbose = true;
    } else if (arg == "--json") {
      command.Json = true;
    } else if (arg == "--recursive") {
      request.Recursive = true;
    } else if (arg == "--large-palettes") {
      options.LargePalettes = true;
    } else if (arg == "--restore") {
      request.Restore = true;
    } else if (arg == "--scan") {
      request.Scan = true;
    } else if (value("--preview", command.PreviewFolder)) {
      if (command.PreviewFolder->empty()) return "option '--preview' needs a folder";
    } else if (value("--patch", patch)) {
      if (*patch != "ppf" && *patch != "xdelta") return "option '--patch' takes 'ppf' or 'xdelta'";
    } else if (arg[1] != '-') {
      // Single letters, alone or together: -n -v -r -h, -nv.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        switch (arg[k]) {
          case 'n':
            options.DryRun = true;
            break;
          case 'v':
            command.Verbose = true;
            break;
          case 'r':
            request.Recursive = true;
            break;
          case 'h':
            command.Help = true;
            break;
          default:
            return "unknown option '-" + std::string(1, arg[k]) + "'";
        }
      }
    } else {
      return "unknown option '" + arg + "'";
    }
  }
  if (patch) {
    request.Patch = *patch == "ppf" ? TPatchFormat::Ppf : TPatchFormat::Xdelta;
  }
  // A restore makes no backup, a patch neither, nor does it restore; and one
  // stream of reports at a time, so that JSON stays JSON.
  if (request.Restore && options.MakeBackup) return "options '--restore' and '--backup' cannot go together";
  if (patch && !request.Scan) return "option '--patch' goes with '--scan'";
  if (patch && options.MakeBackup) return "options '--patch' and '--backup' cannot go together";
  if (patch && request.Restore) return "options '--patch' and '--restore' cannot go together";
  if (command.Json && command.Verbose) return "options '--json' and '--verbose' cannot go together";
  request.ImageReports = command.Verbose || command.Json || command.PreviewFolder.has_value();
  return {};
}

// Where the run's text goes. A line that cannot be written (a closed pipe,
// a full disk) marks the output lost, and the batch stops there. Names go to
// a terminal as ShownOnTerminal shows them, elsewhere byte for byte.
class TOutput {
 public:
  TOutput(std::ostream& out, std::ostream& err, const TConsole& console) : Out(out), Err(err), Console(console) {}

  void Line(const std::string& text) { Write(Out, "standard output", Console.OutIsTerminal, text); }
  void ErrorLine(const std::string& text) { Write(Err, "standard error", Console.ErrIsTerminal, text); }
  // What was lost, if anything: "standard output" or "standard error".
  const char* Lost() const { return LostStream; }

 private:
  void Write(std::ostream& stream, const char* name, bool terminal, const std::string& text) {
    if (LostStream) return;
    stream << (terminal ? ShownOnTerminal(text) : text) << "\n" << std::flush;
    if (!stream) LostStream = name;
  }

  std::ostream& Out;
  std::ostream& Err;
  const TConsole Console;
  const char* LostStream = nullptr;
};

// One run of the command line over its files, as the request tells of them:
// notices to standard error in their turn, reports to standard output, the
// progress line, and the exit status.
class TRun : public TRequestSink {
 public:
  TRun(const TCommand& command, std::ostream& out, std::ostream& err, const TConsole& console)
      : Command(command), Console(console), Err(err), Output(out, err, console), Progress(err, console, 0) {}

  void Collected(const TFileList& files) override {
    for (const TFoundFile& found : files.Found) Paths.push_back(found.File.Path);
    Progress.Reset(Paths.size());
    if (!Paths.empty()) Progress.Show(0, Paths[0]);
  }

  void Outcome(const TFileReport& file) override {
    // With -v on one terminal, the line on standard output tells the notice.
    const bool toldByLine = Command.Verbose && Console.OneTerminal;
    if (file.Outcome == TFileOutcome::Notice && !toldByLine) Tell(file.Path, file.NoticeText());
    if (file.PictureNotice) Tell(file.Path, file.PictureNotice.Text());
    if (Command.Verbose || Command.Json) {
      Progress.Erase();
      const TLineStyle style{Command.Request.Options.DryRun, Command.Request.Patch != TPatchFormat::None};
      Output.Line(Command.Json ? JsonLine(file, style, file.Picture) : VerboseLine(file, style, file.Picture));
    }
    // Scan mode tells of each image, then of its container: the file is done
    // with the container's line.
    if (file.Outcome == TFileOutcome::Error || file.Image) return;
    if (++Done < Paths.size()) Progress.Show(Done, Paths[Done]);
  }

  // Output that can no longer be written stops the batch between two files.
  bool StopRequested() override { return Output.Lost() != nullptr; }

  int Status(const TRequestEnd& end) {
    Progress.Erase();
    if (Output.Lost()) {
      Err << "quorvel-cli: cannot write to " << Output.Lost() << "\n" << std::flush;
      return kExitIoError;
    }
    if (end.Error) {
      Output.ErrorLine(end.Error->Path() + ": " + end.Error->what());
      return kExitIoError;
    }
    return end.AnyNotice ? kExitNotices : kExitAllRewritten;
  }

 private:
  void Tell(const std::string& path, const std::string& text) {
    Progress.Erase();
    Output.ErrorLine(path + ": " + text);
  }

  const TCommand& Command;
  const TConsole Console;
  std::ostream& Err;
  TOutput Output;
  TProgressLine Progress;
  std::vector<std::string> Paths;
  std::size_t Done = 0;  // files done, for the progress line
};

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const TConsole& console,
        FileOps& ops) {
  TCommand command;
  // A message before the batch may hold what the user typed: on a terminal
  // it is shown as names are.
  const auto message = [&](const std::string& text) {
    err << "quorvel-cli: " << (console.ErrIsTerminal ? ShownOnTerminal(text) : text) << "\n";
  };
  // A usage error is one line that says what is wrong; --help has the rest.
  const auto usageError = [&](const std::string& wrong) {
    message(wrong + " (see quorvel-cli --help)");
    return kExitUsage;
  };
  const std::string wrong = Parse(args, command);
  if (!wrong.empty()) return usageError(wrong);
  if (command.Help) return Print(out, kUsage, err);
  if (command.Version) return Print(out, std::string("quorvel-cli ") + QUORVEL_VERSION + "\n", err);
  // A process that can run no request (a width of vector unit asked for
  // that cannot be had): nothing runs.
  if (!RunRefusal().empty()) {
    message(RunRefusal());
    return kExitUsage;
  }
  if (command.Files.empty()) return usageError("no files given");
  command.Request.Names = command.Files;
  command.Request.Pictures = command.PreviewFolder;
  TRun run(command, out, err, console);
  const TRequestEnd end = RunRequest(command.Request, run, ops);
  if (end.PicturesRefused) {
    const std::string& folder = *command.PreviewFolder;
    if (end.Error->code() == MakeErrorCode(TFileError::NotRegularFile)) {
      message("--preview: '" + folder + "' is not a folder");
      return kExitUsage;
    }
    message("--preview: " + std::string(end.Error->what()));
    return kExitIoError;
  }
  return run.Status(end);
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const TConsole& console,
                   FileOps& ops) {
  try {
    return Run(args, out, err, console, ops);
  } catch (const std::bad_alloc&) {
    // The batch let go of whatever it had under way on the way here.
    err << "quorvel-cli: not enough memory\n" << std::flush;
    return kExitIoError;
  }
}

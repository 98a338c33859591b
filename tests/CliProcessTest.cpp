// The real quorvel-cli program, started as a build script starts it: its
// arguments (on Windows as UTF-16, Japanese names included), its stderr lines
// and its exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <iterator>
#include <optional>
#include <random>
#include <thread>

#include "TestSupport.h"

#ifdef _WIN32
#include <windows.h>

#include "system/WideText.h"
#else
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Process = HANDLE;
#else
using Process = pid_t;
#endif

// Starts the program with `args`, its standard output and error into
// `outFile`, or thrown away; WaitFor gives its exit status, or minus the
// signal that ended it.
Process Start(const std::string& program, const std::vector<std::string>& args, const std::string& outFile = {}) {
#ifdef _WIN32
  std::wstring line = L"\"" + WideFromUtf8(program) + L"\"";
  for (const std::string& arg : args) line += L" \"" + WideFromUtf8(arg) + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE out = CreateFileW(outFile.empty() ? L"NUL" : WideFromUtf8(outFile).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 outFile.empty() ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  // Under Wine on a busy machine a start now and then fails for want of the
  // system's resources; that is not what the tests look at, so it is tried
  // again, and said where it fails for good.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    if (!started) error = GetLastError();
  }
  CloseHandle(out);
  if (!started) {
    ADD_FAILURE() << program << " could not be started: Windows error " << error;
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
#else
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
#endif
}

int WaitFor(Process process) {
#ifdef _WIN32
  if (!process) return -1;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
#else
  int status = 0;
  if (process < 0 || waitpid(process, &status, 0) < 0) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
#endif
}

struct Finished {
  int Status = -1;
  std::string Err;
};

// Runs the program with `args`, its output into a file, and waits for it.
Finished RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& errFile) {
  Finished result;
  result.Status = WaitFor(Start(program, args, errFile));
  std::ifstream in(FsPath(errFile), std::ios::binary);
  result.Err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

TEST(CliProgram, RewritesJapaneseNamedFilesAndReportsByExitStatus) {
  TempFolder folder;
  const std::string face = folder.Path("\xE9\xA1\x94.TIM");              // 顔.TIM
  const std::string text = folder.Path("\xE3\x83\xA1\xE3\x83\xA2.TXT");  // メモ.TXT
  const Bytes tim = MakeTim(SamplePalette(16), 100);
  WriteBytes(face, tim);
  WriteBytes(text, Bytes{'m', 'e', 'm', 'o'});
  const std::string err = folder.Path("err.txt");

  const Finished ok = RunProgram(QUORVEL_CLI, {"--no-semi-transparent", "--backup", face}, err);
  EXPECT_EQ(ok.Status, 0) << ok.Err;
  EXPECT_EQ(ok.Err, "");
  TRewriteOptions options;
  options.SemiTransparent = false;
  EXPECT_EQ(ReadBytes(face), Rewritten(tim, 32, options));
  EXPECT_EQ(ReadBytes(BackupPathOf(face)), tim);

  const Finished notice = RunProgram(QUORVEL_CLI, {text, face}, err);
  EXPECT_EQ(notice.Status, 1);
  EXPECT_EQ(notice.Err, text + ": NOT TIM FILE!\n");

  const Finished failed = RunProgram(QUORVEL_CLI, {folder.Path("GONE.TIM"), face}, err);
  EXPECT_EQ(failed.Status, 2);
  EXPECT_EQ(failed.Err.rfind(folder.Path("GONE.TIM") + ": ", 0), 0u) << failed.Err;

  const Finished usage = RunProgram(QUORVEL_CLI, {"--frobnicate", face}, err);
  EXPECT_EQ(usage.Status, 64);
  EXPECT_EQ(usage.Err, "quorvel-cli: unknown option '--frobnicate' (see quorvel-cli --help)\n");
}

// An environment variable set for the programs started while it lives, and
// put back as it was after.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const char* value) : Name(name) {
    if (const char* before = std::getenv(name)) Before = before;
    Set(value);
  }
  ~TScopedVariable() { Set(Before ? Before->c_str() : nullptr); }

 private:
  void Set(const char* value) {
#ifdef _WIN32
    _putenv_s(Name, value ? value : "");
#else
    if (value) {
      setenv(Name, value, 1);
    } else {
      unsetenv(Name);
    }
#endif
  }
  const char* Name;
  std::optional<std::string> Before;
};

// QUORVEL_VECTOR naming a width that cannot be had: the program says why
// and runs nothing, whatever it was asked.
TEST(CliProgram, AVectorWidthThatCannotBeHadRunsNothing) {
  TempFolder folder;
  const Bytes tim = MakeTim(SamplePalette(16), 100);
  WriteBytes(folder.Path("A.TIM"), tim);
  const struct {
    const char* Width;
    std::string Said;
  } cases[] = {
      {"avx512", "QUORVEL_VECTOR=avx512: not a width (portable, sse2 or avx2)"},
      {"SSE2", "QUORVEL_VECTOR=SSE2: not a width (portable, sse2 or avx2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Width);
    const TScopedVariable width("QUORVEL_VECTOR", c.Width);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{folder.Path("A.TIM")}, {"--scan", "-n", folder.Path("A.TIM")}}) {
      const Finished run = RunProgram(QUORVEL_CLI, args, folder.Path("err.txt"));
      EXPECT_EQ(run.Status, 64);
      EXPECT_EQ(run.Err, "quorvel-cli: " + c.Said + "\n");
    }
  }
  const TScopedVariable portable("QUORVEL_VECTOR", "portable");
  const Finished run = RunProgram(QUORVEL_CLI, {"-n", folder.Path("A.TIM")}, folder.Path("err.txt"));
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadBytes(folder.Path("A.TIM")), tim);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"A.TIM", "err.txt"}));
}

// `quorvel-cli -v ... | head -1`: standard output goes away after the first
// line. The batch stops between two files, leaves no temporary file and
// every later file untouched, and says so with exit status 2.
TEST(CliProgram, OutputThatGoesAwayStopsTheBatchCleanly) {
  TempFolder folder;
  const Bytes former = MakeTim(SamplePalette(16), 3000);
  std::vector<std::string> args = {"-v"};
  for (int i = 0; i < 400; ++i) {
    args.push_back(folder.Path("F" + std::to_string(1000 + i) + ".TIM"));
    WriteBytes(args.back(), former);
  }
  const std::string errFile = folder.Path("err.txt");
  std::string firstLine;
  int status = -1;
#ifdef _WIN32
  std::wstring line = L"\"" + WideFromUtf8(QUORVEL_CLI) + L"\"";
  for (const std::string& arg : args) line += L" \"" + WideFromUtf8(arg) + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const HANDLE err = CreateFileW(WideFromUtf8(errFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
  CloseHandle(writeEnd);
  CloseHandle(err);
  char c = 0;
  DWORD got = 0;
  while (ReadFile(readEnd, &c, 1, &got, nullptr) && got == 1 && c != '\n') firstLine += c;
  CloseHandle(readEnd);
  CloseHandle(process.hThread);
  status = WaitFor(process.hProcess);
#else
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::vector<char*> argv = {const_cast<char*>(QUORVEL_CLI)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, QUORVEL_CLI, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  char c = 0;
  while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') firstLine += c;
  close(pipeEnds[0]);  // as head -1 does
  status = WaitFor(pid);
#endif

  EXPECT_EQ(firstLine.rfind(args[1] + ": rewritten: ", 0), 0u) << firstLine;
  EXPECT_EQ(status, 2);
  const std::string message = "quorvel-cli: cannot write to standard output\n";
  EXPECT_EQ(ReadBytes(errFile), Bytes(message.begin(), message.end()));
  EXPECT_EQ(ReadBytes(args.back()), former) << "the batch stopped before its last file";
  std::size_t names = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder.Path("")))) {
    names += entry.path().extension() == ".TIM";
  }
  EXPECT_EQ(names, args.size() - 1) << "a temporary file was left";
}

// Starts `program` with `args`, descriptor `closed` closed (as `2>&-` closes
// it) and the other standard streams on the null device.
// On Windows the stream's handle is a number that names nothing in the
// program: a handle the parent closed (`stale`), or none at all.
Process StartWithStreamClosed(const char* program, const std::vector<std::string>& args, int closed,
                              bool stale = true) {
#ifdef _WIN32
  std::wstring line = L"\"" + WideFromUtf8(program) + L"\"";
  for (const std::string& arg : args) line += L" \"" + WideFromUtf8(arg) + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
  HANDLE gone = nullptr;
  if (stale) {
    gone = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    CloseHandle(gone);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = closed == 0 ? gone : null;
  startup.hStdOutput = closed == 1 ? gone : null;
  startup.hStdError = closed == 2 ? gone : null;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(null);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
#else
  (void)stale;
  std::vector<char*> argv = {const_cast<char*>(program)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd == closed) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
  }
  pid_t pid = -1;
  posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
#endif
}

// `quorvel-cli -v n1.tim ... n9.tim z.tim 2>&-` (or `>&-`): the stream's
// number would go to the first file the program opens, perhaps z.tim's new
// copy, and nine lines of text with it into z.tim. The text is lost, the
// batch is not, and z.tim is exactly its rewrite.
TEST(CliProgram, AClosedStandardStreamPutsNoTextIntoAFile) {
  for (const auto& [closed, stale] : {std::pair(1, true), std::pair(2, true), std::pair(2, false)}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + (stale ? " closed" : " missing"));
    TempFolder folder;
    std::vector<std::string> args = {"-v"};
    for (int i = 1; i <= 9; ++i) {
      args.push_back(folder.Path("n" + std::to_string(i) + ".tim"));
      WriteBytes(args.back(), Bytes(64, 'n'));
    }
    const std::string last = folder.Path("z.tim");
    const Bytes tim = MakeTim(SamplePalette(16), 2048);
    WriteBytes(last, tim);
    args.push_back(last);

    EXPECT_EQ(WaitFor(StartWithStreamClosed(QUORVEL_CLI, args, closed, stale)), 1);
    EXPECT_EQ(ReadBytes(last), Rewritten(tim, 32, TRewriteOptions()));
    EXPECT_EQ(folder.Names().size(), 10u);
  }
}

#ifndef _WIN32
// The standard input named as a file (/dev/stdin and its kin) is what the
// caller handed over, a pipe or a file opened for reading: not a file to
// rewrite, and a file behind it is never written through the link.
TEST(CliProgram, TheStandardInputIsNotAFileToRewrite) {
  TempFolder folder;
  const Bytes tim = MakeTim(SamplePalette(16), 64);
  const std::string file = folder.Path("FACE.TIM");
  const std::string errFile = folder.Path("err.txt");
  for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
    for (const bool piped : {true, false}) {
      for (const std::vector<std::string>& options :
           {std::vector<std::string>{}, {"--scan"}, {"--backup"}, {"--restore"}, {"-n", "-v"}}) {
        std::string what = std::string(name) + (piped ? " from a pipe" : " from a file");
        for (const std::string& option : options) what += " " + option;
        SCOPED_TRACE(what);
        WriteBytes(file, tim);
        std::vector<std::string> args = options;
        args.push_back(name);
        std::vector<char*> argv = {const_cast<char*>(QUORVEL_CLI)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipeEnds[2] = {-1, -1};
        if (piped) {
          ASSERT_EQ(pipe(pipeEnds), 0);
          posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
          posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        } else {
          posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, QUORVEL_CLI, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (piped) {
          close(pipeEnds[0]);
          // The program may end before it reads: a write it never takes is no failure here.
          signal(SIGPIPE, SIG_IGN);
          (void)!write(pipeEnds[1], tim.data(), tim.size());
          close(pipeEnds[1]);
        }
        const int status = WaitFor(pid);
        const auto err = ReadBytes(errFile);

        EXPECT_EQ(status, 2);
        EXPECT_EQ(err ? std::string(err->begin(), err->end()) : "", std::string(name) + ": Not a regular file\n");
        EXPECT_EQ(ReadBytes(file), tim);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"FACE.TIM", "err.txt"}));
      }
    }
  }
}
#endif

// Two runs at once on files that all share the temporary name face.TMP
// (face.a00 to face.a39, and face.b00 to face.b39), every file a new copy
// made under that name: neither run ever puts the other's new copy in place
// of its file, or removes it while it is being written.
TEST(CliProgram, TwoRunsSharingATemporaryNameNeverTakeEachOthersFile) {
  TempFolder folder;
  const Bytes formerA = MakeTim(SamplePalette(16), 3000);
  const Bytes formerB = MakeTim(SamplePalette(256), 7000);
  const Bytes newA = Rewritten(formerA, 32, TRewriteOptions());
  const Bytes newB = Rewritten(formerB, 512, TRewriteOptions());
  std::vector<std::string> runA;
  std::vector<std::string> runB;
  for (int i = 0; i < 40; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    runA.push_back(folder.Path("face.a" + number));
    runB.push_back(folder.Path("face.b" + number));
  }
#ifdef _WIN32
  const int rounds = 4;
#else
  const int rounds = 12;
#endif
  int busy = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const std::string& path : runA) WriteBytes(path, formerA);
    for (const std::string& path : runB) WriteBytes(path, formerB);
    const Process first = Start(QUORVEL_CLI, runA);
    const Process second = Start(QUORVEL_CLI, runB);
    for (const int status : {WaitFor(first), WaitFor(second)}) {
      // 2: the other run held the name at that moment, and the batch ended.
      EXPECT_TRUE(status == 0 || status == 2) << status;
      busy += status == 2;
    }
    for (const std::string& path : runA) {
      const auto now = ReadBytes(path);
      EXPECT_TRUE(now == formerA || now == newA) << path << " holds something else";
    }
    for (const std::string& path : runB) {
      const auto now = ReadBytes(path);
      EXPECT_TRUE(now == formerB || now == newB) << path << " holds something else";
    }
    EXPECT_EQ(folder.Names().size(), runA.size() + runB.size()) << "a new copy was left";
  }
  std::printf("two runs sharing face.TMP: %d of %d runs met the other's new copy\n", busy, 2 * rounds);
}

#ifdef _WIN32
// The test keeps running when the console's Ctrl+C reaches every program on it.
BOOL WINAPI KeepRunning(DWORD) {
  return TRUE;
}
#endif

// Ctrl+C at a random instant into a large batch: the batch stops between two
// files, every file holds its old or its whole new content, no temporary
// file is left, and the program ends as the interrupt says.
TEST(CliProgram, AnInterruptAtAnyInstantLeavesNoTemporaryFile) {
#ifdef _WIN32
  // Ctrl+C reaches the programs of a console; without one it cannot be sent.
  SetConsoleCtrlHandler(KeepRunning, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    SetConsoleCtrlHandler(KeepRunning, FALSE);
    GTEST_SKIP() << "no console here to send Ctrl+C through (scripts/test runs this under one)";
  }
  const auto interrupt = [](Process) { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0; };
  const int byInterrupt = static_cast<int>(STATUS_CONTROL_C_EXIT);
  const int files = 400;  // as many as a command line holds
  const int rounds = 6;
#else
  const auto interrupt = [](Process run) { return kill(run, SIGINT) == 0; };
  const int byInterrupt = -SIGINT;
  const int files = 3000;
  const int rounds = 12;
#endif
  TempFolder folder;
  const Bytes former = MakeTim(SamplePalette(16), 3000);
  const Bytes rewritten = Rewritten(former, 32, TRewriteOptions());
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) paths.push_back(folder.Path("F" + std::to_string(i) + ".TIM"));
  const auto reset = [&] {
    for (const std::string& path : paths) WriteBytes(path, former);
  };
  // How long a whole run takes on this build, to spread the interrupts over.
  reset();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitFor(Start(QUORVEL_CLI, paths)), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
#ifdef _WIN32
  // Until the program has taken the console's events for its own, Wine's
  // handler ends it with status 0 (Windows' with Ctrl+C's): that is Wine's,
  // not the program's, so the interrupts come after twice a start-up.
  const auto startedUp = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitFor(Start(QUORVEL_CLI, {"--version"})), 0);
  const auto earliest =
      std::min(whole / 2,
               2 * std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - startedUp));
#else
  const std::chrono::microseconds earliest{0};
#endif
  std::mt19937 random(20261216);
  int stopped = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    reset();
    const Process run = Start(QUORVEL_CLI, paths);
    std::this_thread::sleep_for(earliest + std::chrono::microseconds(random() % (whole - earliest).count()));
    EXPECT_TRUE(interrupt(run));
    const int status = WaitFor(run);
    EXPECT_TRUE(status == byInterrupt || status == 0) << "ended by the interrupt, or done before it came: " << status;
    stopped += status == byInterrupt;
    std::size_t renamed = 0;
    for (const std::string& path : paths) {
      const auto now = ReadBytes(path);
      EXPECT_TRUE(now == former || now == rewritten) << path;
      renamed += now == rewritten;
    }
    EXPECT_EQ(folder.Names().size(), paths.size()) << "a temporary file was left";
    if (status == 0) {
      EXPECT_EQ(renamed, paths.size());
    }
  }
#ifdef _WIN32
  SetConsoleCtrlHandler(KeepRunning, FALSE);
#endif
  std::printf("interrupts: %d of %d runs stopped part of the way\n", stopped, rounds);
  RecordProperty("runs_stopped", stopped);
}

#ifndef _WIN32
// Two runs on one large file at once, as a double drop or `xargs -P` makes
// them, one of them sometimes killed: the name always holds the old or the
// whole new content, and a later run finishes the job without litter.
TEST(CliProgram, TwoRunsOnOneFileNeverLoseOrMixIt) {
  TempFolder folder;
  const std::string path = folder.Path("BIG.TIM");
  const Bytes former = MakeTim(SamplePalette(256), 8 * 1024 * 1024);
  TRewriteOptions options;
  options.MakeBackup = true;
  const Bytes rewritten = Rewritten(former, 512, options);
  std::mt19937 random(20261215);
  int busy = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteBytes(path, former);
    const Process first = Start(QUORVEL_CLI, {"--backup", path});
    const Process second = Start(QUORVEL_CLI, {"--backup", path});
    if (round % 2 == 1) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
      kill(round % 4 == 1 ? first : second, SIGKILL);
    }
    for (const int status : {WaitFor(first), WaitFor(second)}) busy += status == 2;

    const auto now = ReadBytes(path);
    ASSERT_TRUE(now == former || now == rewritten) << "the name holds neither the old nor the whole new file";
  }
  const Finished last = RunProgram(QUORVEL_CLI, {path}, folder.Path("err.txt"));
  EXPECT_EQ(last.Status, 0) << last.Err;
  EXPECT_EQ(ReadBytes(path), rewritten);
  EXPECT_FALSE(Exists(TempPathOf(path))) << "a leftover temporary file is cleared by the next run";
  std::printf("two runs at once: %d of 32 runs found the file busy\n", busy);
}

#ifdef QUORVEL_WINDOW
// The Linux window started with a standard stream closed: Qt writes its
// warnings to standard error, so each of the three is the null device from
// the start, never a file the program opens.
TEST(WindowProgram, AClosedStandardStreamIsTheNullDevice) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    const pid_t pid = StartWithStreamClosed(QUORVEL_WINDOW, {}, closed);
    ASSERT_GT(pid, 0);
    // Up once it has opened more than its three streams (its display, its
    // fonts), and a moment more.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (int wait = 0; wait < 100; ++wait) {
      std::error_code ignored;
      const auto entries =
          std::distance(std::filesystem::directory_iterator(fds, ignored), std::filesystem::directory_iterator());
      if (entries > 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::error_code unreadable;
    const std::filesystem::path stream = std::filesystem::read_symlink(fds + "/" + std::to_string(closed), unreadable);
    kill(pid, SIGKILL);
    WaitFor(pid);
    EXPECT_EQ(stream.string(), "/dev/null") << unreadable.message();
  }
  unsetenv("QT_QPA_PLATFORM");
}
#endif

// Runs quorvel-cli on a pseudo-terminal of `columns` columns (0: the
// default) and gives all it showed there and its wait status.
struct OnTerminal {
  std::string Shown;
  int Status = -1;
};

OnTerminal RunOnTerminal(const std::vector<std::string>& args, unsigned short columns = 0) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  OnTerminal run;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, columns ? &size : nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(QUORVEL_CLI)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(QUORVEL_CLI, argv.data());
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program has ended
    run.Shown.append(buffer, static_cast<std::size_t>(got));
  }
  waitpid(pid, &run.Status, 0);
  close(terminal);
  return run;
}

// The program itself decides whether its standard error is a terminal: on a
// pseudo-terminal the progress line shows (and is erased at the end), into a
// file nothing of it does.
TEST(CliProgram, ShowsProgressOnATerminalOnly) {
  TempFolder folder;
  std::vector<std::string> args;
  for (const char* name : {"A.TIM", "B.TIM", "C.TIM"}) {
    WriteBytes(folder.Path(name), MakeTim(SamplePalette(16), 4096));
    args.push_back(folder.Path(name));
  }
  setenv("QUORVEL_PROGRESS_DELAY_MS", "0", 1);
  const OnTerminal run = RunOnTerminal(args);
  const std::string& shown = run.Shown;
  const int status = run.Status;
  const Finished plain = RunProgram(QUORVEL_CLI, args, folder.Path("err.txt"));
  unsetenv("QUORVEL_PROGRESS_DELAY_MS");

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_EQ(shown.rfind("\r0/3  " + folder.Path("A.TIM"), 0), 0u) << shown;
  EXPECT_EQ(shown.back(), '\r') << "erased at the end";
  EXPECT_EQ(plain.Status, 0);
  EXPECT_EQ(plain.Err, "") << "nothing of it without a terminal";
}

// The columns of text made of ASCII and three-byte CJK characters, counted
// here on their own: two for each CJK character.
std::size_t ColumnsOfAsciiAndCjk(const std::string& text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const bool cjk = (static_cast<unsigned char>(text[i]) & 0xF0) == 0xE0;
    columns += cjk ? 2 : 1;
    i += cjk ? 3 : 1;
  }
  return columns;
}

// Names on a terminal: control characters in them (here an escape sequence
// that would retitle the terminal and clear the screen) are shown as '?',
// and the progress line is fitted by the columns its characters take (two
// for each of these wide ones), so it never wraps and is erased whole.
TEST(CliProgram, NamesReachATerminalHarmlessAndFitted) {
  TempFolder folder;
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xE9\xA1\x94";  // 顔, two columns each
  const std::string longName = folder.Path(wide + ".TIM");
  const std::string nasty = folder.Path("x\x1b]0;pwned\x07\x1b[2Jy.TIM");
  const std::string plain = folder.Path("PLAIN.TIM");
  WriteBytes(longName, MakeTim(SamplePalette(16), 4096));
  WriteBytes(nasty, Bytes{'t', 'e', 'x', 't'});
  WriteBytes(plain, MakeTim(SamplePalette(16), 4096));
  setenv("QUORVEL_PROGRESS_DELAY_MS", "0", 1);
  const OnTerminal run = RunOnTerminal({"-v", longName, nasty, plain}, 40);
  const std::string& shown = run.Shown;
  const int status = run.Status;
  unsetenv("QUORVEL_PROGRESS_DELAY_MS");

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "no escape reached the terminal";
  EXPECT_EQ(shown.find('\x07'), std::string::npos);
  EXPECT_NE(shown.find("x?]0;pwned??[2Jy.TIM: NOT TIM FILE!"), std::string::npos) << shown;
  // Every progress line fits 39 columns, and is erased by as many blanks.
  std::size_t lines = 0;
  std::size_t lastColumns = 0;
  for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    const std::size_t end = shown.find_first_of("\r\n", at + 1);
    const std::string segment = shown.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (segment.find('/') != std::string::npos && segment.find("  ") != std::string::npos) {
      ++lines;
      lastColumns = ColumnsOfAsciiAndCjk(segment);
      EXPECT_LE(lastColumns, 39u) << segment;
    } else if (!segment.empty() && segment.find_first_not_of(' ') == std::string::npos) {
      EXPECT_GE(segment.size(), lastColumns) << "an erase shorter than the line it erases";
    }
  }
  EXPECT_GE(lines, 1u) << shown;
}
#endif

}  // namespace

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Memory does not grow with the batch nor with a container's images: under a
// limit of 24 MiB of address space (the program and its libraries take some
// 10 of it) a folder of 2,000 small containers and a file packed with a
// quarter of a million images are scanned, and told of image by image. Where
// memory does run out, that is a failure like any other (exit 2), and
// nothing is left behind. (Sanitizers reserve far more address space than
// any such limit.)
TEST(CliProgram, MemoryStaysBoundedAndRunningOutIsAnErrorNotACrash) {
  TempFolder folder;
  std::filesystem::create_directory(FsPath(folder.Path("small")));
  const Bytes image = MakeImage(4, 1, 4, 4, 91);
  for (int i = 0; i < 2000; ++i) {
    WriteBytes(folder.Path("small/F" + std::to_string(i) + ".DAT"),
               Joined({Filler(3000, i), image, Filler(500, i + 1)}));
  }
  // The smallest images there are: a palette of one entry, one pixel word.
  Bytes tiny = {0x10, 0, 0,    0,    8,  0, 0, 0, 14,   0, 0, 0, 0, 0, 0xE0, 1, 1,    0,
                1,    0, 0x34, 0x12, 14, 0, 0, 0, 0x40, 1, 0, 0, 1, 0, 1,    0, 0x22, 0x11};
  tiny.resize(64, 0);
  Bytes packed;
  packed.reserve(tiny.size() << 18);
  for (int i = 0; i < (1 << 18); ++i) packed.insert(packed.end(), tiny.begin(), tiny.end());
  const std::string big = folder.Path("PACKED.BIN");
  WriteBytes(big, packed);
  const std::string err = folder.Path("err.txt");
  const auto limited = [&](const std::string& kilobytes, const std::vector<std::string>& args) {
    std::string command = "ulimit -v " + kilobytes + " && exec \"$0\"";
    for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
    std::vector<std::string> shell = {"-c", command, QUORVEL_CLI};
    shell.insert(shell.end(), args.begin(), args.end());
    return RunProgram("/bin/sh", shell, err);
  };

  const Finished folderScan = limited("24576", {"--scan", "-n", "-v", "-r", folder.Path("small")});
  EXPECT_EQ(folderScan.Status, 0) << folderScan.Err;
  const Finished packedScan = limited("24576", {"--scan", "-v", big});
  EXPECT_EQ(packedScan.Status, 0) << packedScan.Err;
  EXPECT_NE(ReadBytes(big), packed);

  WriteBytes(big, packed);
  const Finished starved = limited("12288", {"--scan", "-v", big});
  EXPECT_EQ(starved.Status, 2) << starved.Err;
  EXPECT_NE(starved.Err.find("memory"), std::string::npos) << starved.Err;
  EXPECT_EQ(ReadBytes(big), packed);
  EXPECT_FALSE(ReadBytes(folder.Path("PACKED.TMP"))) << "nothing left behind";
}
#endif

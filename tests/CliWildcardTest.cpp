// quorvel-cli.exe as cmd starts it: cmd leaves `*` and `?` to the program,
// which expands them as every Windows program does.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>

#include "TestSupport.h"
#include "system/WideText.h"

namespace {

struct Ran {
  DWORD Status = 0;
  std::string Output;
};

// Runs the program in `folder` with `arguments` as one command line, left
// as typed (no quotes added), its output caught in a file.
Ran RunTyped(const std::string& folder, const std::wstring& arguments, const std::string& outFile) {
  std::wstring line = L"\"" + WideFromUtf8(QUORVEL_CLI) + L"\" " + arguments;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE out = CreateFileW(WideFromUtf8(outFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  Ran ran;
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, WideFromUtf8(folder).c_str(), &startup,
                     &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &ran.Status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    ran.Status = 1000;
  }
  CloseHandle(out);
  std::ifstream in(FsPath(outFile), std::ios::binary);
  ran.Output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return ran;
}

TEST(CliWildcards, StarAndQuestionMarkAreExpandedAndANameMatchingNothingStays) {
  TempFolder folder;
  const Bytes tim = MakeTim(SamplePalette(16), 16);
  CreateDirectoryW(WideFromUtf8(folder.Path("sub")).c_str(), nullptr);
  WriteBytes(folder.Path("A.TIM"), tim);
  WriteBytes(folder.Path("b.tim"), tim);
  WriteBytes(folder.Path("c.txt"), Bytes{'h', 'i'});
  WriteBytes(folder.Path("sub\\x.tim"), tim);
  CreateDirectoryW(WideFromUtf8(folder.Path("out")).c_str(), nullptr);
  const std::string log = folder.Path("out\\log.txt");

  const Ran ran = RunTyped(folder.Path(""), L"--dry-run --verbose *.tim ?.TXT sub\\*.tim none*.tim", log);

  EXPECT_EQ(ran.Status, 2u) << ran.Output;  // the name that matched nothing cannot be opened
  for (const char* line : {"A.TIM: would be rewritten", "b.tim: would be rewritten", "sub\\x.tim: would be rewritten",
                           "c.txt: NOT TIM FILE!", "none*.tim: "}) {
    EXPECT_NE(ran.Output.find(line), std::string::npos) << line << " in:\n" << ran.Output;
  }
  EXPECT_EQ(ran.Output.find("*.tim: would"), std::string::npos) << ran.Output;
  EXPECT_EQ(ReadBytes(folder.Path("A.TIM")), tim) << "a dry run";
}

}  // namespace

// The command line under faults: whichever call of the file seam fails, a
// run with pictures says so or ends as a clean run does.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TestSupport.h"

namespace {

// The command line with pictures, into a folder it makes, for real and dry:
// whichever single call of the seam fails, the run either says so (a notice
// or an error, exit status 1 or 2) or ends exactly as a clean run does; and
// it leaves nothing half made: no temporary file, no partial picture.
TEST(FaultSweep, APictureRunSaysEveryFailureOrEndsAsACleanRun) {
  const Bytes former = MakeImage(4, 1, 4, 16, 5);
  const std::vector<std::vector<std::string>> commands = {{"--backup"}, {"--dry-run"}};
  std::size_t runs = 0;
  for (const auto& options : commands) {
    SCOPED_TRACE(options[0]);
    const auto run = [&](const TempFolder& folder, FileOps& ops, std::string& err) {
      std::vector<std::string> args = options;
      args.insert(args.end(), {"--preview", folder.Path("out/pictures"), folder.Path("FACE.TIM")});
      std::ostringstream out;
      std::ostringstream errors;
      const int status = RunCommandLine(args, out, errors, {}, ops);
      err = errors.str();
      return status;
    };
    // What a clean run leaves.
    TempFolder clean;
    WriteBytes(clean.Path("FACE.TIM"), former);
    FaultyFileOps counting;
    std::string err;
    ASSERT_EQ(run(clean, counting, err), 0) << err;
    const auto cleanFile = ReadBytes(clean.Path("FACE.TIM"));
    const auto cleanPicture = ReadBytes(clean.Path("out/pictures/FACE.png"));
    ASSERT_TRUE(cleanPicture);
    const std::vector<Op> calls = counting.Calls;

    for (std::size_t k = 0; k < calls.size(); ++k) {
      SCOPED_TRACE("call " + std::to_string(k) + " (" + NameOf(calls[k]) + ") fails");
      ++runs;
      TempFolder folder;
      WriteBytes(folder.Path("FACE.TIM"), former);
      FaultyFileOps failing;
      failing.FailAt = k;
      failing.Error = ErrorOf(Fault::IoError);
      const int status = run(folder, failing, err);
      const auto file = ReadBytes(folder.Path("FACE.TIM"));
      const auto picture = ReadBytes(folder.Path("out/pictures/FACE.png"));
      if (status == 0) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(file, cleanFile);
        EXPECT_EQ(picture, cleanPicture);
      } else {
        EXPECT_NE(err, "") << "a failure said nowhere, exit status " << status;
        EXPECT_TRUE(file == former || file == cleanFile);
        // The picture of the file as the run left it, whole, or none.
        EXPECT_TRUE(!picture || DecodePng(*picture).Failure.empty()) << "a partial picture";
      }
      EXPECT_FALSE(Exists(folder.Path("FACE.TMP")));
      EXPECT_FALSE(Exists(folder.Path("FACE.BAK.TMP")));
    }
  }
  std::printf("picture fault sweep: %zu failing runs\n", runs);
}

}  // namespace

// Fuzzes the whole file rewrite: any input, written as a file and rewritten
// with each set of options, must come out either rewritten exactly as the rule
// says (only the palette bytes changed, same length) or byte for byte as it
// was, with no temporary file left and a backup only when asked for and a
// byte changed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LittleEndian.h"
#include "TestSupport.h"
#include "batch/Batch.h"
#include "system/Paths.h"
#include "FuzzFolder.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what) {
  FuzzFail("rewrite fuzzer", what);
}

// The bytes a correct rewrite produces, by the test support's rule written
// apart from the program's, or nothing for a refused file.
bool Expected(const Bytes& in, const TRewriteOptions& options, Bytes& out) {
  if (in.size() < 20 || in[0] != 0x10 || in[1] != 0x00 || (in[4] & 0x08) == 0) return false;
  const std::uint32_t length = le::Read32(in.data() + 8) - 12u;
  if (length > 512 || in.size() < 20 + length) return false;
  out = in;
  ExpectedPalette(out.data() + 20, length, options);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, data + size);
  const fs::path source = FuzzFolder() / "FACE.TIM";
  for (int bits = 0; bits < 8; ++bits) {
    TRewriteOptions options;
    options.SemiTransparent = bits & 1;
    options.BlackTransparent = bits & 2;
    options.MakeBackup = bits & 4;
    {
      std::ofstream out(source, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::size_t notices = 0;
    try {
      RewriteTimFile(source.string(), options, [&](const std::string&, std::string_view) { ++notices; });
    } catch (const EInOutError& error) {
      std::fprintf(stderr, "%s: %s\n", error.Path().c_str(), error.what());
      Fail("a plain file on a working disk raised an I/O error");
    }
    const Bytes result = LoadFile(source);
    Bytes expected;
    const bool rewritable = Expected(input, options, expected);
    if (rewritable) {
      if (result != expected) Fail("a TIM file was not rewritten exactly");
      if (notices != 0) Fail("a rewritten file got a notice");
    } else {
      if (result != input) Fail("a refused file was changed");
      if (notices != 1) Fail("a refused file did not get exactly one notice");
    }
    const bool hasBackup = fs::exists(FuzzFolder() / "FACE.BAK");
    if (fs::exists(FuzzFolder() / "FACE.TMP")) Fail("temporary file left behind");
    // A file the rule leaves as it is is not written at all: no backup.
    const bool changed = rewritable && expected != input;
    if (hasBackup != (changed && options.MakeBackup)) Fail("backup file where none belongs, or missing");
    if (hasBackup && LoadFile(FuzzFolder() / "FACE.BAK") != input) Fail("backup does not hold the former content");
    fs::remove(FuzzFolder() / "FACE.BAK");
  }
  return 0;
}

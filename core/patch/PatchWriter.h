// Patches that carry a container's changed bytes to someone else's copy of
// it: PPF 3.0 (PlayStation patches, with undo data) and VCDIFF (RFC 3284, as
// xdelta3 decodes it). Pure logic over bytes, no files: the container is read
// once, front to back, and the patch goes to a sink as it is made, so memory
// stays small whatever the container's size and the number of changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// Takes the patch's bytes, in order. It may throw to end the patch; the
// writer is then only to be destroyed.
using TPatchSink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

// A patch being written. The caller hands over the container's bytes
// (Source) and its changes (Change) as it reads; the two streams need not
// keep pace with each other, but what one is ahead of the other waits in
// memory: the last run handed over, and for VCDIFF up to about 1 MiB for
// each window whose changes are in and whose source is not (16 bytes for
// each 64 KiB read ahead of the changes). A scan that hands over each
// chunk's changes as it reads it keeps to a window or two. Misuse (a change
// out of order or past the end, more bytes than the container holds, a
// container not read through by Finish) stops the program (Misuse.h).
class TPatchWriter {
 public:
  virtual ~TPatchWriter() = default;

  // The container's bytes, front to back, every one of them once.
  void Source(const std::uint8_t* bytes, std::size_t count);

  // A run of bytes the patch changes: what the container holds at `offset`
  // and what it is to hold. Runs come in increasing order of offset; runs
  // that touch or overlap are merged (where they overlap, the first run's
  // former bytes and the later run's new bytes hold).
  void Change(std::uint64_t offset, const std::uint8_t* former, const std::uint8_t* now, std::size_t count);

  // A piece of the container and what it is to hold, alike in places: its
  // runs of changed bytes go to Change, and where the format says so (a few
  // unchanged bytes between two changes cost less carried than skipped in
  // VCDIFF; PPF entries hold changed bytes alone) with the bytes between.
  void ChangeWhatDiffers(std::uint64_t offset, const std::uint8_t* former, const std::uint8_t* now, std::size_t count);

  // Writes the rest of the patch, once every byte and every change is in.
  void Finish();

  // Whether the format needs every byte of the container (Source).
  virtual bool ReadsSource() const { return true; }

 protected:
  explicit TPatchWriter(std::uint64_t containerSize) : ContainerSize(containerSize) {}

  // How many unchanged bytes between two changes are carried with them.
  virtual std::size_t CarriedGap() const { return 0; }

  // The container's next bytes, for a format that needs them.
  virtual void Read(const std::uint8_t* /*bytes*/, std::size_t /*count*/) {}

  // The changes, merged: disjoint pieces in increasing order of offset, one
  // piece possibly starting right where the one before ends.
  virtual void Put(std::uint64_t offset, const std::uint8_t* former, const std::uint8_t* now, std::size_t count) = 0;
  virtual void End() = 0;

  const std::uint64_t ContainerSize;

 private:
  // The last run handed over goes to Put: no later one can reach back to it.
  void PutPending();

  std::uint64_t SourceRead = 0;  // how much of the container came in
  // The last run handed over: a later run may still overlap it.
  std::uint64_t PendingOffset = 0;
  std::vector<std::uint8_t> PendingFormer;
  std::vector<std::uint8_t> PendingNow;
};

// PPF 3.0: image type BIN, undo data, no file_id.diz. The description is
// cut or padded with spaces to 50 bytes. The block check (the image's 1,024
// bytes at 0x9320, which patchers compare before applying, and before
// undoing) is on where it is given, for raw disc images, and off where it is
// null; and off where the patch changes any of those bytes, as an undo
// checked against them could no longer be made: `LeftOut` says so, once the
// patch is finished. A PPF needs none of the container's bytes (Source).
constexpr std::size_t kPpfBlockCheckSize = 1024;
constexpr std::uint64_t kPpfBlockCheckOffset = 0x9320;
struct TPpfBlockCheck {
  std::array<std::uint8_t, kPpfBlockCheckSize> Bytes{};
  bool LeftOut = false;
};
std::unique_ptr<TPatchWriter> MakePpfWriter(std::uint64_t containerSize, std::string_view description,
                                            TPpfBlockCheck* blockCheck, TPatchSink sink);

// VCDIFF: windows that copy the unchanged bytes from the source and add the
// changed ones, each with the Adler-32 of its target, which xdelta3 checks,
// so that a patch handed another source is refused. A window spans at most
// kVcdiffWindow bytes (xdelta3's own, half the 16 MiB its decoder takes),
// fewer where its changes take much room.
constexpr std::uint64_t kVcdiffWindow = 8 << 20;
std::unique_ptr<TPatchWriter> MakeVcdiffWriter(std::uint64_t containerSize, TPatchSink sink);

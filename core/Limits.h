// Every bound the program keeps to, in one place: what a resource it can run
// out of may take is a number it reads and honours, not an accident. A
// request holds its limits; tests set them lower, to show each with a small
// fixture.
#pragma once

#include <cstddef>
#include <cstdint>

struct TLimits {
  // A batch's group of files prepared at once: how many, and the bytes of
  // their new copies (the first file of a group always fits). The group is
  // made smaller still where the open-file limit asks it.
  std::size_t GroupFiles = 512;
  std::uint64_t GroupBytes = 64ull << 20;
  // Threads besides the calling one; 0: all on it.
  std::size_t Workers = 7;
  // The address space a run needs before it takes threads at all: each
  // takes a stack, and on glibc a heap of its own besides. Under a tighter
  // limit (RLIMIT_AS) all is done on the calling thread.
  std::uint64_t RoomForThreads = 1ull << 30;
  // A container this large is read ahead, checked and copied on threads of
  // their own while it is scanned.
  std::uint64_t ReadAheadBytes = 16 << 20;
  // The images of a container refused, kept from its reading for their
  // notices (a damaged disc's thousands of sectors that do not verify, in a
  // few MiB); past them, the container is read again for them.
  std::size_t KeptRefusals = 8192;
  // The pixels of a picture: 8192 x 8192 stays well inside what the PNG
  // encoder can count in int, and far above any image the console's
  // 1024 x 512 video memory holds.
  std::uint64_t PreviewPixels = 64ull * 1024 * 1024;
  // A cue sheet is read whole: no sheet is larger.
  std::uint64_t CueSheetBytes = 1 << 20;
  // An ISO 9660 file system is read for its names only so far: bounds no
  // real disc reaches, so that a damaged or looping tree ends.
  std::size_t IsoDepth = 32;
  std::size_t IsoFiles = 200000;
  std::uint64_t IsoDirectoryBytes = 16u << 20;
  // A CHD: the bytes of one hunk (chdman makes 19,584; each decoder keeps a
  // few hunks' worth), the frames of the disc (a CD of 99 minutes holds
  // 445,500; the map grows with them) and the bytes of its metadata, each
  // read whole.
  std::uint32_t ChdHunkBytes = 1u << 20;
  std::uint64_t ChdFrames = 1u << 19;
  std::uint32_t ChdMetadataBytes = 1u << 20;
};

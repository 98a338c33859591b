// Version 5's compressed hunk map: a Huffman code of the hunks' kinds, each
// hunk's kind, then each one's length, CRC or reference, in one bit stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "disc/Chd.h"

constexpr std::size_t kChdMapHeaderBytes = 16;

// The bytes of the map's bit stream that follow its 16-byte `header`.
std::uint32_t ChdMapStreamBytes(const std::uint8_t* header);

// Reads the map (its 16-byte `header`, then `count` bytes of its stream)
// into chd.Hunks, one entry for each of chd.HunkBytes bytes of
// chd.LogicalBytes, checked by the map's CRC; a reference to another hunk is
// followed to where that hunk's bytes lie. False, with `problem` saying what
// does not add up, where it cannot be read whole.
bool ReadChdMap(const std::uint8_t* header, const std::uint8_t* stream, std::size_t count, TChd& chd,
                std::string& problem);

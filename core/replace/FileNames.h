// The program's own names beside a file: NAME.TMP for its new copy, NAME.BAK
// for its backup, NAME.ppf for its patch.
#pragma once

#include <string>

#include "system/Paths.h"

// NAME.EXT -> NAME.TMP and NAME.BAK: cut at the last '.' of the file name
// (never of a folder), or appended where the name has no '.'.
std::string TempPathOf(const std::string& path);
std::string BackupPathOf(const std::string& path);
// A file of the program's own beside `path`, named after it with its
// extension replaced (game.bin -> game.ppf), and numbered from 2 on where a
// name is taken (game-2.ppf).
std::string SiblingPathOf(const std::string& path, unsigned number, const std::string& extension);
// Where a new backup is made before it takes the name NAME.BAK in one step,
// so that an older NAME.BAK stays whole until then: NAME.BAK.TMP.
std::string BackupStagePathOf(const std::string& path);

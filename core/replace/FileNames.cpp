#include "replace/FileNames.h"

std::string TempPathOf(const std::string& path) {
  return WithoutExtension(path) + ".TMP";
}

std::string BackupPathOf(const std::string& path) {
  return WithoutExtension(path) + ".BAK";
}

std::string SiblingPathOf(const std::string& path, unsigned number, const std::string& extension) {
  return WithoutExtension(path) + (number > 1 ? "-" + std::to_string(number) : std::string()) + extension;
}

std::string BackupStagePathOf(const std::string& path) {
  return BackupPathOf(path) + ".TMP";
}

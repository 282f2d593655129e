#pragma once
// The lists a publish writes, staged under names of their own in the
// product folder until all of them are written, signed and checked; then
// each is flushed and renamed over its real name, and the folder flushed.
// What is not committed is removed, so that a publish that fails leaves
// the folder's earlier lists as they were and nothing half-written.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TStagedFiles {
public:
  explicit TStagedFiles(std::filesystem::path Folder) : folder_(std::move(Folder)) {}
  ~TStagedFiles();
  TStagedFiles(const TStagedFiles&) = delete;
  TStagedFiles& operator=(const TStagedFiles&) = delete;

  // The staged name of Name (".SHA256SUMS.publishing"), which a publish
  // never lists.
  static std::string StagedName(const std::string& Name);
  static bool IsStagedName(const std::string& Name);

  // The path the staged copy of Name is written to; it is removed unless committed.
  std::filesystem::path Stage(const std::string& Name);
  std::filesystem::path Path(const std::string& Name) const { return folder_ / StagedName(Name); }
  // Writes Content as the staged copy of Name; false, with the reason in Why, when it cannot.
  bool Write(const std::string& Name, std::string_view Content, std::string& Why);
  // Renames every staged copy over its real name, in the order staged;
  // false, with the reason in Why, when one cannot be.
  bool Commit(std::string& Why);

private:
  std::filesystem::path folder_;
  std::vector<std::string> names_;  // staged and not yet renamed
};

// A private temporary folder, removed with everything in it at the end.
#pragma once

#include <string>

namespace kvn7test {

class TempFolder {
 public:
  // Made under $TMPDIR (default /tmp) with a unique name starting `prefix`.
  explicit TempFolder(const std::string& prefix = "kvn7test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's native path, without a trailing slash.
  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;
  // Writes `content` to the file `name` (inside the folder) and returns its path.
  std::string Write(const std::string& name, const std::string& content,
                    bool executable = false) const;
  // The content of the file `name`, or "" when it cannot be read.
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace kvn7test

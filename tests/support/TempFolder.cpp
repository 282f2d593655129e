// A private temporary folder, removed with everything in it at the end.
#include "tests/support/TempFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kvn7test {

TempFolder::TempFolder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // With TMPDIR unset and the default prefix, this gives "/tmp/kvn7test-XXXXXX".
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable, nul-terminated copy of the
  // pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder " + pattern);
  path_ = name.data();
}

TempFolder::~TempFolder() {
  // Every step uses the error_code overloads, so the destructor never throws; anything that fails
  // is skipped.
  std::error_code ignored;
  // Make read-only folders made by a test removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks are skipped so that permissions never follow a link out of the folder; owner rights
    // are only added, which lets remove_all list and empty each folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  // The top folder itself may have been made read-only too.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::File(const std::string& name) const { return path_ + "/" + name; }

std::string TempFolder::Write(const std::string& name, const std::string& content,
                              bool executable) const {
  const std::string path = File(name);
  // A name such as "a/b.txt" gets its subfolders made here; this overload throws when they cannot
  // be made.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // Checked after close, so an error that shows up only while flushing is also caught.
  if (!out) throw std::runtime_error("cannot write " + path);
  // The result of chmod is not checked.
  if (executable) ::chmod(path.c_str(), 0755);
  return path;
}

std::string TempFolder::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened inserts nothing, so the result is "".
  content << in.rdbuf();
  return content.str();
}

}  // namespace kvn7test

// The product's state folder and the one way its files are written.
#include "verify/ProductState.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/win/FileStream.h"
#include "platform/win/Files.h"

std::string ProductStateFolder(const std::string& ProductCode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const unsigned char c : ProductCode) {
    // Anything but a letter, digit, '-' or '_' becomes %XX: a space, 0x20, gives "%20", and '%'
    // itself gives "%25", so distinct codes give distinct folders.
    if (std::isalnum(c) || c == '-' || c == '_') {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    }
  }
  // An empty code gives "%", which no other code can produce, because each '%' written for a code
  // is followed by two digits.
  return ".kvn7setup/" + (name.empty() ? std::string("%") : name);
}

bool WriteStateFile(const std::string& Name, std::string_view Content, bool Durable) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(Name).parent_path(), error);
  if (error) return false;
  const std::string written = Name + ".new";
  win::FileStream file;
  // Whatever fails, the partly written ".new" file is closed and removed, and Name is left
  // untouched.
  if (file.Open(written, win::fmCreate) != 0 || file.Write(Content.data(), Content.size()) != 0) {
    file.Close();
    win::DeleteFileA(written.c_str());
    return false;
  }
  file.Close();
  // Durable adds MOVEFILE_WRITE_THROUGH to the rename that replaces Name.
  const win::DWORD flags = win::MOVEFILE_REPLACE_EXISTING | (Durable ? win::MOVEFILE_WRITE_THROUGH : 0);
  if (win::MoveFileExA(written.c_str(), Name.c_str(), flags)) return true;
  win::DeleteFileA(written.c_str());
  return false;
}

// Text files with run-time input/output error numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace win {

// A text file that is assigned a name, then opened for writing (Rewrite),
// appending (Append) or reading (Reset). Every operation returns 0 or the
// platform's error number (2 file not found, 3 path not found, 5 access
// denied, 32 sharing violation, 101 disk full, 102 not assigned, 103 not
// open, 104 not open for input, 105 not open for output, ...). Lines end
// with carriage return and line feed.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Names the file (Windows or native path); closes an open file first.
  void Assign(std::string_view path);
  int Rewrite();  // creates or empties the file
  int Append();   // opens an existing file for writing at its end
  int Reset();    // opens an existing file for reading
  int Write(std::string_view text);
  int Writeln(std::string_view text = {});
  // Reads one line without its line break; 100 at the end of the file.
  int Readln(std::string& line);
  bool Eof();
  int Flush();
  int Close();

  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Path() const { return path_; }

 private:
  int Open(const char* mode, bool forOutput);

  std::string path_;  // native
  bool assigned_ = false;
  std::FILE* file_ = nullptr;
  bool output_ = false;
  std::uint64_t shareKey_ = 0;
};

}  // namespace win

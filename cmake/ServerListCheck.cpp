// Checks the built-in server list at configure time with the program's own
// parser: server-list-check <file holding the list>. Prints the parser's
// message and fails when the list is wrong.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "app/DownloadServerParser.h"
#include "platform/vcl/Exceptions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: server-list-check <file>\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  try {
    ParseDownloadServers(text, "KVN7_SERVERS");
  } catch (const vcl::Exception& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
  return 0;
}

#pragma once
// kvn7setup --publish FOLDER --product CODE --key SECRET_KEY [--block-size BYTES]:
// the vendor's one command. It writes the folder's BLOCKSUMS and SHA256SUMS
// (which lists BLOCKSUMS too), signs SHA256SUMS with minisign and the
// trusted comment that verified installs require, and checks the result as
// a run does, with the key the program trusts, before it says done.

#include <ostream>
#include <string>
#include <vector>

inline constexpr const char* kPublishOption = "--publish";

// `args` without the program's name, one of them "--publish". Returns the
// exit status: 0 published, 1 refused or failed (nothing published), 2 a
// usage or configuration error.
int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

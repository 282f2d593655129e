// The program under test: the kvn7setup built beside the tests.
#pragma once

#include <string>

namespace kvn7test {

inline const std::string kProgram = std::string(KVN7_BINARY_DIR) + "/kvn7setup";

}  // namespace kvn7test

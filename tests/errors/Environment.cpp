// Every test of this program runs with the error layer started, as the
// program runs after its start-up.
#include <gtest/gtest.h>

#include "errors/Startup.h"

namespace {

class CommErrorsEnvironment : public testing::Environment {
public:
  void SetUp() override { StartCommErrors(); }
  void TearDown() override { StopCommErrors(); }
};

testing::Environment* const Registered = testing::AddGlobalTestEnvironment(new CommErrorsEnvironment);

}  // namespace

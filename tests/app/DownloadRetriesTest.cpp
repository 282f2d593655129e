// The retry setting and the pauses between attempts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/DownloadRetries.h"
#include "platform/vcl/Exceptions.h"
#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"

namespace {

TEST(DownloadRetries, AWholeNumberFromZeroToAHundred) {
  // Empty text gives the default of 3 retries.
  EXPECT_EQ(ParseDownloadRetries(""), 3);
  EXPECT_EQ(ParseDownloadRetries("0"), 0);
  EXPECT_EQ(ParseDownloadRetries("7"), 7);
  EXPECT_EQ(ParseDownloadRetries("100"), 100);
  // Parsing is strict: a sign, a leading blank, trailing letters and a fraction are refused, as
  // well as values above 100.
  for (const std::string text : {"-1", "101", "1000", "3x", " 3", "three", "2.5"}) {
    try {
      ParseDownloadRetries(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const vcl::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("KVN7_RETRIES"), std::string::npos) << e.what();
    }
  }
}

TEST(DownloadRetries, PausesDoubleUpToThirtySeconds) {
  // The pause before attempt n is 1000 ms doubled n-1 times, capped at 30000: attempt 5 gives
  // 16000, and attempt 6 would give 32000 but is held at 30000.
  EXPECT_EQ(RetryPauseMs(1), 1000u);
  EXPECT_EQ(RetryPauseMs(2), 2000u);
  EXPECT_EQ(RetryPauseMs(3), 4000u);
  EXPECT_EQ(RetryPauseMs(5), 16000u);
  EXPECT_EQ(RetryPauseMs(6), 30000u);
  EXPECT_EQ(RetryPauseMs(100), 30000u);
}

// A wrong setting is a configuration error, answered before anything starts.
TEST(DownloadRetries, AMalformedSettingEndsTheProgramWithStatusTwo) {
  kvn7test::TempFolder root("kvn7retries");
  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", {{"KVN7_RETRIES", "many"}});
  // Status 2 sets a configuration error apart from the status 1 of a run in which files failed.
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("KVN7_RETRIES must be a whole number from 0 to 100, not \"many\""), std::string::npos)
      << run.output;
  // The absent Ravelstone folder shows that the setting was refused before anything was written.
  EXPECT_FALSE(std::filesystem::exists(root.File("Ravelstone")));
}

}  // namespace

// Texts are looked up on whatever thread raises: lookups at the same time
// must each get their own right text.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "errors/CommErrors.h"

TEST(ConcurrentLookup, ThreadsLookingUpAtOnceGetTheRightTexts) {
  const std::pair<int32_t, std::string> cases[] = {
      {0, "OK"},
      {10054, "The virtual circuit has been reset by the partner"},
      {-2007, "ie_NOpen - device not open"},
      {65534, "File not found"},
      {15707, "Remote Trans & Echo"},
      {-5506, "Packet too long"},
      {7, ErrorCodeText(7)},  // the system's text
  };
  constexpr int Threads = 8;
  constexpr int Rounds = 2000;
  // Every mismatch from any thread adds to this one atomic counter, so the single check after the
  // joins covers all 8 × 2000 rounds.
  std::atomic<int> wrong{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread counts itself in and spins until all eight have, so the lookups overlap
      // instead of running one thread after another.
      ++ready;
      while (ready < Threads) std::this_thread::yield();  // start together
      for (int round = 0; round < Rounds; ++round) {
        // Adding t makes the threads ask for different rows in the same round; for example, in
        // round 0, thread 3 takes cases[3], code 65534.
        const auto& [code, text] = cases[(round + t) % std::size(cases)];
        if (ErrorCodeText(code) != text) ++wrong;
        try {
          // -2008 must raise EAlreadyOpen with its own text; reaching the next line counts as
          // wrong.
          CheckErrorCode(nullptr, -2008);
          ++wrong;
        } catch (const EAlreadyOpen& e) {
          if (e.Message() != "ie_Open - device already open") ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

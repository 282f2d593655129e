#pragma once
// How often a file that failed for a transient reason is tried again, set by
// the environment variable KVN7_RETRIES, and the pause before each retry.

#include <string>

inline constexpr int kDefaultRetries = 3;
inline constexpr int kMaxRetries = 100;

// A whole number from 0 to kMaxRetries; an empty text gives the default.
// Anything else raises vcl::Exception naming the text.
int ParseDownloadRetries(const std::string& Text);

// The retries from KVN7_RETRIES, else the default.
int DownloadRetries();

// The pause before retry number Retry (1, 2, ...): 1 s, 2 s, 4 s and so on,
// at most 30 s.
unsigned RetryPauseMs(int Retry);

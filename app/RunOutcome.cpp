// What the download runs came to: the summary line and the exit status.
#include "app/RunOutcome.h"

#include <algorithm>

void TRunOutcome::RunStarted() {
  ++runs_;
  listed_ = received_ = 0;
  failed_.clear();
  sources_.clear();
  stopped_.clear();
  verification_.clear();
}

void TRunOutcome::Failed(const std::string& Name, int32_t ErrorCode) {
  failed_.push_back(Name + " (FTP Error: " + std::to_string(ErrorCode) + ")");
}

void TRunOutcome::Stopped(const std::string& Why) {
  if (stopped_.empty()) stopped_ = Why;
}

bool TRunOutcome::Complete() const { return stopped_.empty() && failed_.empty() && received_ == listed_; }

std::string TRunOutcome::Summary() const {
  std::string text = "received " + std::to_string(received_) + " of " + std::to_string(listed_) + " files";
  const bool severalServers = std::any_of(sources_.begin(), sources_.end(),
                                          [&](const auto& source) { return source.second != sources_[0].second; });
  for (size_t i = 0; severalServers && i < sources_.size(); ++i)
    text += (i ? ", " : ": ") + sources_[i].first + " from " + sources_[i].second;
  if (!failed_.empty()) {
    text += "; failed: ";
    for (size_t i = 0; i < failed_.size(); ++i) text += (i ? ", " : "") + failed_[i];
  }
  if (!stopped_.empty()) text += "; stopped: " + stopped_;
  if (installFailed_) text += "; the installer could not be started";
  if (!verification_.empty()) text += "; " + verification_;
  return text;
}

int TRunOutcome::ExitStatus() const {
  if (alreadyRunning_) return 2;
  if (installFailed_) return 1;
  return !RunWasMade() || Complete() ? 0 : 1;
}

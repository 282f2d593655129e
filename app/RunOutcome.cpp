// What the download runs came to: the summary line and the exit status.
#include "app/RunOutcome.h"

#include <algorithm>

// Every per-run count and reason is reset, while runs_ goes on counting. installFailed_ and
// alreadyRunning_ are kept across runs.
void TRunOutcome::RunStarted() {
  ++runs_;
  listed_ = received_ = 0;
  listArrived_ = false;
  failed_.clear();
  sources_.clear();
  stopped_.clear();
  stoppedReason_.reset();
  verification_.clear();
}

namespace {

// Names shown before "and N more".
constexpr size_t kNamesShown = 3;

}  // namespace

void TRunOutcome::Failed(const std::string& Name, int32_t ErrorCode, const std::optional<TFailureReason>& Reason) {
  // Failures are kept in the order reported; a name reported twice appears twice.
  failed_.push_back({Name, ErrorCode, Reason});
}

void TRunOutcome::Stopped(const std::string& Why, const std::optional<TFailureReason>& Reason) {
  // Only the first stop of a run is kept. Later calls are ignored until RunStarted clears
  // stopped_.
  if (!stopped_.empty()) return;
  stopped_ = Why;
  stoppedReason_ = Reason;
}

// A run whose list never arrived has 0 listed and 0 received. It counts as complete unless it
// stopped or a file failed.
bool TRunOutcome::Complete() const { return stopped_.empty() && failed_.empty() && received_ == listed_; }

std::string TRunOutcome::Summary() const {
  std::string text = listArrived_ ? "received " + std::to_string(received_) + " of " + std::to_string(listed_) + " files"
                                 : "received no file list";
  // Servers are named only when some entry's server differs from the first one's. With no entries,
  // any_of gives false and nothing is added.
  const bool severalServers = std::any_of(sources_.begin(), sources_.end(),
                                          [&](const auto& source) { return source.second != sources_[0].second; });
  for (size_t i = 0; severalServers && i < sources_.size(); ++i)
    text += (i ? ", " : ": ") + sources_[i].first + " from " + sources_[i].second;
  if (!failed_.empty()) {
    text += "; failed: ";
    for (size_t i = 0; i < failed_.size(); ++i) {
      const FailedFile& file = failed_[i];
      text += (i ? ", " : "") + file.name + " (FTP Error: " + std::to_string(file.code) +
              (file.reason ? ", " + file.reason->English : "") + ")";
    }
  }
  // The reason is added in parentheses only when its English text differs from Why, so the same
  // words are never shown twice.
  if (!stopped_.empty())
    text += "; stopped: " + stopped_ +
            (stoppedReason_ && stoppedReason_->English != stopped_ ? " (" + stoppedReason_->English + ")" : "");
  if (installFailed_) text += "; the installer could not be started";
  if (!verification_.empty()) text += "; " + verification_;
  return text;
}

// Precedence runs as follows: another copy running gives 2 even if the installer failed. An
// installer failure gives 1 even when the run was complete. No run at all gives 0.
int TRunOutcome::ExitStatus() const {
  if (alreadyRunning_) return 2;
  if (installFailed_) return 1;
  return !RunWasMade() || Complete() ? 0 : 1;
}

std::string TRunOutcome::WindowSummary(bool Chinese) const {
  const std::string received = std::to_string(received_), listed = std::to_string(listed_);
  std::string text;
  if (!listArrived_)
    text = Chinese ? "未收到档案清单" : "No file list received";
  else
    text = Chinese ? "已下载 " + received + " 个档案 (共 " + listed + " 个)"
                   : received + " of " + listed + (listed_ == 1 ? " file" : " files") + " downloaded";
  // At most kNamesShown failures are named; the rest are only counted after the loop.
  for (size_t i = 0; i < failed_.size() && i < kNamesShown; ++i) {
    const FailedFile& file = failed_[i];
    // With a reason this reads "the server refused it (550)". Without one it reads "(FTP Error:
    // 550)".
    const std::string why = (file.reason ? file.reason->In(Chinese) + " " : std::string()) + "(" +
                            (file.reason ? "" : "FTP Error: ") + std::to_string(file.code) + ")";
    text += "; " + file.name + (Chinese ? " 失败: " : " failed: ") + why;
  }
  if (failed_.size() > kNamesShown) {
    const std::string more = std::to_string(failed_.size() - kNamesShown);
    text += Chinese ? "; 另有 " + more + " 个失败" : "; and " + more + " more failed";
  }
  if (!stopped_.empty())
    text += (Chinese ? "; 已停止: " : "; stopped: ") + (stoppedReason_ ? stoppedReason_->In(Chinese) : stopped_);
  return text;
}

// Five failures give "a, b, c and 2 more" in English, and "a、b、c 等" in Chinese.
std::string TRunOutcome::FailedNames(bool Chinese) const {
  std::string names;
  // Chinese lists with the enumeration comma and ends an unfinished list
  // with 等: the count of all stands beside the names.
  for (size_t i = 0; i < failed_.size() && i < kNamesShown; ++i)
    names += (i ? (Chinese ? "、" : ", ") : "") + failed_[i].name;
  if (failed_.size() > kNamesShown)
    names += Chinese ? " 等" : " and " + std::to_string(failed_.size() - kNamesShown) + " more";
  return names;
}

#pragma once
// What the download runs came to, for the user and for a script: the files
// listed, received and failed, and why a run could not complete.

#include <cstdint>
#include <string>
#include <vector>

class TRunOutcome {
public:
  void RunStarted();
  void Listed(int Count) { listed_ = Count; }
  void Received() { ++received_; }
  void Failed(const std::string& Name, int32_t ErrorCode);
  // The run stopped before its files were handled: refused, lost, timed out.
  void Stopped(const std::string& Why);
  // Whether the run was verified by a checksum list ("" when it had none).
  void SetVerification(std::string Word) { verification_ = std::move(Word); }
  // No installer could be started.
  void InstallFailed() { installFailed_ = true; }

  bool RunWasMade() const { return runs_ > 0; }
  // Every listed file of the last run was received.
  bool Complete() const;
  // "received 3 of 4 files; failed: b.bin (FTP Error: 550)", or why the run stopped.
  std::string Summary() const;
  // 0: every listed file received (or nothing was asked); 1: otherwise.
  int ExitStatus() const;

private:
  int runs_ = 0;
  int listed_ = 0;
  int received_ = 0;
  std::vector<std::string> failed_;
  std::string stopped_;
  std::string verification_;
  bool installFailed_ = false;
};

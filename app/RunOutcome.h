#pragma once
// What the download runs came to, for the user and for a script: the files
// listed, received and failed, and why a run could not complete.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/FailureReason.h"

class TRunOutcome {
public:
  void RunStarted();
  // The file list arrived with Count names (0 for an empty folder).
  void Listed(int Count) {
    listed_ = Count;
    listArrived_ = true;
  }
  void Received() { ++received_; }
  // Name was received from Server; the summary names the servers when files
  // came from more than one.
  void CameFrom(const std::string& Name, const std::string& Server) { sources_.push_back({Name, Server}); }
  void Failed(const std::string& Name, int32_t ErrorCode, const std::optional<TFailureReason>& Reason = {});
  // The run stopped before its files were handled: refused, lost, timed out.
  // The reason, if any, follows Why in the summary and is what the window says.
  void Stopped(const std::string& Why, const std::optional<TFailureReason>& Reason = {});
  // Whether the run was verified by a checksum list ("" when it had none).
  void SetVerification(std::string Word) { verification_ = std::move(Word); }
  // No installer could be started.
  void InstallFailed() { installFailed_ = true; }
  // Another copy of the program works in the same folder: this one did nothing.
  void AlreadyRunning() { alreadyRunning_ = true; }

  bool RunWasMade() const { return runs_ > 0; }
  int Listed() const { return listed_; }
  int FailedCount() const { return static_cast<int>(failed_.size()); }
  // Why the last run stopped; empty when it did not.
  const std::string& StopReason() const { return stopped_; }
  // Every listed file of the last run was received.
  bool Complete() const;
  // "received 3 of 4 files; failed: b.bin (FTP Error: 550, the server
  // refused it)", or why the run stopped; "received no file list; stopped:
  // ..." when it stopped before the list arrived.
  std::string Summary() const;
  // For the window, in its language: "3 of 4 files downloaded; b.bin
  // failed: the server refused it (550)", or why the run stopped; "No file
  // list received; stopped: ..." before the list.
  std::string WindowSummary(bool Chinese) const;
  // The files that failed: "a.exe, b.exe, c.exe and 2 more"; in Chinese
  // "a.exe、b.exe、c.exe 等".
  std::string FailedNames(bool Chinese) const;
  // 0: every listed file received (or nothing was asked); 1: otherwise;
  // 2: another copy was running.
  int ExitStatus() const;

private:
  int runs_ = 0;
  int listed_ = 0;
  bool listArrived_ = false;
  int received_ = 0;
  struct FailedFile {
    std::string name;
    int32_t code;
    std::optional<TFailureReason> reason;
  };
  std::vector<FailedFile> failed_;
  std::vector<std::pair<std::string, std::string>> sources_;  // file, server
  std::string stopped_;
  std::optional<TFailureReason> stoppedReason_;
  std::string verification_;
  bool installFailed_ = false;
  bool alreadyRunning_ = false;
};

#pragma once
// The run's failure policy: what a failure costs, decided in one place.
// Every path of the download run that meets a failure describes it (which
// step failed, passing or for good, the control connection kept or lost)
// and carries out the one action returned; the policy reads the run's state
// and changes none of it.
//
// The table, read top to bottom; the first row that matches decides:
//
//   what failed              how                 the run's state                action
//   -----------------------  ------------------  -----------------------------  ------------------
//   the local folder         any                 any                            StopRun
//   any step                 passing             attempts left                  RetryStep, or
//                                                                               ReconnectAndResume
//                                                                               when a file's control
//                                                                               connection was lost
//   connection phase,        spent or for good   servers left                   NextServer
//   folder and listing       spent or for good   no server left                 StopRun
//   checksum list, its       spent or for good   servers left                   NextServer
//   signature or the block   spent or for good   no server left, a key          StopRun
//   index it names           spent or for good   no server left, no key         FailFile (unchecked;
//                                                                               without the index,
//                                                                               files are checked
//                                                                               whole)
//   a file, connection lost  spent              servers left                   NextServer (the file
//                                                                               and the rest of the
//                                                                               queue, resumed there)
//                            spent              no server left                 StopRun
//   a file, connection kept  spent or for good   any                            FailFile
//   (its data connection,
//   its reply)
//
// "Passing" is a failure another attempt may mend: refused, reset, lost,
// timed out, 421, 426, a broken data connection, a block of a file that does
// not match the signed block index (its server sent wrong bytes: the next
// attempt goes on from the last good block). "For good" is one that it
// cannot: a login refused, a folder or file refused (550), a list that
// does not verify. A file failed with servers left is fetched again from the
// next server once this one's queue is done.

#include <cstdint>

enum class TFailedStep : std::uint8_t {
  Connection,    // connect, greeting, login
  Folder,        // the change into the product's folder and its name list, its data connection too
  ChecksumList,  // the checksum list, its signature or the block index: refused, missing, damaged
  File,          // a file: its command, its data connection, its reply
  LocalFolder,   // a file could not be kept in the local folder
};

enum class TFailureKind : std::uint8_t {
  Passing,  // another attempt may succeed
  ForGood,  // another attempt at this server would fail the same way
};

struct TFailure {
  TFailedStep Step = TFailedStep::File;
  TFailureKind Kind = TFailureKind::Passing;
  // A file's control connection ended with it (lost, or given up after a
  // stall), so that going on needs a new login.
  bool ConnectionLost = false;
};

// What the policy reads of the run.
struct TRunState {
  int AttemptsUsed = 0;  // retries of the failed step so far
  int MaxAttempts = 0;   // KVN7_RETRIES: the retries each step may take
  bool ServersLeft = false;
  bool HasKey = false;
};

enum class TFailureAction : std::uint8_t {
  RetryStep,           // the same step again after a pause
  ReconnectAndResume,  // a new login after a pause, then on with the file
  NextServer,          // leave this server for the next, with what is left
  FailFile,            // this file failed; the run goes on
  StopRun,             // the run ends here
};

TFailureAction DecideFailure(const TFailure& Failure, const TRunState& State);

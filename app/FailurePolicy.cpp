// The run's failure policy: the table of its header, row by row.
#include "app/FailurePolicy.h"

TFailureAction DecideFailure(const TFailure& Failure, const TRunState& State) {
  using enum TFailureAction;
  // A failed local folder stops the run before retries are weighed, even when the failure is
  // passing and attempts are left.
  if (Failure.Step == TFailedStep::LocalFolder) return StopRun;
  const bool fileStep = Failure.Step == TFailedStep::File || Failure.Step == TFailedStep::ChecksumList;
  // Retry only while attempts remain: AttemptsUsed 2 of MaxAttempts 3 retries, but 3 of 3 falls
  // through to the switch. A file or checksum list whose connection was lost needs a new login
  // first.
  if (Failure.Kind == TFailureKind::Passing && State.AttemptsUsed < State.MaxAttempts)
    return fileStep && Failure.ConnectionLost ? ReconnectAndResume : RetryStep;
  switch (Failure.Step) {
    case TFailedStep::Connection:
    case TFailedStep::Folder:
      return State.ServersLeft ? NextServer : StopRun;
    case TFailedStep::ChecksumList:
      if (State.ServersLeft) return NextServer;
      return State.HasKey ? StopRun : FailFile;
    case TFailedStep::File:
      if (!Failure.ConnectionLost) return FailFile;
      return State.ServersLeft ? NextServer : StopRun;
    case TFailedStep::LocalFolder:
      break;
  }
  return StopRun;
}

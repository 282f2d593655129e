// The program entry: start the stack's process-wide pieces, create the
// window, run the message loop until the application ends.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "app/ProgramOptions.h"
#include "app/ProgramPictures.h"
#include "app/uGetUpdateFile.h"
#include "ftp/CommStack.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/VisibleText.h"

int main(int argc, char** argv) {
  // Usage, version and wrong settings are answered before anything starts.
  if (const auto status = CheckProgramOptions({argv + (argc > 0 ? 1 : 0), argv + argc}, std::cout, std::cerr))
    return *status;
  vcl::SetCommandLine(argc, argv);
  // Calls synchronized from a serial device's threads run on this thread.
  vcl::StartThreadSynchronization();
  try {
    StartCommStack();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvn7setup: cannot start: %s\n", e.what());
    return 1;
  }
  int status = 0;
  std::string result;
  try {
    vcl::Application->Initialize();
    vcl::Application->SetTitle("KVN7 Setup");
    vcl::Application->SetIcon(ProgramIconPicture());
    vcl::Application->CreateForm(GetUpdateFile);
    vcl::Application->Run();
    if (GetUpdateFile && GetUpdateFile->Outcome.RunWasMade()) result = GetUpdateFile->Outcome.Summary();
    if (GetUpdateFile) status = GetUpdateFile->Outcome.ExitStatus();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvn7setup: %s\n", e.what());
    status = 1;
  }
  vcl::Application->Finalize();
  // For a script: how the download went, in the last line (after the window
  // has closed) and the status.
  if (!result.empty()) std::printf("result: %s\n", vcl::VisibleText(result, vcl::TBackslash::Escaped).c_str());
  StopCommStack();
  vcl::StopThreadSynchronization();
  return status;
}

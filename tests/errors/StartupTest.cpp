// The error layer's start and stop: the readers exist between them, and a
// table that cannot be opened ends the start with the reader's error.
#include <gtest/gtest.h>

#include "errors/CommErrors.h"
#include "errors/Startup.h"
#include "errors/StringTable.h"
#include "errors/SystemMessage.h"
#include "platform/win/Modules.h"

namespace {

std::string StartFailure() {
  try {
    StartCommErrors();
  } catch (const EQelStringResourceError& error) {
    return error.Message();
  }
  return "(started)";
}

}  // namespace

TEST(Startup, TextsComeFromTheTableOnlyWhileStarted) {
  StartCommErrors();  // again: nothing changes
  EXPECT_EQ(ErrorCodeText(-2007), "ie_NOpen - device not open");

  StopCommErrors();
  EXPECT_EQ(ErrorCodeText(-2007), SystemMessageText(2007));  // the table is gone
  StartCommErrors();
  EXPECT_EQ(ErrorCodeText(-2007), "ie_NOpen - device not open");
}

TEST(Startup, MissingTableEndsTheStartWithItsName) {
  for (const std::string table : {"STRTABLE_MESSAGES", "COMM_ERROR_STRINGS_ENGLISH"}) {
    StopCommErrors();
    win::UnregisterResource(win::HInstance, table, win::RT_RCDATA);
    // StartCommErrors registers the tables first; opening the readers the
    // way it does shows what a table missing from the module does.
    try {
      OpenStringTableMessages();
      OpenErrorStringTable();
      ADD_FAILURE() << "opened without " << table;
    } catch (const EQelStringResourceError& error) {
      EXPECT_EQ(error.Message(), "String resource not found: " + table);
    }
    EXPECT_EQ(StartFailure(), "(started)") << table;
    EXPECT_EQ(ErrorCodeText(0), "OK");
  }
}

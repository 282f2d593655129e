// Opening and closing the error layer's string tables for the whole process.
#include "errors/Startup.h"

#include "errors/CommErrors.h"
#include "errors/StringTable.h"
#include "errors/StringTableResources.h"

void StartCommErrors() {
  RegisterStringTables();
  OpenStringTableMessages();
  OpenErrorStringTable();
}

void StopCommErrors() {
  CloseErrorStringTable();
  CloseStringTableMessages();
}

#pragma once
// The string tables built into the program ("COMM_ERROR_STRINGS_ENGLISH" and
// "STRTABLE_MESSAGES"), made from the table sources in this folder.

// Registers every table as a raw data resource of the program's module.
// Registering again replaces the registration and does no harm.
void RegisterStringTables();

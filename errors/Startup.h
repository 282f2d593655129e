#pragma once
// The process-wide pieces of the error layer: the two string tables built
// into the program and their readers, the reader message table's reader
// first. The program entry calls StartCommErrors before any component is
// created and StopCommErrors at the end; test fixtures do the same. Calling
// StartCommErrors again while started does nothing.

// Raises EQelStringResourceError when a table cannot be opened.
void StartCommErrors();
void StopCommErrors();

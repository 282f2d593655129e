#pragma once
// TStringResource reads texts by numeric id from a string table: a raw data
// resource in the STR0 format.
//
//   offset 0      "STR0"
//   offset 4      N, the number of entries (unsigned 32-bit)
//   offset 8      N entries of 12 bytes, in ascending order of id:
//                 id (signed 32-bit), offset of the text from the start of
//                 the resource, length of the text in UTF-16 code units
//   then          the texts, UTF-16LE without terminator
//
// All integers are little-endian. A table is checked when it is opened:
// besides the signature, the index and every text must lie inside the
// resource and the ids must ascend. A lookup checks again what it reads, so
// it never reads outside the resource.

#include <cstdint>
#include <string>

#include "platform/vcl/Exceptions.h"
#include "platform/win/Windows.h"

// Every failure of a string table reader.
class EQelStringResourceError : public vcl::Exception {
public:
  using vcl::Exception::Exception;
};

class TStringResource {
public:
  // Opens the named table of the given module (see SelectResource).
  TStringResource(win::HINSTANCE instance, const std::string& resourceName);
  ~TStringResource();

  TStringResource(const TStringResource&) = delete;
  TStringResource& operator=(const TStringResource&) = delete;

  // Releases the table held, then, unless the name is empty, opens the named
  // table: first in the module that holds the given module's localised
  // resources, then in the program's own module.
  void SelectResource(win::HINSTANCE instance, const std::string& resourceName);

  // The text of an id as 8-bit text; empty when the table has no such id
  // (or raises, when RaiseOnMissing is set).
  std::string TextOf(int32_t id) const;

  bool RaiseOnMissing() const { return raiseOnMissing_; }
  void SetRaiseOnMissing(bool value) { raiseOnMissing_ = value; }

private:
  void ReleaseTable();

  bool raiseOnMissing_ = false;
  win::HMODULE module_ = nullptr;  // where the table was found
  win::HRSRC resource_ = nullptr;  // the table's resource there
  win::HGLOBAL loaded_ = nullptr;  // the loaded table; none when empty
};

// The process-wide reader of "STRTABLE_MESSAGES", from which every reader
// takes its error messages. Opened first at program start; until then (and
// while it is being opened) the messages are the same texts built in.
void OpenStringTableMessages();
void CloseStringTableMessages();

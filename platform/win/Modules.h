// Modules built into the program and their resources.
//
// LoadLibraryA does not load files: it finds a module in the registry of
// modules built into the program (the socket library registers itself as
// "WSOCK32"; tests may register their own). Names compare without regard to
// case and a trailing ".dll". Resources are raw data embedded at build time and
// registered under a module, a name and a type.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "platform/win/Types.h"

namespace win {

using FARPROC = void (*)();
using ModuleExports = std::map<std::string, FARPROC>;

// The program's own module.
extern HINSTANCE__ ProgramModule;
inline constexpr HINSTANCE HInstance = &ProgramModule;

// Registers (or replaces the exports of) a module; returns its handle.
HMODULE RegisterModule(const std::string& name, ModuleExports exports);
// Removes a module from the registry; later LoadLibraryA calls fail.
// Handles already given out stay valid until freed.
void UnregisterModule(const std::string& name);

// Reference counted: each successful LoadLibraryA needs a FreeLibrary.
HMODULE LoadLibraryA(LPCSTR name);
HMODULE GetModuleHandleA(LPCSTR name);  // nullptr: the program's module
FARPROC GetProcAddress(HMODULE module, LPCSTR name);  // export names are case-sensitive
BOOL FreeLibrary(HMODULE module);

// Resource types are small numbers passed as names.
inline LPCSTR MAKEINTRESOURCEA(WORD id) {
  return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(id));
}
inline bool IS_INTRESOURCE(LPCSTR name) { return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0; }
inline LPCSTR const RT_RCDATA = MAKEINTRESOURCEA(10);

// Registers raw data as a resource of `module` (nullptr: the program's
// module). The data is not copied: it must live as long as the program, as
// data compiled into it does. Names compare without regard to case.
bool RegisterResource(HMODULE module, const std::string& name, LPCSTR type, const void* data,
                      std::size_t size);
void UnregisterResource(HMODULE module, const std::string& name, LPCSTR type);

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);  // nothing to free; returns FALSE like the platform
// The module holding the localised resources of `module`: the module itself,
// as no separate resource modules exist.
HINSTANCE FindResourceHInstance(HINSTANCE module);

}  // namespace win

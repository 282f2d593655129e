// The registry of built-in modules and their resources.
#include "platform/win/Modules.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/SystemErrors.h"

namespace win {

// The program's own module has no record in the table: lookups that scan the table never find it,
// so the functions below check for `HInstance` separately.
HINSTANCE__ ProgramModule{};

namespace {

// A handle is the address of this record, so a module keeps one handle for the life of the
// process. `references` rises with `LoadLibraryA` and falls with `FreeLibrary`; `registered` is
// cleared by `UnregisterModule` without removing the record.
struct Module : HINSTANCE__ {
  std::string name;
  ModuleExports exports;
  int references = 0;
  bool registered = false;
};

// The `HRSRC` and `HGLOBAL` of a resource are both the address of its record.
struct Resource {
  HMODULE module;
  std::string name;  // upper case, "#n" for numbers
  std::string type;  // likewise
  const void* data;
  std::size_t size;
};

// Module records are kept for the life of the process, so a handle stays
// valid after its module was unregistered.
struct ModuleTable {
  std::mutex mutex;
  std::vector<std::unique_ptr<Module>> modules;
  std::vector<std::unique_ptr<Resource>> resources;
};

ModuleTable& Table() {
  static ModuleTable& table = *new ModuleTable;  // outlives every user
  return table;
}

std::string Upper(std::string text) {
  // Casting to `unsigned char` first keeps negative chars out of `std::toupper`, whose argument
  // must be representable as `unsigned char` or `EOF`.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "c:\windows\wsock32.dll" and "WSOCK32" name the same module.
std::string ModuleKey(const std::string& name) {
  std::string key = Upper(name);
  const auto slash = key.find_last_of("\\/");
  if (slash != std::string::npos) key = key.substr(slash + 1);
  // "c:\windows\wsock32.dll" becomes "WSOCK32.DLL" after the last separator, and then "WSOCK32". A
  // bare ".DLL" (size 4) is left as it is.
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".DLL") == 0) key.resize(key.size() - 4);
  return key;
}

std::string ResourceKey(LPCSTR name) {
  if (IS_INTRESOURCE(name)) {
    std::string key = "#";
    // `MAKEINTRESOURCEA(10)` gives "#10". Names given to `RegisterResource` as text pass only
    // through `Upper`, so registering "#10" makes the resource findable by the number 10.
    key += std::to_string(reinterpret_cast<ULONG_PTR>(name));
    return key;
  }
  return Upper(name);
}

Module* FindByName(ModuleTable& table, const std::string& name) {
  const std::string key = ModuleKey(name);
  for (auto& module : table.modules)
    if (module->name == key) return module.get();
  return nullptr;
}

Module* FindByHandle(ModuleTable& table, HMODULE handle) {
  for (auto& module : table.modules)
    if (module.get() == handle) return module.get();
  return nullptr;
}

bool KnownModule(ModuleTable& table, HMODULE handle) {
  // Unregistered modules still count as known, because their records are never removed.
  return handle == HInstance || FindByHandle(table, handle) != nullptr;
}

Resource* FindResourceEntry(ModuleTable& table, const void* handle) {
  for (auto& resource : table.resources)
    if (resource.get() == handle) return resource.get();
  return nullptr;
}

}  // namespace

HMODULE RegisterModule(const std::string& name, ModuleExports exports) {
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  // Re-registering a name reuses its record, so the handle and its reference count carry over and
  // only the exports are replaced.
  Module* module = FindByName(table, name);
  if (!module) {
    table.modules.push_back(std::make_unique<Module>());
    module = table.modules.back().get();
    module->name = ModuleKey(name);
  }
  module->exports = std::move(exports);
  module->registered = true;
  return module;
}

void UnregisterModule(const std::string& name) {
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  if (Module* module = FindByName(table, name)) module->registered = false;
}

HMODULE LoadLibraryA(LPCSTR name) {
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  // A null name fails like an unknown one.
  Module* module = name ? FindByName(table, name) : nullptr;
  if (!module || !module->registered) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++module->references;
  return module;
}

// No reference is taken here, so no `FreeLibrary` is owed for this handle.
HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name) return HInstance;
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  Module* module = FindByName(table, name);
  if (!module || !module->registered) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return module;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  if (!KnownModule(table, handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Module* module = FindByHandle(table, handle);
  // The program's module passes `KnownModule` but has no record, so it ends here with
  // `ERROR_PROC_NOT_FOUND`. Export lookup by ordinal is not supported either.
  if (!module || !name || IS_INTRESOURCE(name)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  auto it = module->exports.find(name);
  // An export registered with a null pointer counts as absent.
  if (it == module->exports.end() || !it->second) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

BOOL FreeLibrary(HMODULE handle) {
  // The program's module is never counted, so freeing it always succeeds.
  if (handle == HInstance) return TRUE;
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  Module* module = FindByHandle(table, handle);
  // A count already at zero is refused, so extra `FreeLibrary` calls never take it below zero.
  if (!module || module->references == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --module->references;
  return TRUE;
}

bool RegisterResource(HMODULE module, const std::string& name, LPCSTR type, const void* data,
                      std::size_t size) {
  if (!module) module = HInstance;
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  // Null data is allowed only with size 0, for an empty resource.
  if (!KnownModule(table, module) || name.empty() || !type || (!data && size > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string nameKey = Upper(name), typeKey = ResourceKey(type);
  // An existing entry is updated in place, so handles already given out for it now yield the new
  // data and size.
  for (auto& resource : table.resources) {
    if (resource->module == module && resource->name == nameKey && resource->type == typeKey) {
      resource->data = data;
      resource->size = size;
      return true;
    }
  }
  table.resources.push_back(std::make_unique<Resource>(Resource{module, nameKey, typeKey, data, size}));
  return true;
}

void UnregisterResource(HMODULE module, const std::string& name, LPCSTR type) {
  if (!module) module = HInstance;
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  const std::string nameKey = Upper(name), typeKey = ResourceKey(type);
  // Erased records are destroyed, so their handles no longer match in `FindResourceEntry`.
  std::erase_if(table.resources, [&](const auto& resource) {
    return resource->module == module && resource->name == nameKey && resource->type == typeKey;
  });
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (!module) module = HInstance;
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  if (!KnownModule(table, module)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const std::string nameKey = ResourceKey(name), typeKey = ResourceKey(type);
  // `typeSeen` records whether any resource of this type exists for the module. It picks the
  // error: no such name within a known type, or no such type at all.
  bool typeSeen = false;
  for (auto& resource : table.resources) {
    if (resource->module != module || resource->type != typeKey) continue;
    typeSeen = true;
    if (resource->name == nameKey) return reinterpret_cast<HRSRC>(resource.get());
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// The resource handle doubles as its data handle, so it is returned unchanged once it is found in
// the table.
HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  if (!FindResourceEntry(table, resource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return resource;
}

LPVOID LockResource(HGLOBAL data) {
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  Resource* resource = FindResourceEntry(table, data);
  // An unknown handle yields nullptr without setting the last error.
  return resource ? const_cast<void*>(resource->data) : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC handle) {
  ModuleTable& table = Table();
  std::lock_guard lock(table.mutex);
  Resource* resource = FindResourceEntry(table, handle);
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(resource->size);
}

// Registered data belongs to the caller, so there is nothing to release.
BOOL FreeResource(HGLOBAL) { return FALSE; }

HINSTANCE FindResourceHInstance(HINSTANCE module) { return module ? module : HInstance; }

}  // namespace win

// Built-in modules and raw data resources.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/Windows.h"

namespace {

using namespace win;

int Twice(int value) { return value * 2; }

TEST(Modules, LoadLibraryFindsRegisteredModulesByName) {
  // Registers a module whose export table maps "Twice" to the function above.
  const HMODULE registered =
      RegisterModule("KvnTestLib", {{"Twice", reinterpret_cast<FARPROC>(&Twice)}});
  ASSERT_NE(registered, nullptr);

  const HMODULE module = LoadLibraryA("kvntestlib.DLL");
  ASSERT_EQ(module, registered) << "names compare without case and without .dll";
  // A full Windows path with the name in upper case resolves to the same module.
  EXPECT_EQ(LoadLibraryA("C:\\Windows\\System32\\KVNTESTLIB"), module);
  const auto twice = reinterpret_cast<int (*)(int)>(GetProcAddress(module, "Twice"));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  EXPECT_EQ(GetProcAddress(module, "twice"), nullptr) << "export names keep their case";
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(module, "Missing"), nullptr);

  // LoadLibraryA succeeded twice above, so two frees succeed and a third fails.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module)) << "one FreeLibrary per load";

  UnregisterModule("KvnTestLib");
  // After unregistering, the name no longer loads, and the failure sets ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(LoadLibraryA("KvnTestLib"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryA("NoSuchLibrary"), nullptr);
  EXPECT_EQ(GetModuleHandleA(nullptr), HInstance);
}

TEST(Resources, RawDataIsFoundByNameAndType) {
  // Static, so the registered pointer stays valid while the resource is looked up and locked.
  static const unsigned char data[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(RegisterResource(HInstance, "KVN_TEST_TABLE", RT_RCDATA, data, sizeof data));

  EXPECT_EQ(FindResourceHInstance(HInstance), HInstance);
  // Resource names match without regard to case.
  const HRSRC found = FindResourceA(HInstance, "kvn_test_table", RT_RCDATA);
  ASSERT_NE(found, nullptr);
  // A null module means the program itself, and MAKEINTRESOURCEA(10) gives the same type as
  // RT_RCDATA.
  EXPECT_EQ(FindResourceA(nullptr, "KVN_TEST_TABLE", MAKEINTRESOURCEA(10)), found);
  const HGLOBAL loaded = LoadResource(HInstance, found);
  ASSERT_NE(loaded, nullptr);
  const void* bytes = LockResource(loaded);
  ASSERT_EQ(bytes, data) << "the embedded data itself, not a copy";
  EXPECT_EQ(SizeofResource(HInstance, found), sizeof data);
  EXPECT_FALSE(FreeResource(loaded));

  EXPECT_EQ(FindResourceA(HInstance, "OTHER", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // The same name under a different type is not found.
  EXPECT_EQ(FindResourceA(HInstance, "KVN_TEST_TABLE", MAKEINTRESOURCEA(6)), nullptr);

  // A module of its own has its own resources.
  const HMODULE module = RegisterModule("KvnResourceLib", {});
  EXPECT_EQ(FindResourceA(module, "KVN_TEST_TABLE", RT_RCDATA), nullptr);
  UnregisterResource(HInstance, "KVN_TEST_TABLE", RT_RCDATA);
  EXPECT_EQ(FindResourceA(HInstance, "KVN_TEST_TABLE", RT_RCDATA), nullptr);
  UnregisterModule("KvnResourceLib");
}

}  // namespace

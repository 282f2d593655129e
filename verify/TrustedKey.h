#pragma once
// The vendor's public key, which verified installs trust: built into the
// program (the build option KVN7_PUBLIC_KEY), or else named by the
// environment variable KVN7_PUBLIC_KEY, as the key's base64 line or as the
// path of its minisign .pub file. The environment cannot replace a key that
// is built in.

#include <optional>
#include <string_view>

#include "verify/Minisign.h"

// Nothing when no key is configured. A setting that holds no key raises
// vcl::Exception saying what is wrong.
std::optional<TMinisignKey> ResolveTrustedKey(std::string_view BuiltIn, const char* Environment);

// The program's key: the built-in one, or the environment's.
std::optional<TMinisignKey> TrustedKey();

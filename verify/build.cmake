# Verified installs: OpenSSL 3's hashes and signature checks, and the
# vendor's public key when the build has one (its minisign base64 line).
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(${KVN7_LAYER_TARGET} PUBLIC OpenSSL::Crypto)
set(KVN7_PUBLIC_KEY "" CACHE STRING "The vendor's minisign public key (its base64 line) to build in")
if(KVN7_PUBLIC_KEY)
  if(NOT KVN7_PUBLIC_KEY MATCHES "^RW[A-Za-z0-9+/]+$")
    message(FATAL_ERROR "KVN7_PUBLIC_KEY is not the base64 line of a minisign public key")
  endif()
  set_source_files_properties(${CMAKE_SOURCE_DIR}/app/TrustedKey.cpp
    PROPERTIES COMPILE_DEFINITIONS "KVN7_BUILT_IN_KEY=\"${KVN7_PUBLIC_KEY}\"")
endif()

# Verified installs: OpenSSL 3's hashes and signature checks, and the
# vendor's public key when the build has one (its minisign base64 line).
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(${KVN7_LAYER_TARGET} PUBLIC OpenSSL::Crypto)
set(KVN7_PUBLIC_KEY "" CACHE STRING "The vendor's minisign public key (its base64 line) to build in")
if(KVN7_PUBLIC_KEY)
  if(NOT KVN7_PUBLIC_KEY MATCHES "^RW[A-Za-z0-9+/]+$")
    message(FATAL_ERROR "KVN7_PUBLIC_KEY is not the base64 line of a minisign public key")
  endif()
  set_source_files_properties(${CMAKE_SOURCE_DIR}/verify/TrustedKey.cpp
    PROPERTIES COMPILE_DEFINITIONS "KVN7_BUILT_IN_KEY=\"${KVN7_PUBLIC_KEY}\"")
endif()

# The layers point one way: nothing in verify/ may include a header of app/.
# The check runs whenever a file of verify/ changes.
file(GLOB verify_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/verify/*.cpp ${CMAKE_SOURCE_DIR}/verify/*.h)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/verify-layer.stamp
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${CMAKE_SOURCE_DIR}/verify -DFORBIDDEN=app/ -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/verify-layer.stamp
  DEPENDS ${verify_files} ${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake
  COMMENT "Checking that verify/ includes nothing of app/")
add_custom_target(kvn_verify_layer DEPENDS ${CMAKE_BINARY_DIR}/verify-layer.stamp)
add_dependencies(${KVN7_LAYER_TARGET} kvn_verify_layer)

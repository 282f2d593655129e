# One libFuzzer program per parser of what a server sends; fuzz/run builds
# them in a build of their own (build/fuzz) and runs them.
function(kvn_fuzz_target name)
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp ${ARGN})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KVN7_FUZZ_TARGETS fuzz_${name})
endfunction()

kvn_fuzz_target(reply_lines)
target_link_libraries(fuzz_reply_lines PRIVATE kvn_ftp)

kvn_fuzz_target(reply_texts)
target_link_libraries(fuzz_reply_texts PRIVATE kvn_ftp)

kvn_fuzz_target(name_list)
target_link_libraries(fuzz_name_list PRIVATE kvn_app)

kvn_fuzz_target(telnet ${CMAKE_SOURCE_DIR}/fuzz/FakeSockets.cpp)
target_link_libraries(fuzz_telnet PRIVATE kvn_winsock)

# The packets watch a port over an in-memory device, the one their tests use.
kvn_fuzz_target(packet ${CMAKE_SOURCE_DIR}/tests/support/port/MemoryPort.cpp
                ${CMAKE_SOURCE_DIR}/tests/support/port/MemoryDispatcher.cpp)
target_link_libraries(fuzz_packet PRIVATE kvn_packet)

kvn_fuzz_target(string_table)
target_link_libraries(fuzz_string_table PRIVATE kvn_errors)

# What a server sends for verified installs, and the key the user names.
foreach(target signature public_key checksum_list block_index)
  kvn_fuzz_target(${target})
  target_link_libraries(fuzz_${target} PRIVATE kvn_verify)
endforeach()

get_property(fuzz_targets GLOBAL PROPERTY KVN7_FUZZ_TARGETS)
add_custom_target(fuzz_all DEPENDS ${fuzz_targets})

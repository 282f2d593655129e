# The download servers built in: cmake -DKVN7_SERVERS="files.example.org,[2001:db8::7]:2121".
# The list is checked now by the program's own parser (app/DownloadServerParser.cpp,
# built with a small checker and run), so that a wrong value fails here with
# the message the program would give for KVN7_SERVER.
set(KVN7_SERVERS "" CACHE STRING "The download servers to build in, in the forms of KVN7_SERVER")
set(parser ${CMAKE_SOURCE_DIR}/app/DownloadServerParser.cpp)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${parser} ${CMAKE_SOURCE_DIR}/app/DownloadServerParser.h ${CMAKE_SOURCE_DIR}/cmake/ServerListCheck.cpp)
if(NOT KVN7_SERVERS STREQUAL "")
  set(check_dir ${CMAKE_BINARY_DIR}/server-list-check)
  # The list goes through a file: kept byte for byte, semicolons included.
  file(WRITE ${check_dir}/servers.txt "${KVN7_SERVERS}")
  try_run(servers_run servers_compiled ${check_dir}/build
    SOURCES ${CMAKE_SOURCE_DIR}/cmake/ServerListCheck.cpp ${parser}
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}"
    COMPILE_OUTPUT_VARIABLE servers_compile_output
    RUN_OUTPUT_VARIABLE servers_message
    ARGS ${check_dir}/servers.txt)
  if(NOT servers_compiled)
    message(FATAL_ERROR "KVN7_SERVERS: the server list checker does not build:\n${servers_compile_output}")
  endif()
  if(NOT servers_run EQUAL 0)
    string(STRIP "${servers_message}" servers_message)
    message(FATAL_ERROR "${servers_message}")
  endif()
  # A C string: the parser lets quotes and backslashes through in a host name.
  string(REPLACE "\\" "\\\\" servers_literal "${KVN7_SERVERS}")
  string(REPLACE "\"" "\\\"" servers_literal "${servers_literal}")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/app/DownloadServer.cpp
    PROPERTIES COMPILE_DEFINITIONS "KVN7_BUILT_IN_SERVERS=\"${servers_literal}\"")
endif()

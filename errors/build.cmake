# The string tables: their readable sources become STR0 images compiled into
# the library, registered as resources by RegisterStringTables().
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(string_table_sources
  ${CMAKE_SOURCE_DIR}/errors/COMM_ERROR_STRINGS_ENGLISH.txt
  ${CMAKE_SOURCE_DIR}/errors/STRTABLE_MESSAGES.txt)
set(string_table_images ${CMAKE_BINARY_DIR}/generated/errors/StringTableImages.cpp)

add_custom_command(
  OUTPUT ${string_table_images}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/errors/make_string_tables.py
          ${string_table_images} ${string_table_sources}
  DEPENDS ${CMAKE_SOURCE_DIR}/errors/make_string_tables.py ${string_table_sources}
  COMMENT "Building the string tables"
  VERBATIM)
target_sources(${KVN7_LAYER_TARGET} PRIVATE ${string_table_images})

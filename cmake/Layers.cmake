# Helpers that turn the folder layout into targets: every *.cpp of a folder
# belongs to its library, every *.cpp of tests/<folder> to its test program.

set(KVN7_ROOT_DIR ${CMAKE_SOURCE_DIR})

function(kvn_layer name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${FLTK_INCLUDE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${FLTK_INCLUDE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
  set(KVN7_LAYER_TARGET ${name})
  # A folder may add build steps of its own (generated sources, resources).
  include(${CMAKE_SOURCE_DIR}/${folder}/build.cmake OPTIONAL)
endfunction()

function(kvn_test_support name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
  target_compile_definitions(${name} INTERFACE
    KVN7_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KVN7_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# tests/<layer> becomes the program test_<layer>; the layer's name is the
# last part of its folder (tests/platform/win is the layer "win").
function(kvn_tests layer)
  file(GLOB_RECURSE dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
  set(dir "")
  foreach(candidate ${CMAKE_SOURCE_DIR}/tests/${layer} ${CMAKE_SOURCE_DIR}/tests/platform/${layer})
    if(IS_DIRECTORY ${candidate})
      set(dir ${candidate})
    endif()
  endforeach()
  if(NOT dir)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${layer} ${sources})
  target_link_libraries(test_${layer} PRIVATE kvn_testsupport GTest::gtest_main)
  gtest_discover_tests(test_${layer}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "KVN7_FRONTEND=console")
endfunction()

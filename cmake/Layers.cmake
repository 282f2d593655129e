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

# Generic fixtures (temporary folders, server processes, Xvfb) in tests/support
# use only the platform; a layer's own fixtures live in tests/support/<layer>
# and are built into that layer's test program.
function(kvn_test_support name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} ${scope}
    KVN7_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KVN7_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# tests/<layer> (tests/platform/<layer> for the platform) becomes the program
# test_<layer>, linked with its layer and everything below it. Further
# arguments name lower layers whose test fixtures it uses too.
function(kvn_tests layer)
  set(dir "")
  foreach(candidate tests/${layer} tests/platform/${layer})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${candidate})
      set(dir ${candidate})
    endif()
  endforeach()
  if(NOT dir)
    return()
  endif()
  set(fixtures "")
  foreach(support ${layer} ${ARGN})
    list(APPEND fixtures ${CMAKE_SOURCE_DIR}/tests/support/${support}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${fixtures})
  if(NOT sources)
    return()
  endif()
  add_executable(test_${layer} ${sources})
  target_link_libraries(test_${layer} PRIVATE kvn_${layer} kvn_testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${layer}
    TEST_PREFIX "${layer}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "KVN7_FRONTEND=console")
endfunction()

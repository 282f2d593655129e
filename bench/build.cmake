# The benchmark program: drives the FTP client directly. Built only with
# -DKVN7_BENCH=ON, in a release build of its own (bench/run makes it).
add_executable(ftpbench ${CMAKE_CURRENT_LIST_DIR}/FtpBench.cpp)
# kvn_app for the start and stop of the stack's process-wide pieces.
target_link_libraries(ftpbench PRIVATE kvn_app)

# With the tests: a small run of the benchmark writes its chart (bench/check-chart).
if(KVN7_TESTS)
  add_test(NAME bench.chart COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-chart $<TARGET_FILE:ftpbench>)
  set_tests_properties(bench.chart PROPERTIES TIMEOUT 300)
endif()

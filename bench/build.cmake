# The benchmark program: drives the FTP client directly. Built only with
# -DKVN7_BENCH=ON, in a release build of its own (bench/run makes it).
add_executable(ftpbench ${CMAKE_CURRENT_LIST_DIR}/FtpBench.cpp)
# kvn_app for the start and stop of the stack's process-wide pieces.
target_link_libraries(ftpbench PRIVATE kvn_app)

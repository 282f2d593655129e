# The fuzz build instruments every library for coverage and runs it under
# AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz targets
# themselves link libFuzzer's driver (fuzz/build.cmake).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KVN7_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
endif()
# The standard library's own checks catch indexing past a string's or a
# vector's end, which the sanitizer cannot see inside their storage.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined -D_GLIBCXX_ASSERTIONS)
add_link_options(-fsanitize=address,undefined)

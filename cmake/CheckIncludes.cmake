# cmake -DFOLDER=<dir> -DFORBIDDEN=<folder>/ -P CheckIncludes.cmake
# Fails, naming the file and line, when a source of FOLDER includes a
# header of FORBIDDEN: a lower layer must not reach up.
file(GLOB files ${FOLDER}/*.cpp ${FOLDER}/*.h)
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${FORBIDDEN}")
  if(lines)
    message(FATAL_ERROR "${file} includes a header of ${FORBIDDEN}: ${lines}")
  endif()
endforeach()

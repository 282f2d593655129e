# Run by CPack on the staged files before they are packed: Debian wants
# manual pages and the changelog compressed, with no time stamp in them.
file(GLOB_RECURSE staged_docs
  ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*.[1-9]
  ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog)
foreach(doc ${staged_docs})
  execute_process(COMMAND gzip -9nf ${doc} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

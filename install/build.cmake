# How the program is installed (cmake --install) and packaged for Debian
# (scripts/package runs CPack's DEB generator). The version is the update
# date the program shows, 2016/06/13 becoming 2016.06.13.
include(GNUInstallDirs)

file(STRINGS ${CMAKE_SOURCE_DIR}/app/uGetUpdateFile.h update_date_line REGEX "kUpdateDate = \"[0-9/]+\"")
string(REGEX MATCH "[0-9]+/[0-9]+/[0-9]+" KVN7_UPDATE_DATE "${update_date_line}")
if(NOT KVN7_UPDATE_DATE)
  message(FATAL_ERROR "no kUpdateDate in app/uGetUpdateFile.h")
endif()
string(REPLACE "/" "." KVN7_VERSION ${KVN7_UPDATE_DATE})
string(REPLACE "/" "-" KVN7_MANUAL_DATE ${KVN7_UPDATE_DATE})
execute_process(COMMAND date -u -R -d ${KVN7_MANUAL_DATE}
                OUTPUT_VARIABLE KVN7_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(KVN7_MAINTAINER "KVN7 Setup developers <kvn7setup@example.com>")

# The manual names the servers the build has (app/build.cmake checked them).
if(KVN7_SERVERS STREQUAL "")
  set(KVN7_MANUAL_SERVERS ".B ftp.example.com\n(the placeholder built in) on the FTP port:")
else()
  string(REPLACE "\\" "\\e" manual_servers "${KVN7_SERVERS}")
  string(REPLACE "\"" "\\(dq" manual_servers "${manual_servers}")
  string(REPLACE "-" "\\-" manual_servers "${manual_servers}")
  # \% keeps each host name whole at the end of a line.
  string(REPLACE "," ",\\%" manual_servers "${manual_servers}")
  set(KVN7_MANUAL_SERVERS "the servers built in,\n.BR \"\\%${manual_servers}\" :")
endif()

set(install_out ${CMAKE_BINARY_DIR}/generated/install)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kvn7setup.1.in ${install_out}/kvn7setup.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${install_out}/changelog @ONLY)

# The software centre's listing, its id the desktop entry's. The screenshot's
# size is read from the committed picture (install/screenshots/remake makes it).
set(KVN7_APP_ID com.example.kvn7setup)
file(READ ${CMAKE_CURRENT_LIST_DIR}/screenshots/downloading.png screenshot_size OFFSET 16 LIMIT 8 HEX)
string(SUBSTRING "${screenshot_size}" 0 8 screenshot_width)
string(SUBSTRING "${screenshot_size}" 8 8 screenshot_height)
math(EXPR KVN7_SCREENSHOT_WIDTH "0x${screenshot_width}")
math(EXPR KVN7_SCREENSHOT_HEIGHT "0x${screenshot_height}")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/screenshots/downloading.png)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${KVN7_APP_ID}.metainfo.xml.in ${install_out}/${KVN7_APP_ID}.metainfo.xml @ONLY)

# The icon theme wants files, one for each size; the program draws its icon
# in code and kvn7setup-icon makes each size from it (install/IconFile.cpp).
find_package(PNG REQUIRED)
add_executable(kvn7setup-icon ${CMAKE_CURRENT_LIST_DIR}/IconFile.cpp)
target_link_libraries(kvn7setup-icon PRIVATE kvn_app PNG::PNG)
set(KVN7_ICON_SIZES 16 24 32 48 64 128 256)
set(icon_files "")
foreach(size ${KVN7_ICON_SIZES})
  set(icon ${install_out}/icons/${size}x${size}/kvn7setup.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${install_out}/icons/${size}x${size}
    COMMAND kvn7setup-icon ${size} ${icon}
    DEPENDS kvn7setup-icon
    COMMENT "Writing the program's icon at ${size} px"
    VERBATIM)
  list(APPEND icon_files ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(kvn7setup-icon-file ALL DEPENDS ${icon_files})

install(TARGETS kvn7setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${KVN7_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${install_out}/${KVN7_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${install_out}/kvn7setup.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${install_out}/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvn7setup)
set(CPACK_PACKAGE_VERSION ${KVN7_VERSION})
set(CPACK_PACKAGE_CONTACT ${KVN7_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fetch the installation files of Kelvanor by FTP and install them")
# The summary above is the synopsis; CPack puts it before this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "KVN7 Setup logs in to the download server by FTP, fetches every file of the
product's folder into a local folder and starts the product's installer. It
shows a window in English or Simplified Chinese, or, without a display, a
console front end that reads its actions from standard input.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries from what the program links; the fonts the window draws with and
# /etc/services (the "ftp" service) are read at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fonts-wqy-zenhei, netbase")
# Windows installers run through wine when it is there; the vendor's
# --publish signs with minisign.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, minisign")
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-docs.cmake)
include(CPack)

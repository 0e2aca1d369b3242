# Installation and the Debian package (cpack -G DEB).

install(TARGETS qorva RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/man/qorva.1 DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/qorva)
install(FILES ${PROJECT_SOURCE_DIR}/sample/station/EXTERN/QORVA.CFG
        DESTINATION share/doc/qorva RENAME qorva.cfg.sample)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qorva project")
set(CPACK_PACKAGE_CONTACT "qorva project <qorva@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "housekeeping for the stored bulletins of a packet-radio message station")
set(CPACK_PACKAGE_DESCRIPTION
    "qorva is run by a packet-radio message station's host program as an external\n\
command. It deletes the bulletins addressed to a node (TO), copies them into an\n\
output directory (COPY), deletes bulletins older than a day limit (HKEEP) and\n\
shows how the first bulletin is understood (TEST), and writes a report file that\n\
the host hands back to the caller.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME qorva)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qorva project <qorva@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The architecture is left to dpkg (CPACK_DEBIAN_PACKAGE_ARCHITECTURE unset).

# The dependencies come from the binary itself when dpkg-shlibdeps (dpkg-dev) is there.
find_program(QORVA_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(QORVA_DPKG_SHLIBDEPS)
if(QORVA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # The C++ library of the compiler that built the program, or a newer one.
  set(qorva_libstdcxx "libstdc++6")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    string(REGEX MATCH "^[0-9]+" qorva_gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
    set(qorva_libstdcxx "libstdc++6 (>= ${qorva_gcc_major})")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), ${qorva_libstdcxx}")
endif()

include(CPack)

# Installation and the Debian package (cpack -G DEB).

# Who answers for the package: its Maintainer field and the changelog's signature. A
# distributor sets their own address here.
set(QORVA_MAINTAINER "The qorva project <qorva@example.org>"
    CACHE STRING "Maintainer of the package, as Name <address>")

# The manual page and the changelog are installed compressed, as Debian policy wants
# them: gzip -9n, with no name or time stamp inside, so that every build is the same.
set(qorva_pkg ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${qorva_pkg}/changelog @ONLY)
find_program(QORVA_GZIP gzip REQUIRED)
mark_as_advanced(QORVA_GZIP)
foreach(pair "${PROJECT_SOURCE_DIR}/man/qorva.1|qorva.1.gz" "${qorva_pkg}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${qorva_pkg}/${target}
                     COMMAND ${QORVA_GZIP} -9n -c ${source} > ${qorva_pkg}/${target}
                     DEPENDS ${source}
                     COMMENT "Compressing ${target}")
  list(APPEND qorva_compressed ${qorva_pkg}/${target})
endforeach()
add_custom_target(qorva_docs ALL DEPENDS ${qorva_compressed})
# Installing after a build of the program alone (--target qorva) finds them made too.
add_dependencies(qorva qorva_docs)

install(TARGETS qorva RUNTIME DESTINATION bin)
install(FILES ${qorva_pkg}/qorva.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${qorva_pkg}/changelog.gz
        DESTINATION share/doc/qorva)
install(FILES ${PROJECT_SOURCE_DIR}/sample/station/EXTERN/QORVA.CFG
        DESTINATION share/doc/qorva RENAME qorva.cfg.sample)
# A nightly HKEEP and the rotation of the run log, for the operator to copy and adapt.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/examples/qorva-hkeep.service
              ${PROJECT_SOURCE_DIR}/packaging/examples/qorva-hkeep.timer
              ${PROJECT_SOURCE_DIR}/packaging/examples/qorva-hkeep.cron
              ${PROJECT_SOURCE_DIR}/packaging/examples/qorva.logrotate
        DESTINATION share/doc/qorva/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The qorva project")
set(CPACK_PACKAGE_CONTACT "${QORVA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulletin store housekeeping for packet-radio stations")
set(CPACK_PACKAGE_DESCRIPTION
    "qorva is run by a packet-radio message station's host program as an\n\
external command. It deletes the bulletins addressed to a node (TO),\n\
copies them into an output directory (COPY), deletes bulletins older\n\
than a day limit (HKEEP) and shows how the first bulletin is understood\n\
(TEST). It writes a report file that the host hands back to the caller.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The same modes whatever the umask of the machine that builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME qorva)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QORVA_MAINTAINER}")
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
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
  if(NOT QORVA_STATIC_RUNTIME OR QORVA_SANITIZE)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libgcc-s1 (>= 3.0), ${qorva_libstdcxx}")
  endif()
  if(QORVA_HAVE_URING)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", liburing2 (>= 2.3)")
  endif()
endif()

include(CPack)

# The Debian package of the agent: `cmake --build build --target package` writes
# agent_<version>_amd64.deb into the build directory (CPack's DEB generator).
#
# Contents: the agent at /opt/agent/bin/agent; its configuration /opt/agent/etc/cfg.json (a
# conffile, from packaging/cfg.example.json); the systemd unit; the man page agent(1); the operator
# documents and the example configuration under /usr/share/doc/agent. Maintainer scripts in
# packaging/debian. The package's version is the agent's (src/common/version.h).

# The version the agent prints must be the package's.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/common/version.h version_line REGEX "kVersion = ")
string(REGEX MATCH "\"([^\"]+)\"" _ "${version_line}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "src/common/version.h says ${CMAKE_MATCH_1}, the project version is "
                      "${PROJECT_VERSION}: make them the same")
endif()

# The man page, gzipped as Debian installs man pages.
set(AGENT_MAN_PAGE ${CMAKE_BINARY_DIR}/packaging/agent.1.gz)
add_custom_command(OUTPUT ${AGENT_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/agent.1 > ${AGENT_MAN_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/agent.1
  COMMENT "Man page agent(1)")
add_custom_target(man_page ALL DEPENDS ${AGENT_MAN_PAGE})

install(TARGETS agent RUNTIME DESTINATION bin)
# The configuration may hold the transfer token: readable by root only.
install(FILES packaging/cfg.example.json DESTINATION etc RENAME cfg.json
  PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES packaging/agent.service DESTINATION /lib/systemd/system)
install(FILES ${AGENT_MAN_PAGE} DESTINATION /usr/share/man/man1)
install(FILES packaging/cfg.example.json docs/operations.md docs/metrics.md docs/configuration.md
  DESTINATION /usr/share/doc/agent)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/agent)
set(CPACK_PACKAGE_CONTACT "Host agent maintainers <agent@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host monitoring agent")
set(CPACK_PACKAGE_DESCRIPTION
  "Samples the host from /proc, /sys and a few shell tools, batches the values and sends them\n\
over gRPC to transfer servers found through ZooKeeper; spools what it cannot deliver.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries from the binary; the shell tools the collectors run by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "procps")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

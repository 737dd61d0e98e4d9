# Installation and packages of the program folder (cpack in the build folder,
# or scripts/package.sh for all of them):
#   Linux:   projector-upgrade_<version>_amd64.deb  (cpack -G DEB)
#            projector-upgrade-<version>-Linux-x86_64.tar.gz  (cpack -G TGZ)
#   Windows: projector-upgrade-<version>-win64.zip  (cpack -G ZIP in the
#            mingw-w64 build)
#
# Install components:
#   folder       the installed program folder, <prefix>/lib/projector-upgrade
#   integration  bin/ links, desktop entry, icon and manual pages
#   portable     the program folder alone at the top of an archive
# The .deb holds folder and integration, the archives portable.
# integration also holds what Debian asks of every package: the copyright
# file (DEP-5, its licence text taken from LICENSE), the changelog and the
# lintian overrides with their reasons. The archives carry LICENSE, README.md
# with the pages it links to (docs/) and the manual pages beside the program
# folder's files.
#
# Both programs find settings.ini, the driver and ports/ beside the running
# executable (resolved through /proc/self/exe), so bin/upgrader and
# bin/vt5280isp are relative symbolic links into the program folder.

set(PACKAGE_NAME projector-upgrade)
set(PACKAGE_PROGRAMS)
foreach(program upgrader upgrader-console vt5280isp)
  if(TARGET ${program})
    list(APPEND PACKAGE_PROGRAMS ${program})
  endif()
endforeach()

set(PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(PACKAGING_BINARY_DIR ${CMAKE_BINARY_DIR}/packaging)

# The package's maintainer and the licence's copyright holder. The default
# address lies in a domain reserved for examples: a release for real
# customers is configured with the service's own address.
set(PACKAGE_MAINTAINER "Projector service <service@projector-upgrade.example>" CACHE STRING
  "Maintainer of the packages: name <address>")
set(PACKAGE_COPYRIGHT "2026 Projector service")

# Installs the shipped programs into `destination` of `component` with the
# .comment section (the compiler's version notes) removed, as Debian's own
# packages are stripped; cpack's strip leaves that section in.
function(install_programs destination component)
  install(TARGETS ${PACKAGE_PROGRAMS} RUNTIME DESTINATION ${destination} COMPONENT ${component})
  if(CMAKE_OBJCOPY AND NOT WIN32)
    foreach(program ${PACKAGE_PROGRAMS})
      install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${program}\"
          COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT ${component})
    endforeach()
  endif()
endfunction()

# `source` compressed as Debian keeps documentation (gzip -9n: the best
# compression, no name or time in the header, so the same text gives the
# same bytes) into `page`, built by the target package_files.
find_program(GZIP_COMMAND gzip)
set(PACKAGE_FILES)
function(gzip_for_package source page)
  add_custom_command(OUTPUT ${page}
    COMMAND ${GZIP_COMMAND} -9nc ${source} > ${page}
    DEPENDS ${source}
    VERBATIM)
  set(PACKAGE_FILES ${PACKAGE_FILES} ${page} PARENT_SCOPE)
endfunction()

# Windows: icon, manifest and version information linked into each program.
if(WIN32)
  set(RC_COMPANY "Projector service")
  set(RC_ICON ${PACKAGING_DIR}/windows/projector-upgrade.ico)
  set(RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(RC_DESCRIPTION_upgrader "Firmware Upgrade Tool")
  set(RC_DESCRIPTION_upgrader-console "Firmware Upgrade Tool (console and fleet)")
  set(RC_DESCRIPTION_vt5280isp "VT5280 scaler flash programmer")
  foreach(program ${PACKAGE_PROGRAMS})
    set(RC_INTERNAL_NAME ${program})
    set(RC_DESCRIPTION ${RC_DESCRIPTION_${program}})
    set(RC_MANIFEST ${PACKAGING_BINARY_DIR}/${program}.manifest)
    configure_file(${PACKAGING_DIR}/windows/program.manifest.in ${RC_MANIFEST} @ONLY)
    configure_file(${PACKAGING_DIR}/windows/program.rc.in ${PACKAGING_BINARY_DIR}/${program}.rc @ONLY)
    target_sources(${program} PRIVATE ${PACKAGING_BINARY_DIR}/${program}.rc)
    # windres does not see the icon and manifest as dependencies.
    set_property(SOURCE ${PACKAGING_BINARY_DIR}/${program}.rc APPEND PROPERTY
      OBJECT_DEPENDS ${RC_ICON} ${RC_MANIFEST})
  endforeach()
endif()

if(WIN32)
  install_programs(. portable)
  install(FILES ${PACKAGING_DIR}/windows/README-Windows.txt ${CMAKE_SOURCE_DIR}/LICENSE
    DESTINATION . COMPONENT portable)
else()
  include(GNUInstallDirs)
  # lib, not lib/x86_64-linux-gnu: the folder holds programs, not libraries.
  set(PACKAGE_PROGRAM_DIR lib/${PACKAGE_NAME})
  install_programs(${PACKAGE_PROGRAM_DIR} folder)
  install_programs(. portable)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/README.md
    DESTINATION . COMPONENT portable)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs COMPONENT portable
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

  file(MAKE_DIRECTORY ${PACKAGING_BINARY_DIR}/bin)
  foreach(program ${PACKAGE_PROGRAMS})
    file(CREATE_LINK ../${PACKAGE_PROGRAM_DIR}/${program} ${PACKAGING_BINARY_DIR}/bin/${program}
      SYMBOLIC)
    install(FILES ${PACKAGING_BINARY_DIR}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT integration)
  endforeach()

  install(FILES ${PACKAGING_DIR}/linux/${PACKAGE_NAME}.desktop
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT integration)
  install(FILES ${PACKAGING_DIR}/linux/${PACKAGE_NAME}.png
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/48x48/apps COMPONENT integration)

  # Manual pages, compressed as Debian keeps them.
  set(man_pages)
  foreach(program ${PACKAGE_PROGRAMS})
    set(source ${PACKAGING_BINARY_DIR}/man/${program}.1)
    configure_file(${PACKAGING_DIR}/man/${program}.1.in ${source} @ONLY)
    gzip_for_package(${source} ${source}.gz)
    list(APPEND man_pages ${source}.gz)
  endforeach()
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT integration)
  install(FILES ${man_pages} DESTINATION man/man1 COMPONENT portable)

  # /usr/share/doc/projector-upgrade: the copyright file in the machine-
  # readable format, its licence paragraph the text of LICENSE from its
  # grant on, and the changelog. The version has no Debian revision (the
  # package is made from this source, not from someone else's release), so
  # Debian calls it native and its changelog is changelog.gz.
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE_NAME})
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
  string(FIND "${license}" "Permission is hereby granted" grant)
  string(SUBSTRING "${license}" ${grant} -1 license)
  string(STRIP "${license}" license)
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " PACKAGE_LICENSE_TEXT " ${license}")
  configure_file(${PACKAGING_DIR}/linux/copyright.in ${PACKAGING_BINARY_DIR}/copyright @ONLY)
  install(FILES ${PACKAGING_BINARY_DIR}/copyright DESTINATION ${doc_dir} COMPONENT integration)
  gzip_for_package(${PACKAGING_DIR}/linux/changelog ${PACKAGING_BINARY_DIR}/changelog.gz)
  install(FILES ${PACKAGING_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir} COMPONENT integration)
  install(FILES ${PACKAGING_DIR}/linux/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PACKAGE_NAME}
    COMPONENT integration)

  # The changelog's latest entry is the version being packaged.
  file(STRINGS ${PACKAGING_DIR}/linux/changelog latest LIMIT_COUNT 1)
  if(NOT latest MATCHES "^${PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/linux/changelog: the latest entry is not version "
      "${PROJECT_VERSION}: ${latest}")
  endif()
endif()
add_custom_target(package_files ALL DEPENDS ${PACKAGE_FILES})

# CPack: one package per generator, from the components that generator takes
# (packaging/cpack_options.cmake picks them).
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Projector service")
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Upgrades a projector's firmware over RS232")
set(CPACK_PACKAGE_DESCRIPTION
  "Firmware Upgrade Tool sends the main-processor image of a projector through its
text command interface and has the VT5280 scaler's flash burned by vt5280isp,
over one RS232 cable. upgrader is the windowed program (with a headless
--console mode); vt5280isp programs the scaler through its serial boot loader.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PACKAGE_NAME})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/;/dist/;/\\\\.git/")
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})

set(CPACK_DEBIAN_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the packages of the libraries the two programs are linked against
# (their DT_NEEDED entries), with the lowest versions whose symbols they use.
# dpkg-shlibdeps works that out from the installed binaries when it is there
# (dpkg-dev); without it, the list it gave for this build on Debian 12:
find_program(DPKG_SHLIBDEPS_COMMAND dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
  if(TARGET upgrader_qt_widgets)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
      ", libqt6core6 (>= 6.4.0), libqt6dbus6 (>= 6.3.0), libqt6gui6 (>= 6.1.2), libqt6widgets6 (>= 6.3.0)")
  elseif(TARGET upgrader)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt6core6 (>= 6.4.0), libqt6dbus6 (>= 6.3.0)")
  endif()
endif()

set(CPACK_PROJECT_CONFIG_FILE ${PACKAGING_BINARY_DIR}/cpack_options.cmake)
configure_file(${PACKAGING_DIR}/cpack_options.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
include(CPack)

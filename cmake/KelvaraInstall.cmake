# Installation under a prefix (cmake --install), the CMake package
# find_package(Kelvara) -> Kelvara::kelvara, the pkg-config file kelvara.pc,
# the kelvara(1) man page and the Debian package (cpack, preset deb).
#
# Layout under the prefix (GNUInstallDirs):
#   lib/libkelvara.so.0.2.0 (SONAME libkelvara.so.0)  the C API
#   include/kelvara/                                   its headers, version.h
#   bin/kelvara, share/man/man1/kelvara.1.gz           the command-line tool
#   share/kelvara/materials/                           the materials data
#   lib/cmake/Kelvara/, lib/pkgconfig/kelvara.pc       for consumers
#   KELVARA_INSTALL_PYTHONDIR/kelvara/                 the Python package
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELVARA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvara)

# The C API library and its headers, with the exported target.
install(TARGETS kelvara EXPORT KelvaraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kelvara DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/kelvara/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvara)
add_library(Kelvara::kelvara ALIAS kelvara)

install(EXPORT KelvaraTargets NAMESPACE Kelvara:: DESTINATION ${KELVARA_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KelvaraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KelvaraConfig.cmake INSTALL_DESTINATION ${KELVARA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KelvaraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KelvaraConfig.cmake ${PROJECT_BINARY_DIR}/KelvaraConfigVersion.cmake
        DESTINATION ${KELVARA_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the file's own folder, so that the prefix may
# be chosen at install time (cmake --install --prefix).
file(RELATIVE_PATH KELVARA_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KELVARA_PC_TO_PREFIX "${KELVARA_PC_TO_PREFIX}")
# Under a prefix of one's own the dynamic linker does not look in lib/: the
# programs pkg-config links carry the library's folder as their run path. The
# system's /usr needs none (and Debian's packages carry none).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KELVARA_PC_RPATH "")
else()
  set(KELVARA_PC_RPATH "-Wl,-rpath,\${libdir} ")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelvara.pc.in ${PROJECT_BINARY_DIR}/kelvara.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelvara.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The command-line tool and its man page, made by help2man from its --help.
if(TARGET kelvara_cli)
  install(TARGETS kelvara_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(KELVARA_BUILD_MANPAGE)
    find_program(KELVARA_HELP2MAN help2man REQUIRED)
    find_program(KELVARA_GZIP gzip REQUIRED)
    set(manpage ${PROJECT_BINARY_DIR}/man/kelvara.1)
    # The top-level --help, each subcommand's own --help (manpage-include.cmake)
    # and the hand-written stack syntax, units and examples (kelvara.h2m).
    set(manpage_include ${PROJECT_BINARY_DIR}/man/kelvara-sections.h2m)
    add_custom_command(OUTPUT ${manpage}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DKELVARA=$<TARGET_FILE:kelvara_cli> -DSTATIC=${PROJECT_SOURCE_DIR}/cmake/kelvara.h2m
              -DOUTPUT=${manpage_include} -P ${PROJECT_SOURCE_DIR}/cmake/manpage-include.cmake
      COMMAND ${KELVARA_HELP2MAN} --no-info --no-discard-stderr --include ${manpage_include}
              --name "radiative properties of layered specimens" --output ${manpage} $<TARGET_FILE:kelvara_cli>
      COMMAND ${KELVARA_GZIP} -9nf ${manpage}
      DEPENDS kelvara_cli ${PROJECT_SOURCE_DIR}/cmake/kelvara.h2m ${PROJECT_SOURCE_DIR}/cmake/manpage-include.cmake
      COMMENT "Generating the kelvara(1) man page")
    add_custom_target(kelvara_manpage ALL DEPENDS ${manpage}.gz)
    install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

# The materials library, where the tool looks for it beside its bin/ folder
# (cli/materials_command.cpp). The Python package looks in its own folder
# materials/ (python/kelvara/materials.py): a relative link to this one below.
set(KELVARA_INSTALL_MATERIALSDIR ${CMAKE_INSTALL_DATADIR}/kelvara/materials)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/materials/ DESTINATION ${KELVARA_INSTALL_MATERIALSDIR})

# The Python package: Debian's own folder for packages of the system's python3
# under /usr, else the interpreter's usual site-packages under the prefix
# (~/.local gives the user's site folder).
if(TARGET _kelvara)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(python_dir lib/python3/dist-packages)
  else()
    set(python_dir lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages)
  endif()
  set(KELVARA_INSTALL_PYTHONDIR ${python_dir} CACHE STRING
      "Folder under the prefix that receives the Python package kelvara")
  install(TARGETS _kelvara LIBRARY DESTINATION ${KELVARA_INSTALL_PYTHONDIR}/kelvara)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/kelvara/ DESTINATION ${KELVARA_INSTALL_PYTHONDIR}/kelvara
          PATTERN "__pycache__" EXCLUDE PATTERN "*.py[co]" EXCLUDE)
  file(RELATIVE_PATH materials_link /prefix/${KELVARA_INSTALL_PYTHONDIR}/kelvara
       /prefix/${KELVARA_INSTALL_MATERIALSDIR})
  install(CODE "file(CREATE_LINK \"${materials_link}\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KELVARA_INSTALL_PYTHONDIR}/kelvara/materials\" SYMBOLIC)
    message(STATUS \"Linking: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KELVARA_INSTALL_PYTHONDIR}/kelvara/materials -> ${materials_link}\")")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvara)
if(TARGET kelvara_cli)
  # kelvara serve carries d3 (Debian's libjs-d3) in the binary: its licence
  # ships beside the documentation, with the page that uses it.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/web.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvara)
  install(FILES ${KELVARA_D3_LICENSE} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvara/licenses RENAME d3.txt)
endif()

# The Debian package kelvara_<version>_<arch>.deb: everything above under
# /usr (preset deb), for Debian's python3. Only a build for /usr has the
# target package: a package of a /usr/local build would put the Python
# package where Debian's python3 does not look.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VENDOR Kelvara)
set(CPACK_PACKAGE_CONTACT "Kelvara developers <kelvara@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "radiative properties of layered specimens")
set(CPACK_PACKAGE_DESCRIPTION
    "Reflectance, transmittance and absorptance of thin-film stacks and of thick substrates with films, \
for one wavelength, temperature and angle and as hemispherical values: the C library, its headers and \
CMake and pkg-config files, the kelvara command-line tool and the Python module for python3.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs control file names the C library alone: CPack's own scan
# (CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS) would also take the Python module, a
# shared object without SONAME, and warn about it.
file(WRITE ${PROJECT_BINARY_DIR}/deb-control/shlibs
     "libkelvara ${PROJECT_VERSION_MAJOR} kelvara (= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb-control/shlibs)
if(TARGET _kelvara)
  math(EXPR python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${python_next}), python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-matplotlib")
endif()
include(CPack)

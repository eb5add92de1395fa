# SPDX-License-Identifier: GPL-3.0-or-later
# Installing and packaging: cmake --install puts the programs, the virtual
# port's preload library, the manual pages and the copyright file under the
# prefix; cpack -G DEB makes a Debian package of the same files. The programs and their pages
# are listed here, a page per program in man/.
include(GNUInstallDirs)

install(TARGETS parisp romconv parisp-vport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS parisp_vport_preload LIBRARY DESTINATION ${PARISP_VPORT_INSTALL_LIBDIR})
set(PARISP_MAN_PAGES parisp.1 romconv.1 parisp-vport.1)

# Pages are installed gzipped, as Debian keeps them (-n: no name or time in
# the header, so a build is repeatable).
find_program(GZIP gzip)
set(man_out ${CMAKE_BINARY_DIR}/man)
foreach(page ${PARISP_MAN_PAGES})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(GZIP)
    add_custom_command(
      OUTPUT ${man_out}/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_out}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${man_out}/${page}
      COMMAND ${GZIP} -9nf ${man_out}/${page}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND man_files ${man_out}/${page}.gz)
  else()
    list(APPEND man_files ${source})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_files})
install(FILES ${man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence, GPL-3.0-or-later, in Debian's machine-readable copyright
# format, which points at the system's copy of the GPL.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME parisp)
set(CPACK_PACKAGE_VENDOR "parisp")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "AVR in-circuit programmer for a parallel-port cable, with a simulated board")
set(CPACK_PACKAGE_DESCRIPTION
    "parisp erases, burns, verifies, reads and lists the program memory and
EEPROM of an AVR microcontroller in its circuit, through a simple cable on
a PC parallel port (the kernel's ppdev devices, or direct I/O), from image
files, Intel HEX or the ELF files that avr-gcc writes. A simulated board
kept in a text file stands in for the cable and chip. romconv converts
between the file formats; parisp-vport runs programs that drive a parallel
port through the kernel's device against the simulated board.")
set(PARISP_PACKAGE_MAINTAINER "parisp maintainers <parisp@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${PARISP_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gcc-avr, binutils-avr, avr-libc")
# The libraries the programs link (libelf1, libreadline8, libstdc++6,
# libgcc-s1, libc6, and simavr's libsimavr2 where the simulated chip runs)
# as dpkg-shlibdeps finds them, with their versions; without dpkg-dev, by
# name alone.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libelf1, libgcc-s1, libreadline8, libstdc++6")
  if(PARISP_RUN_WITH_SIMAVR)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsimavr2")
  endif()
endif()
include(CPack)

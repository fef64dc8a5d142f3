# Read by cpack when it runs. A Debian package whose dependencies could not
# be worked out would install and then fail to start: refuse to make one.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(KEYHOLD_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT KEYHOLD_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "cpack -G DEB needs dpkg-shlibdeps to list the package's dependencies "
                        "(Debian package dpkg-dev)")
  endif()
endif()

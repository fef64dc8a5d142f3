# Run by cpack after it made the packages. CPack writes each member of the
# .deb's ar container with the mode its temporary file got from the umask,
# so two builds under different umasks differ. Every member is set to 0644,
# as dpkg-deb writes them; nothing else in the file changes.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(offset 8)
  while(offset LESS size)
    # A member's header: name (16), mtime (12), uid (6), gid (6), mode (8),
    # size (10), "`\n"; its data is padded to an even length.
    file(READ "${package}" member_size OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${member_size}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR mode_offset "${offset} + 40")
    execute_process(
      COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none" sh "${package}" ${mode_offset}
      COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()

# Run by `cmake --install` before anything is installed: makes each folder of
# ${KESTRUNE_INSTALL_DIRS} (relative to the prefix) and every missing folder on the way to
# it, the prefix's own parents included, giving each one it makes the mode 0755; folders
# that exist already are left as they are.
foreach(dir ${KESTRUNE_INSTALL_DIRS})
  set(path "")
  string(REPLACE "/" ";" parts "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dir}")
  foreach(part ${parts})
    if(part STREQUAL "")
      continue()
    endif()
    set(path "${path}/${part}")
    if(NOT IS_DIRECTORY "${path}")
      file(MAKE_DIRECTORY "${path}")
      file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endforeach()

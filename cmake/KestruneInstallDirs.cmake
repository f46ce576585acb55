# Run by `cmake --install` before anything is installed: makes each folder of
# ${KESTRUNE_INSTALL_DIRS} (relative to the prefix) and its parents up to the prefix,
# giving each one it makes the mode 0755; folders that exist already are left as they are.
foreach(dir ${KESTRUNE_INSTALL_DIRS})
  set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  string(REPLACE "/" ";" parts "${dir}")
  foreach(part "" ${parts})
    if(NOT part STREQUAL "")
      set(path "${path}/${part}")
    endif()
    if(NOT IS_DIRECTORY "${path}")
      file(MAKE_DIRECTORY "${path}")
      file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endforeach()

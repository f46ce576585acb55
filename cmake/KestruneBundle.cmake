# The installed bundle on Linux: a folder that holds only Kestrune's own files, so that an
# update may replace it whole.
#
#   <prefix>/lib/kestrune/                      the bundle
#     kestrune-bundle.json                      manifest: name, identifier, version, files
#     bin/kestrune, bin/kestrune-helper
#     share/kestrune/rules/cache_rules.yaml
#     share/kestrune/icons/<the icon files of KESTRUNE_ICONS>
#   <prefix>/bin/kestrune -> ../lib/kestrune/bin/kestrune
#   <prefix>/share/applications/kestrune.desktop
#   <prefix>/share/icons/hicolor/<size>/apps/kestrune.png
#
# Everything outside lib/kestrune/ belongs to the prefix, and updates leave it alone.
# `cmake --install <build> --prefix <prefix>` lays all of it out.

set(KESTRUNE_BUNDLE_DIR lib/kestrune)
# The icons, each once: the files of icons/ the bundle carries, and for each that also
# serves the desktop entry the hicolor size it is installed as ("<file>=<size>").
set(KESTRUNE_ICONS 32x32.png=32x32 128x128.png=128x128 128x128@2x.png=256x256 icon.icns icon.ico)
set(KESTRUNE_ICON_FILES)
set(KESTRUNE_DESKTOP_ICON_SIZES)
foreach(icon ${KESTRUNE_ICONS})
  string(REPLACE "=" ";" parts ${icon})
  list(GET parts 0 file)
  list(APPEND KESTRUNE_ICON_FILES ${file})
  list(LENGTH parts count)
  if(count EQUAL 2)
    list(GET parts 1 size)
    list(APPEND KESTRUNE_DESKTOP_ICON_SIZES ${size})
    set(KESTRUNE_DESKTOP_ICON_${size} ${file})
  endif()
endforeach()

# Files 0644 and programs 0755 (the install rules' own modes) and every folder the install
# creates 0755, whatever the installing account's file-creation mask, so that a root
# install serves every user. CMake makes missing folders through the mask, so the folders
# are made first, each one that is missing then given its mode; existing ones are left.
set(KESTRUNE_INSTALL_DIRS bin share/applications lib/kestrune/bin
  lib/kestrune/share/kestrune/rules lib/kestrune/share/kestrune/icons)
foreach(size ${KESTRUNE_DESKTOP_ICON_SIZES})
  list(APPEND KESTRUNE_INSTALL_DIRS share/icons/hicolor/${size}/apps)
endforeach()
install(CODE "set(KESTRUNE_INSTALL_DIRS \"${KESTRUNE_INSTALL_DIRS}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/KestruneInstallDirs.cmake)
set(KESTRUNE_BUNDLE_MANIFEST kestrune-bundle.json)

# The build tree carries the icons as a bundle does, so a build runs in place with the
# same resources.
foreach(icon ${KESTRUNE_ICON_FILES})
  configure_file(${CMAKE_SOURCE_DIR}/icons/${icon} ${KESTRUNE_RESOURCE_DIR}/icons/${icon} COPYONLY)
endforeach()

# The manifest, made here and installed into the bundle only: the build tree has none, so
# a program run from the build tree is never replaced by an update.
set(bundle_files bin/kestrune bin/kestrune-helper share/kestrune/rules/cache_rules.yaml)
foreach(icon ${KESTRUNE_ICON_FILES})
  list(APPEND bundle_files share/kestrune/icons/${icon})
endforeach()
list(TRANSFORM bundle_files PREPEND "    \"")
list(TRANSFORM bundle_files APPEND "\"")
list(JOIN bundle_files ",\n" KESTRUNE_BUNDLE_FILE_LIST)
configure_file(${CMAKE_SOURCE_DIR}/cmake/kestrune-bundle.json.in
  ${CMAKE_BINARY_DIR}/packaging/${KESTRUNE_BUNDLE_MANIFEST} @ONLY)

install(TARGETS kestrune kestrune-helper RUNTIME DESTINATION ${KESTRUNE_BUNDLE_DIR}/bin)
install(FILES ${CMAKE_SOURCE_DIR}/rules/cache_rules.yaml
  DESTINATION ${KESTRUNE_BUNDLE_DIR}/share/kestrune/rules)
list(TRANSFORM KESTRUNE_ICON_FILES PREPEND ${CMAKE_SOURCE_DIR}/icons/ OUTPUT_VARIABLE icon_paths)
install(FILES ${icon_paths} DESTINATION ${KESTRUNE_BUNDLE_DIR}/share/kestrune/icons)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${KESTRUNE_BUNDLE_MANIFEST}
  DESTINATION ${KESTRUNE_BUNDLE_DIR})

# Outside the bundle: the command on PATH, the desktop entry and its icon. Each is
# installed by a rule of its own, so that install_manifest.txt lists every file installed
# and removing the files it lists undoes the install.
foreach(size ${KESTRUNE_DESKTOP_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${KESTRUNE_DESKTOP_ICON_${size}}
    DESTINATION share/icons/hicolor/${size}/apps RENAME kestrune.png)
endforeach()
# The command link, made here; installed as the link it is.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/bin)
file(CREATE_LINK ../${KESTRUNE_BUNDLE_DIR}/bin/kestrune ${CMAKE_BINARY_DIR}/packaging/bin/kestrune
  SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/bin/kestrune DESTINATION bin)
# The desktop entry names the installed command, so it is written for the prefix of each
# install, then installed.
set(KESTRUNE_DESKTOP_ENTRY ${CMAKE_BINARY_DIR}/packaging/share/kestrune.desktop)
install(CODE "set(KESTRUNE_DESKTOP_ENTRY \"${KESTRUNE_DESKTOP_ENTRY}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/KestruneDesktopEntry.cmake)
install(FILES ${KESTRUNE_DESKTOP_ENTRY} DESTINATION share/applications)

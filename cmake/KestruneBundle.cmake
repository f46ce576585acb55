# The installed bundle on Linux: a folder that holds only Kestrune's own files, so that an
# update may replace it whole.
#
#   <prefix>/lib/kestrune/                      the bundle
#     kestrune-bundle.json                      manifest: name, identifier, version, files
#     bin/kestrune, bin/kestrune-helper
#     share/kestrune/rules/cache_rules.yaml
#     share/kestrune/icons/<the five icon files>
#   <prefix>/bin/kestrune -> ../lib/kestrune/bin/kestrune
#   <prefix>/share/applications/kestrune.desktop
#   <prefix>/share/icons/hicolor/<size>/apps/kestrune.png
#
# Everything outside lib/kestrune/ belongs to the prefix, and updates leave it alone.
# `cmake --install <build> --prefix <prefix>` lays all of it out.

set(KESTRUNE_BUNDLE_DIR lib/kestrune)
set(KESTRUNE_BUNDLE_MANIFEST kestrune-bundle.json)
set(KESTRUNE_ICON_FILES 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico)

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

# Outside the bundle: the command on PATH, the desktop entry and its icon.
foreach(size 32x32 128x128)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${size}.png
    DESTINATION share/icons/hicolor/${size}/apps RENAME kestrune.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png
  DESTINATION share/icons/hicolor/256x256/apps RENAME kestrune.png)
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/bin\" \"\${root}/share/applications\")
  message(STATUS \"Installing: \${root}/bin/kestrune -> ../${KESTRUNE_BUNDLE_DIR}/bin/kestrune\")
  file(CREATE_LINK ../${KESTRUNE_BUNDLE_DIR}/bin/kestrune \"\${root}/bin/kestrune\" SYMBOLIC)
  message(STATUS \"Installing: \${root}/share/applications/kestrune.desktop\")
  file(WRITE \"\${root}/share/applications/kestrune.desktop\" \"[Desktop Entry]
Type=Application
Name=Kestrune
Comment=Find and remove regenerable disk caches
Exec=\${CMAKE_INSTALL_PREFIX}/bin/kestrune
Icon=kestrune
Terminal=false
Categories=Utility;System;
\")
")

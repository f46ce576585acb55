# Run by `cmake --install`: writes the desktop entry for the prefix being installed to into
# ${KESTRUNE_DESKTOP_ENTRY}, which an install(FILES) rule then installs (and so lists in
# install_manifest.txt). Exec names the command as one quoted argument, escaped as the
# Desktop Entry specification asks, so that any prefix launches.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/kestrune")
if(exec MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix must not hold a line break: ${CMAKE_INSTALL_PREFIX}")
endif()
# Inside double quotes: a backslash, a double quote, a backquote and a dollar sign each
# get a backslash; a percent sign (a field code) is written twice.
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
# The entry's own string escape: each backslash written twice once more.
string(REPLACE "\\" "\\\\" exec "${exec}")
file(WRITE "${KESTRUNE_DESKTOP_ENTRY}" "[Desktop Entry]
Type=Application
Name=Kestrune
Comment=Find and remove regenerable disk caches
Exec=\"${exec}\"
Icon=kestrune
Terminal=false
Categories=Utility;FileTools;
")

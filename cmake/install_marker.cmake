# Installs share/velmora/installation-marker, the file that lets an update replace the
# installation folder, only into a folder that holds nothing but Velmora. An update swaps the
# whole folder, so a marker in a shared prefix (/usr/local, ~/.local) would let it take every
# other program and file there with it. Runs at install time; VELMORA_MARKER_SOURCE names the
# marker file.

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(foreign)

# Entries of `dir` (relative to root) whose names are not in the allowed list.
function(velmora_foreign_entries dir)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${root}/${dir}" "${root}/${dir}/*" "${root}/${dir}/.*")
  set(found ${foreign})
  foreach(entry ${entries})
    list(FIND ARGN "${entry}" allowed)
    if(allowed EQUAL -1)
      list(APPEND found "${dir}/${entry}")
    endif()
  endforeach()
  set(foreign ${found} PARENT_SCOPE)
endfunction()

velmora_foreign_entries("." bin share)
velmora_foreign_entries("bin" velmora)
velmora_foreign_entries("share" applications icons velmora)
velmora_foreign_entries("share/applications" app.velmora.desktop.desktop)
velmora_foreign_entries("share/icons" hicolor)
file(GLOB sizes LIST_DIRECTORIES true RELATIVE "${root}/share/icons/hicolor" "${root}/share/icons/hicolor/*")
foreach(size ${sizes})
  velmora_foreign_entries("share/icons/hicolor/${size}" apps)
  velmora_foreign_entries("share/icons/hicolor/${size}/apps" app.velmora.png)
endforeach()

if(foreign)
  list(JOIN foreign "\n  " listed)
  message(WARNING "${CMAKE_INSTALL_PREFIX} holds more than Velmora:\n  ${listed}\n"
                  "Installed without share/velmora/installation-marker, so the app cannot update "
                  "itself here. Install into a folder of its own (for example /opt/velmora) for "
                  "updates from within the app.")
else()
  file(INSTALL "${VELMORA_MARKER_SOURCE}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/velmora")
endif()

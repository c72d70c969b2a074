# Installs share/velmora/installation-marker, the file that lets an update replace the
# installation folder, only into a folder that is Velmora's own. An update swaps the whole
# folder, so a marker in a shared prefix (/usr, /usr/local, ~/.local) would let it take every
# other program and file there with it. The prefix itself is judged, as it stands on this
# machine:
# - a staged install (DESTDIR) gets no marker: that is how packages are built, the staging
#   folder holds nothing but Velmora whatever the prefix holds where the package goes, and a
#   package is updated by the package manager that installed it;
# - the system's prefixes and the home folder get none, whatever they hold today;
# - any other prefix gets it only while it holds nothing but Velmora.
# Runs at install time; VELMORA_MARKER_SOURCE names the marker file.

set(root "${CMAKE_INSTALL_PREFIX}")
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

# A folder of the whole system or the user's home folder, compared as the system resolves them.
set(shared_folder FALSE)
get_filename_component(real_root "${root}" REALPATH)
set(shared_folders / /usr /usr/local /opt)
if(NOT "$ENV{HOME}" STREQUAL "")
  list(APPEND shared_folders "$ENV{HOME}")
endif()
foreach(folder ${shared_folders})
  get_filename_component(real_folder "${folder}" REALPATH)
  if(real_root STREQUAL real_folder)
    set(shared_folder TRUE)
  endif()
endforeach()

set(without "Installed without share/velmora/installation-marker, so the app cannot update itself here.")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Staged install (DESTDIR): ${without} A package is updated by the package manager that "
                 "installs it.")
  return()
endif()
if(shared_folder)
  message(WARNING "${CMAKE_INSTALL_PREFIX} is a folder of the whole system or the home folder.\n${without} "
                  "Install into a folder of its own (for example /opt/velmora) for updates from within the app.")
  return()
endif()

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
  message(WARNING "${CMAKE_INSTALL_PREFIX} holds more than Velmora:\n  ${listed}\n${without} "
                  "Install into a folder of its own (for example /opt/velmora) for updates from within the app.")
else()
  file(INSTALL "${VELMORA_MARKER_SOURCE}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/velmora")
endif()

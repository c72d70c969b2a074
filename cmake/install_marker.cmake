# Installs share/velmora/installation-marker and share/velmora/installed-files, the files that
# let an update replace the installation folder, only into a folder that is Velmora's own. An
# update swaps the whole folder, so a marker in a shared prefix (/usr, /usr/local, ~/.local)
# would let it take every other program and file there with it. The updater judges the folder
# again when it updates (the record names every path the installation put there, and a folder
# that holds anything else is not replaced); this step refuses what it can see already:
# - a staged install (DESTDIR) gets neither: that is how packages are built, the staging
#   folder holds nothing but Velmora whatever the prefix holds where the package goes, and a
#   package is updated by the package manager that installed it;
# - the folders that an update never replaces get neither, whatever they hold today: the
#   system's prefixes, the home folder, ~/.local, the XDG base folders and every folder that
#   contains one of them;
# - any other prefix gets them only while it holds nothing but what this installation (and an
#   earlier one, as its record says) put there.
# Runs at install time, last; VELMORA_MARKER_SOURCE names the marker file.

set(root "${CMAKE_INSTALL_PREFIX}")
set(marker_path "share/velmora/installation-marker")
set(record_path "share/velmora/installed-files")
set(without "Installed without ${marker_path}, so the app cannot update itself here.")

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Staged install (DESTDIR): ${without} A package is updated by the package manager that "
                 "installs it.")
  return()
endif()

# The folders that an update never replaces, compared as the system resolves them: the prefix
# may be none of them and contain none of them.
set(shared_folders / /usr /usr/local /opt /usr/local/share /usr/share /etc/xdg)
if("$ENV{HOME}" MATCHES "^/")
  foreach(below "" /.local /.local/share /.config /.cache /.local/state)
    list(APPEND shared_folders "$ENV{HOME}${below}")
  endforeach()
endif()
foreach(variable XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME)
  if("$ENV{${variable}}" MATCHES "^/")
    list(APPEND shared_folders "$ENV{${variable}}")
  endif()
endforeach()
get_filename_component(real_root "${root}" REALPATH)
set(shared_folder "")
foreach(folder ${shared_folders})
  get_filename_component(real_folder "${folder}" REALPATH)
  string(FIND "${real_folder}/" "${real_root}/" at)
  if(NOT shared_folder AND (real_root STREQUAL "/" OR at EQUAL 0))
    set(shared_folder "${folder}")
  endif()
endforeach()
if(shared_folder)
  message(WARNING "${CMAKE_INSTALL_PREFIX} is a folder of the whole system or the user's, or holds one "
                  "(${shared_folder}).\n${without} Install into a folder of its own (for example "
                  "~/.local/opt/velmora or /opt/velmora) for updates from within the app.")
  return()
endif()

# What the installation puts there: what this run installed, what an earlier installation
# recorded and is still there, and the two files written here.
set(recorded "${marker_path}" "${record_path}")
foreach(file ${CMAKE_INSTALL_MANIFEST_FILES})
  file(RELATIVE_PATH rel "${root}" "${file}")
  list(APPEND recorded "${rel}")
endforeach()
if(EXISTS "${root}/${marker_path}" AND EXISTS "${root}/${record_path}")
  file(STRINGS "${root}/${record_path}" earlier)
  foreach(rel ${earlier})
    if(EXISTS "${root}/${rel}" OR IS_SYMLINK "${root}/${rel}")
      list(APPEND recorded "${rel}")
    endif()
  endforeach()
endif()
# With the folders on the way to each path.
set(paths)
foreach(rel ${recorded})
  while(NOT rel STREQUAL "" AND NOT rel STREQUAL ".")
    list(APPEND paths "${rel}")
    get_filename_component(rel "${rel}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES paths)
list(SORT paths)

# Entries that none of the paths names, below `dir` (relative to root, "" for root itself).
# A foreign folder is named once, not walked; links are never followed.
set(foreign)
function(velmora_foreign_entries dir)
  if(dir STREQUAL "")
    set(at "${root}")
  else()
    set(at "${root}/${dir}")
  endif()
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${at}" "${at}/*" "${at}/.*")
  list(REMOVE_DUPLICATES entries)
  set(found ${foreign})
  foreach(entry ${entries})
    if(entry STREQUAL "." OR entry STREQUAL "..")
      continue()
    endif()
    if(dir STREQUAL "")
      set(rel "${entry}")
    else()
      set(rel "${dir}/${entry}")
    endif()
    list(FIND paths "${rel}" known)
    if(known EQUAL -1)
      list(APPEND found "./${rel}")
    elseif(IS_DIRECTORY "${root}/${rel}" AND NOT IS_SYMLINK "${root}/${rel}")
      set(foreign ${found})
      velmora_foreign_entries("${rel}")
      set(found ${foreign})
    endif()
  endforeach()
  set(foreign ${found} PARENT_SCOPE)
endfunction()
velmora_foreign_entries("")

if(foreign)
  list(JOIN foreign "\n  " listed)
  message(WARNING "${CMAKE_INSTALL_PREFIX} holds more than Velmora:\n  ${listed}\n${without} "
                  "Install into a folder of its own (for example ~/.local/opt/velmora or /opt/velmora) for updates "
                  "from within the app.")
else()
  file(INSTALL "${VELMORA_MARKER_SOURCE}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/velmora")
  list(JOIN paths "\n" text)
  message(STATUS "Installing: ${CMAKE_INSTALL_PREFIX}/${record_path}")
  file(WRITE "${CMAKE_INSTALL_PREFIX}/${record_path}" "${text}\n")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/${record_path}")
endif()

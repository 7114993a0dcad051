# Where things are installed, and where the build tree keeps the same things
# for the programs and tests run from it.
#
# Every installed path, and every path compiled into an installed file,
# comes from CMAKE_INSTALL_PREFIX: the prefix is fixed at configure time, and
# `cmake --install --prefix` with another one is refused (DESTDIR stages).
# Files that load other files of the project by path (the modules load the
# transliteration library, the host finds the modules, the gconv bridge
# loads a module) are therefore linked twice from the same objects: once with
# the installed paths, to be installed, and once with the build tree's, for
# the build tree.  No installed file names the build or the source folder.

# The transliteration library every module tries to load at open, and where
# it is installed.  With the prefix /usr this is the path the C library's
# modules of this kind have always used.
set(ICV_TRANSLIT_LIBRARY "" CACHE STRING
    "Path of the transliteration library the installed modules load (empty: <prefix>/lib/iconv/64/cjkv_translit.so.1)")
set(ICV_TRANSLIT_INSTALLED "${ICV_TRANSLIT_LIBRARY}")
if(ICV_TRANSLIT_INSTALLED STREQUAL "")
  set(ICV_TRANSLIT_INSTALLED "${CMAKE_INSTALL_PREFIX}/lib/iconv/64/cjkv_translit.so.1")
endif()
if(NOT IS_ABSOLUTE "${ICV_TRANSLIT_INSTALLED}")
  message(FATAL_ERROR "ICV_TRANSLIT_LIBRARY must be an absolute path: ${ICV_TRANSLIT_INSTALLED}")
endif()

# A library in the build or source tree would make every installed module
# load whatever lies at that path once the tree is gone: such a tree builds
# and tests, but is never installed.
foreach(tree "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
  cmake_path(IS_PREFIX tree "${ICV_TRANSLIT_INSTALLED}" NORMALIZE icv_translit_in_tree)
  if(icv_translit_in_tree)
    message(WARNING "ICV_TRANSLIT_LIBRARY=${ICV_TRANSLIT_INSTALLED} lies in ${tree}: "
      "this tree builds and tests, but `cmake --install` refuses it.  The build tree's "
      "modules load the library built here anyway; set -DICV_TRANSLIT_LIBRARY= for the default.")
    install(CODE "message(FATAL_ERROR \"The installed modules would load ${ICV_TRANSLIT_INSTALLED}, \"
      \"inside ${tree}; configure with -DICV_TRANSLIT_LIBRARY= (the default) or a path outside it.\")")
    break()
  endif()
endforeach()

# The conversion modules: <libdir>/icv, relative for install(), absolute for
# what is compiled in.
set(ICV_MODULE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/icv")
set(ICV_MODULE_INSTALL_FULL_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/icv")

# The same pieces in the build tree.
set(ICV_MODULE_BUILD_DIR "${PROJECT_BINARY_DIR}/modules")
set(ICV_TRANSLIT_BUILD_LIBRARY "${PROJECT_BINARY_DIR}/translit/cjkv_translit.so.1")
set(ICV_GCONV_BUILD_DIR "${PROJECT_BINARY_DIR}/gconv")

# Installed programs find libicv.so.1 without a search path of their own in
# the system's library folders (Debian forbids one there), and through their
# own location elsewhere, so that a prefix install works as it lies.
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" icv_libdir_is_system)
if(icv_libdir_is_system EQUAL -1)
  file(RELATIVE_PATH icv_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${icv_bin_to_lib}")
endif()

# The paths compiled in hold the configured prefix; installing under another
# one would leave every installed file looking in the wrong place.
install(CODE "
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    message(FATAL_ERROR \"This tree was configured for the prefix ${CMAKE_INSTALL_PREFIX}, \"
      \"which the installed files have compiled in; configure again with \"
      \"-DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} to install there (DESTDIR stages an install).\")
  endif()")

# icv_install_gzipped(<file> DESTINATION <dir>)
# Installs <file> (relative to the current source folder, or generated in the
# current binary folder) as <dir>/<name>.gz, compressed the way Debian wants
# manual pages and documentation: the best compression and no time stamp,
# so that builds are reproducible.  Files of one name for different folders
# (a page and its translation) are compressed apart.
function(icv_install_gzipped file)
  cmake_parse_arguments(G "" "DESTINATION" "" ${ARGN})
  get_filename_component(name "${file}" NAME)
  get_filename_component(input "${file}" ABSOLUTE)
  string(MAKE_C_IDENTIFIER "gzip_${G_DESTINATION}_${name}" target)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}/${name}.gz")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/${target}"
    COMMAND gzip -9nc "${input}" > "${output}"
    DEPENDS "${input}"
    COMMENT "Compressing ${G_DESTINATION}/${name}")
  add_custom_target(${target} ALL DEPENDS "${output}")
  install(FILES "${output}" DESTINATION "${G_DESTINATION}")
endfunction()

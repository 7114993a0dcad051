# icv_link_build_and_installed(<kind> BUILD <target>
#     [INSTALLED <target> [DESTINATION <dir>]] [STATIC_COPY <target>]
#     [OBJECTS <source>...] [PER_LINK <source>...]
#     BUILD_DEFINITIONS <NAME=value>... [INSTALLED_DEFINITIONS <NAME=value>...]
#     [OUTPUT_NAME <name>] [BUILD_DIRECTORY <dir>] [INSTALLED_DIRECTORY <dir>]
#     [LINKS <variable>] [OBJECTS_TARGET <variable>])
#
# A program or library of <kind> (SHARED or EXECUTABLE) linked from the same
# objects once for each place it runs from, the links differing only in the
# paths they find their files by:
#   BUILD        with the build tree's paths (BUILD_DEFINITIONS), in
#                BUILD_DIRECTORY (default: this folder of the build tree):
#                what the build tree's programs and the tests run;
#   INSTALLED    with the installed paths (INSTALLED_DEFINITIONS), in
#                INSTALLED_DIRECTORY (default: installed/ of this folder),
#                installed into DESTINATION when that is given;
#   STATIC_COPY  a static library with the build tree's paths, for tests of
#                the internal functions.
# OBJECTS are compiled once, into the object library <BUILD>_objects when
# there are several links, else straight into BUILD; PER_LINK sources are
# compiled into each link with its definitions, and are all that differs.
# The links take OUTPUT_NAME.  LINKS names a variable that receives the
# links, for settings of their own (link options, a version), and
# OBJECTS_TARGET one that receives the target that compiles OBJECTS, for
# theirs.
function(icv_link_build_and_installed kind)
  cmake_parse_arguments(L ""
    "BUILD;INSTALLED;STATIC_COPY;OUTPUT_NAME;BUILD_DIRECTORY;INSTALLED_DIRECTORY;DESTINATION;LINKS;OBJECTS_TARGET"
    "OBJECTS;PER_LINK;BUILD_DEFINITIONS;INSTALLED_DEFINITIONS" ${ARGN})
  if(NOT L_BUILD_DIRECTORY)
    set(L_BUILD_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT L_INSTALLED_DIRECTORY)
    set(L_INSTALLED_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/installed")
  endif()
  if(kind STREQUAL "EXECUTABLE")
    set(output_dir RUNTIME_OUTPUT_DIRECTORY)
  elseif(kind STREQUAL "SHARED")
    set(output_dir LIBRARY_OUTPUT_DIRECTORY)
  else()
    message(FATAL_ERROR "icv_link_build_and_installed: ${kind} is neither SHARED nor EXECUTABLE")
  endif()

  # target|type|paths|folder for each link.
  set(links "${L_BUILD}|${kind}|BUILD|${L_BUILD_DIRECTORY}")
  if(L_INSTALLED)
    list(APPEND links "${L_INSTALLED}|${kind}|INSTALLED|${L_INSTALLED_DIRECTORY}")
  endif()
  if(L_STATIC_COPY)
    list(APPEND links "${L_STATIC_COPY}|STATIC|BUILD|${L_BUILD_DIRECTORY}")
  endif()
  list(LENGTH links count)
  set(per_link ${L_PER_LINK})
  set(objects ${L_BUILD})
  if(count GREATER 1 AND L_OBJECTS)
    set(objects ${L_BUILD}_objects)
    add_library(${objects} OBJECT ${L_OBJECTS})
  else()
    list(APPEND per_link ${L_OBJECTS})
  endif()

  set(targets)
  foreach(link ${links})
    string(REPLACE "|" ";" fields "${link}")
    list(GET fields 0 target)
    list(GET fields 1 type)
    list(GET fields 2 paths)
    list(GET fields 3 dir)
    if(type STREQUAL "EXECUTABLE")
      add_executable(${target} ${per_link})
    else()
      add_library(${target} ${type} ${per_link})
    endif()
    target_compile_definitions(${target} PRIVATE ${L_${paths}_DEFINITIONS})
    if(NOT objects STREQUAL L_BUILD)
      target_link_libraries(${target} PRIVATE ${objects})
    endif()
    if(NOT type STREQUAL "STATIC")
      set_target_properties(${target} PROPERTIES ${output_dir} "${dir}")
      if(L_OUTPUT_NAME)
        set_target_properties(${target} PROPERTIES OUTPUT_NAME "${L_OUTPUT_NAME}")
      endif()
    endif()
    list(APPEND targets ${target})
  endforeach()
  if(L_INSTALLED AND L_DESTINATION)
    install(TARGETS ${L_INSTALLED} LIBRARY DESTINATION "${L_DESTINATION}" RUNTIME DESTINATION "${L_DESTINATION}")
  endif()
  if(L_LINKS)
    set(${L_LINKS} ${targets} PARENT_SCOPE)
  endif()
  if(L_OBJECTS_TARGET)
    set(${L_OBJECTS_TARGET} ${objects} PARENT_SCOPE)
  endif()
endfunction()

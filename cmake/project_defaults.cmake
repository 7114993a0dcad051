# The language, build-type and compiler settings of every project in this
# tree: the main build, and bench/ and fuzz/ when each is configured as a
# project of its own.  C++20 without compiler extensions;
# `default_build_type` when the caller names none.
set(ICV_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")
macro(icv_project_defaults default_build_type)
  set(CMAKE_CXX_STANDARD 20)
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(CMAKE_CXX_EXTENSIONS OFF)
  if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE ${default_build_type} CACHE STRING "" FORCE)
  endif()
  include(${ICV_CMAKE_DIR}/architecture.cmake)
endmacro()

# icv_add_build_flags(<werror> <sanitize>): the interface library
# icv_build_flags, which every target of the project links instead of the
# project setting options for a whole folder: warnings (errors when
# <werror>), and AddressSanitizer with UndefinedBehaviorSanitizer when
# <sanitize>.
get_filename_component(ICV_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
function(icv_add_build_flags werror sanitize)
  add_library(icv_build_flags INTERFACE)
  target_compile_options(icv_build_flags INTERFACE -Wall -Wextra $<$<BOOL:${werror}>:-Werror>
    # Reproducible objects: file names in assertion messages and debug
    # information are relative to the source root, never this machine's
    # folders.  The forms without the slash map the folders themselves (the
    # compiler's working folder in the debug information).
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}/="
    "-ffile-prefix-map=${ICV_SOURCE_ROOT}=." "-ffile-prefix-map=${ICV_SOURCE_ROOT}/=")
  if(sanitize)
    target_compile_options(icv_build_flags INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(icv_build_flags INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

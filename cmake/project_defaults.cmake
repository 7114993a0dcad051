# The language and build-type settings of every project in this tree: the
# main build, and bench/ and fuzz/ when each is configured as a project of
# its own.  C++20 without compiler extensions; `default_build_type` when
# the caller names none.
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

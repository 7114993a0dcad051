# Programs of the target that scripts and tests start themselves, not
# through ctest: in a cross build they run under the emulator
# (CMAKE_CROSSCOMPILING_EMULATOR, cmake/toolchains/), since the build
# machine cannot run them directly.
#
# icv_target_program(<var> <name> <program>)
#   Sets <var> to what runs <program> (a path; generator expressions
#   allowed): the program itself natively, and in a cross build a small
#   script ${CMAKE_BINARY_DIR}/emulated/<name> that runs it under the
#   emulator with the arguments it was given.  A process the emulator runs
#   may start that script too: the build machine's kernel runs the script's
#   shell natively.
#
# icv_skipped_test(<name> <reason>)
#   A test that reports itself skipped with the reason, for what a build
#   cannot run; never a silent omission.
function(icv_target_program var name program)
  if(NOT CMAKE_CROSSCOMPILING)
    set(${var} "${program}" PARENT_SCOPE)
    return()
  endif()
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set(wrapper "${CMAKE_BINARY_DIR}/emulated/${name}")
  set(${var} "${wrapper}" PARENT_SCOPE)
  # Each script is made once, however many places ask for it.
  get_property(made GLOBAL PROPERTY ICV_EMULATED_PROGRAMS)
  if(name IN_LIST made)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY ICV_EMULATED_PROGRAMS ${name})
  file(GENERATE OUTPUT "${wrapper}" CONTENT "#!/bin/sh\nexec ${emulator} \"${program}\" \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

function(icv_skipped_test name reason)
  add_test(NAME ${name} COMMAND sh -c "echo 'skipped: ${reason}'; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# vostel_isa_sources(TARGET ISA FILE...): FILE built with -mISA alone (and
# its hot loops on 64-byte boundaries, where one that straddles a boundary
# can run far slower), and VOSTEL_HAVE_<ISA> defined on TARGET so the code
# that lists the paths knows the file is there. Nothing is added where the
# compiler lacks the flag: the portable path stands alone then. The choice
# among the paths is made at run time (cpu/features.h).
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-falign-loops=64 VOSTEL_HAVE_ALIGN_LOOPS)

function(vostel_isa_sources target isa)
  string(TOUPPER ${isa} ISA)
  string(REPLACE "." "" ISA ${ISA})
  check_cxx_compiler_flag(-m${isa} VOSTEL_CC_HAS_${ISA})
  if(NOT VOSTEL_CC_HAS_${ISA})
    return()
  endif()
  set(options -m${isa})
  if(VOSTEL_HAVE_ALIGN_LOOPS)
    list(APPEND options -falign-loops=64)
  endif()
  target_sources(${target} PRIVATE ${ARGN})
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${options}")
  target_compile_definitions(${target} PRIVATE VOSTEL_HAVE_${ISA})
endfunction()

# What the code depends on by architecture, decided once for every project
# in this tree (the main build, bench/ and fuzz/):
#   ICV_ARCH           x86_64, aarch64, s390x or "other", as the compiler itself
#                      says (a toolchain file's processor name may be wrong);
#   ICV_KERNEL_LEVELS  the kernel levels built for it, lowest first: the
#                      portable run everywhere, the vector levels only where
#                      the modules have kernels of their own.
# The sources fence the same parts by the compiler's own macros
# (modules/kernels/cpu_level.hpp), so the two cannot disagree.
include(CheckCXXSourceCompiles)

function(icv_arch_is macro result)
  check_cxx_source_compiles("
#if !defined(${macro})
#error not this architecture
#endif
int main() { return 0; }" ${result})
endfunction()

icv_arch_is(__x86_64__ ICV_ARCH_X86_64)
icv_arch_is(__aarch64__ ICV_ARCH_AARCH64)
icv_arch_is(__s390x__ ICV_ARCH_S390X)
if(ICV_ARCH_X86_64)
  set(ICV_ARCH x86_64)
  set(ICV_KERNEL_LEVELS portable sse41 avx2 avx512)
elseif(ICV_ARCH_AARCH64)
  set(ICV_ARCH aarch64)
  set(ICV_KERNEL_LEVELS portable neon)
elseif(ICV_ARCH_S390X)
  set(ICV_ARCH s390x)
  set(ICV_KERNEL_LEVELS portable)
else()
  set(ICV_ARCH other)
  set(ICV_KERNEL_LEVELS portable)
endif()

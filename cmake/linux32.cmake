# Linux i686 (-m32) built on an x86_64 machine with g++-multilib.
#
# SSE2 arithmetic is forced: the x87 unit would keep intermediate products in 80-bit
# registers, and the effect promises every product rounded to double exactly as written.
# Programs built here run as the machine runs i386 programs: directly where the kernel can,
# else through qemu-i386 registered with binfmt_misc (scripts/install-deps). Tests go through
# the same door as the programs they start, and a native i386 kernel runs them at full speed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-i386)

# Cross-compiling the show for 32-bit Windows with mingw-w64. The win32 thread
# variant of the compiler: the show starts its thread with CreateThread, so no
# threading library comes into the program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# SSE2 arithmetic instead of the x87 unit, whose wider registers would round
# floats differently from every other target. One section per function, so the
# linker can leave out what the show never uses. Not one per datum: on this
# target that puts zero-filled tables in initialised data, stored in the file.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -ffunction-sections")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -ffunction-sections")

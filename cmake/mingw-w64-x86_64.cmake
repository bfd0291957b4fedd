# Cross-building KWEL for 64-bit Windows with Debian's mingw-w64 (the POSIX
# thread model, which has std::thread and std::mutex). Everything is linked
# statically, so KWEL.exe needs only the DLLs that come with Windows.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# When Wine is installed, test programs run through tests/wine/wine-run.sh,
# which gives every run a private Wine prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kwel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kwel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kwel_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_kwel_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_kwel_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(KWEL_WINE wine)
if(KWEL_WINE)
  get_filename_component(_kwel_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_kwel_repo}/tests/wine/wine-run.sh")
endif()

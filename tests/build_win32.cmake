# Brings the Windows build up to date before the tests that check it, so
# that they never pass against an image older than the sources.
#   cmake -DWIN32_DIR=<build folder> -P build_win32.cmake
if(NOT EXISTS "${WIN32_DIR}/CMakeCache.txt")
  message(FATAL_ERROR "${WIN32_DIR} is not a configured build folder: "
                      "run `cmake --preset win32` first")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WIN32_DIR}"
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building ${WIN32_DIR} failed")
endif()

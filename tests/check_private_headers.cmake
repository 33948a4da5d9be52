# The stand-in's private header is its own: only files in src/platform/posix/
# include it, so that nothing else can reach the stand-in's state.
#   cmake -DROOT=<source folder> -P check_private_headers.cmake
file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/src/*.cc" "${ROOT}/src/*.h"
     "${ROOT}/tests/*.cc" "${ROOT}/tests/*.h")
set(offenders "")
foreach(source IN LISTS sources)
  if(source MATCHES "^src/platform/posix/")
    continue()
  endif()
  file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*posix/internal\\.h")
  if(includes)
    list(APPEND offenders "${source}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " listed)
  message(FATAL_ERROR "only src/platform/posix/ may include posix/internal.h:\n  ${listed}")
endif()

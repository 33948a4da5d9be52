# The newest entry of CHANGELOG.md names the version the image carries.
#   cmake -DCHANGELOG=<file> -DVERSION=<project version> -P check_changelog.cmake
file(STRINGS "${CHANGELOG}" headings REGEX "^## ")
list(LENGTH headings count)
if(count EQUAL 0)
  message(FATAL_ERROR "${CHANGELOG} has no \"## <version>\" entry")
endif()
list(GET headings 0 newest)
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT newest MATCHES "^## ${version_pattern}( |$)")
  message(FATAL_ERROR "${CHANGELOG}: the newest entry is \"${newest}\", "
                      "the project's version is ${VERSION}")
endif()

# The Debian package that `scripts/package` builds with CPack from the install
# rules: coursecarry_<version>_<arch>.deb, its dependencies found by
# dpkg-shlibdeps from the shared libraries the program links.
set(COURSECARRY_MAINTAINER "coursecarry maintainers <coursecarry@example.com>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME coursecarry)
# Debian versions start with a digit: "v1.0.0" becomes "1.0.0".
string(REGEX REPLACE "^v" "" CPACK_PACKAGE_VERSION "${COURSECARRY_VERSION}")
set(CPACK_PACKAGE_CONTACT "${COURSECARRY_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Copy S3 folders in the legacy bucket with updated lesson IDs")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Carries the course folders of one S3 bucket over to next \
year, rewriting\nthe lesson IDs of tutorial links in HTML, CSS, JS, XML and PDF objects.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# CPack runs this once per generator on the staged tree: the packaged program file says which
# package it came in. The build tree's own program file is left as it is.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(_kind DEB)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(_kind RPM)
else()
  message(FATAL_ERROR "no package kind for the CPack generator ${CPACK_GENERATOR}")
endif()
file(GLOB_RECURSE _programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/velto-desktop")
list(LENGTH _programs _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "expected one staged velto-desktop under ${CPACK_TEMPORARY_DIRECTORY}, found ${_count}")
endif()
execute_process(COMMAND python3 "${CPACK_VELTO_PACKAGE_KIND_TOOL}" ${_programs} ${_kind}
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "could not mark ${_programs} as ${_kind}")
endif()

# Renders PAGE with GROFF and fails on any warning of the formatter or an empty page.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff: ${rc}\n${err}")
endif()
file(SIZE ${PAGE} size)
if(size LESS 1000)
  message(FATAL_ERROR "${PAGE} is only ${size} bytes")
endif()

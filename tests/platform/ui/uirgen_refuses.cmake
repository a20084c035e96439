# Runs uirgen on a panel file that must be refused: the run fails, names the
# file and line with the expected reason, and leaves no header behind.
file(REMOVE ${OUT})
execute_process(COMMAND ${UIRGEN} ${FILE} ${OUT} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "uirgen accepted ${FILE}")
endif()
if(NOT err MATCHES "${EXPECT}")
  message(FATAL_ERROR "uirgen said:\n${err}\nexpected a match of: ${EXPECT}")
endif()
if(EXISTS ${OUT})
  message(FATAL_ERROR "uirgen wrote ${OUT} for a refused file")
endif()
message(STATUS "refused as expected: ${err}")

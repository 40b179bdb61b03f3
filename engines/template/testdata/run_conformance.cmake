# Pipes the conformance cases through the runner and compares the result
# with the expected output; the actual output is left beside the build for diffs.
execute_process(COMMAND ${RUNNER} INPUT_FILE ${CASES} OUTPUT_VARIABLE actual RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tmplrun failed with status ${rc}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conformance_actual.json "${actual}")
  message(FATAL_ERROR "conformance output differs from ${EXPECTED}; see ${CMAKE_CURRENT_BINARY_DIR}/conformance_actual.json")
endif()

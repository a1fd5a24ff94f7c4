# Fails unless the companion library's dynamic symbol table defines its one
# function and nothing else of ours, of the core's copy inside it, or of the
# templates it instantiates.
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(found FALSE)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  if(name STREQUAL "tharnwick_reinitialize_signed_distance_mpi")
    set(found TRUE)
  elseif(name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
    # linker-defined symbols
  else()
    message(FATAL_ERROR "unexpected exported symbol: ${line}")
  endif()
endforeach()
if(NOT found)
  message(FATAL_ERROR "tharnwick_reinitialize_signed_distance_mpi is not exported\n${symbols}")
endif()

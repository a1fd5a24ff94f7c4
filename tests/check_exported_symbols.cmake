# Fails unless a shared library's dynamic symbol table defines a name for each
# of REQUIRED and nothing but those, names matching ALLOWED and the linker's
# own: nothing else of ours, of VTK's or of the templates we instantiate.
# REQUIRED and ALLOWED are regular expressions separated by commas.
#
#   cmake -DNM=nm -DLIBRARY=lib.so -DREQUIRED=... [-DALLOWED=...] -P check_exported_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "," ";" required "${REQUIRED}")
string(REPLACE "," ";" allowed "${ALLOWED}")
# Linker-defined symbols and version nodes.
list(APPEND allowed "^(_init|_fini|_edata|_end|__bss_start)$" "^THARNWICK")
string(REPLACE "\n" ";" lines "${symbols}")
set(missing ${required})
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  set(known FALSE)
  foreach(pattern IN LISTS required allowed)
    if(name MATCHES "${pattern}")
      set(known TRUE)
      list(REMOVE_ITEM missing "${pattern}")
      break()
    endif()
  endforeach()
  if(NOT known)
    message(FATAL_ERROR "unexpected exported symbol in ${LIBRARY}: ${line}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "no exported symbol matches ${missing} in ${LIBRARY}\n${symbols}")
endif()

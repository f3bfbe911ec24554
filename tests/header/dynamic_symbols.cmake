# dynamic_symbols(LIBRARY FLAG VARIABLE): the names nm lists in LIBRARY's
# dynamic symbol table with FLAG (--defined-only, --undefined-only), without
# their version suffixes.  Needs NM.
function(dynamic_symbols library flag variable)
  execute_process(COMMAND ${NM} -D ${flag} ${library} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${library}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(names "")
  foreach(line ${lines})
    string(REGEX MATCH "[^ ]+$" name "${line}")
    string(REGEX REPLACE "@.*" "" name "${name}")
    list(APPEND names ${name})
  endforeach()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

# linked_libraries(binary out): what the dynamic loader maps for binary, indirect links included,
# as ldd lists it. For the checks that keep heavy libraries out of the app and in its plugins.
function(linked_libraries binary out)
  execute_process(COMMAND ldd "${binary}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ldd could not read ${binary}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

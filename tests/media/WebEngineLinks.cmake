# The app never links the web engine, not even through another library; the plugin that makes
# the web pages does (which also shows that this check finds the engine where it is).
#   cmake -DAPP=<program> -DPLUGIN=<plugin> -P WebEngineLinks.cmake
cmake_minimum_required(VERSION 3.25)

function(linked_libraries binary out)
  execute_process(COMMAND ldd "${binary}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ldd could not read ${binary}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

linked_libraries("${APP}" app)
if(app MATCHES "libQt6WebEngine[A-Za-z]*\\.so|libQt6WebChannel\\.so|libQt6Quick\\.so")
  message(FATAL_ERROR "the app links the web engine or what it brings:\n${app}")
endif()
linked_libraries("${PLUGIN}" plugin)
if(NOT plugin MATCHES "libQt6WebEngineCore\\.so")
  message(FATAL_ERROR "the check found no web engine in the plugin either:\n${plugin}")
endif()

# The app never links the web engine, not even through another library; the plugin that makes
# the web pages does (which also shows that this check finds the engine where it is).
#   cmake -DAPP=<program> -DPLUGIN=<plugin> -P WebEngineLinks.cmake
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/LinkedLibraries.cmake")

linked_libraries("${APP}" app)
if(app MATCHES "libQt6WebEngine[A-Za-z]*\\.so|libQt6WebChannel\\.so|libQt6Quick\\.so")
  message(FATAL_ERROR "the app links the web engine or what it brings:\n${app}")
endif()
linked_libraries("${PLUGIN}" plugin)
if(NOT plugin MATCHES "libQt6WebEngineCore\\.so")
  message(FATAL_ERROR "the check found no web engine in the plugin either:\n${plugin}")
endif()

# The app never links Qt's multimedia module nor the sound server's libraries under it, not even
# through another library; the plugin that plays and captures does (which also shows that this
# check finds them where they are).
#   cmake -DAPP=<program> -DPLUGIN=<plugin> -P MultimediaLinks.cmake
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/LinkedLibraries.cmake")

set(multimedia "libQt6Multimedia[A-Za-z]*\\.so|libpulse[A-Za-z-]*\\.so|libsndfile\\.so")
linked_libraries("${APP}" app)
if(app MATCHES "${multimedia}")
  message(FATAL_ERROR "the app links Qt Multimedia or what it brings (${CMAKE_MATCH_0}):\n${app}")
endif()
linked_libraries("${PLUGIN}" plugin)
if(NOT plugin MATCHES "libQt6Multimedia\\.so" OR NOT plugin MATCHES "libpulse\\.so")
  message(FATAL_ERROR "the check found no Qt Multimedia or sound server in the plugin either:\n${plugin}")
endif()

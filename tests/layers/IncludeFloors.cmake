# Every source under src/ includes only headers of its own folder or of a folder on a lower
# floor; a new include that points up (or sideways into an area not listed below) fails.
#
#   cmake -DSOURCE_DIR=<src> -P IncludeFloors.cmake     checks that tree
#   cmake -DSELF_TEST=ON -DWORK_DIR=<dir> -P ...         checks the checker on a small made-up tree
cmake_minimum_required(VERSION 3.25)

# The floors, bottom up. The editor sits on app's ui; the feature areas use the app's models
# and controls; the window hosts every area's pages. Multimedia (the player and audio input over
# their plugin) stands beside the service client, on the platform alone.
set(floor_platform 0)
set(floor_multimedia 1)
set(floor_api 1)
set(floor_store 2)
set(floor_endpoints 3)
set(floor_sync 3)
set(floor_markdown 4)
set(floor_app 5)
set(floor_editor 6)
foreach(area library item capture chat agent media settings guide account import recording studio dictation)
  set(floor_${area} 7)
endforeach()
set(floor_window 8)

# Areas on one floor stay apart, except where one uses another today, and why:
#   agent -> chat: the agent's conversation is a chat thread with the chat client's streams.
#   settings -> capture, guide, media: its panes set the quick-capture shortcut, restart the
#     guided tour and show the players' options.
#   chat -> dictation: the composer writes speech into its draft.
#   studio -> recording, dictation: the recording screens drive the live session.
#   account -> import: sign-up stages Apple Notes and its welcome page delivers them.
#   account -> media: the bot check is a web page made by media's web-page plugin.
# The item page reaches the players and the item chat through ports in app's model
# (MediaPlayerPort, ItemChatPanelPort), never through those areas.
set(beside_agent chat)
set(beside_settings capture guide media)
set(beside_chat dictation)
set(beside_studio recording dictation)
set(beside_account import media)

# Lower floors that an area still may not use.
#   markdown: the dialect and its read-only renderer keep no store and send nothing.
#   editor: drafts, uploads and image fetches come through interfaces the item area fills in.
set(never_markdown store endpoints sync)
set(never_editor api store endpoints sync)

# The folders inside an area that stand apart: app's models are headless, never widgets.
set(never_app/model app/ui)

# Sets ${out} to the list of "file: included" that break the rules, for the tree under root.
function(floor_violations root out)
  file(GLOB_RECURSE sources RELATIVE "${root}" "${root}/*.h" "${root}/*.cpp")
  set(found "")
  foreach(source IN LISTS sources)
    string(REGEX MATCH "^[^/]+" area "${source}")
    string(REGEX MATCH "^[^/]+/[^/]+" folder "${source}")
    if(NOT DEFINED floor_${area})
      list(APPEND found "${source}: in a folder with no floor (add it to IncludeFloors.cmake)")
      continue()
    endif()
    file(STRINGS "${root}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" used "${header}")
      string(REGEX MATCH "^[^/]+/[^/]+" usedFolder "${header}")
      if(NOT DEFINED floor_${used})
        continue() # a library's own folder (QCoro, gtest, ...)
      endif()
      set(bad FALSE)
      if(used STREQUAL area)
        if(usedFolder IN_LIST never_${folder})
          set(bad TRUE)
        endif()
      elseif(used IN_LIST never_${area})
        set(bad TRUE)
      elseif(floor_${used} GREATER floor_${area})
        set(bad TRUE)
      elseif(floor_${used} EQUAL floor_${area} AND NOT used IN_LIST beside_${area})
        set(bad TRUE)
      endif()
      if(bad)
        list(APPEND found "${source}: ${header}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(SELF_TEST)
  # Each case: the file, the header it includes, and whether that breaks a rule.
  set(cases
    "store/A.cpp|app/model/AppModel.h|bad"
    "markdown/A.cpp|editor/EditorTextView.h|bad"
    "markdown/A.cpp|store/LibraryStore.h|bad"
    "editor/A.cpp|api/APIClient.h|bad"
    "editor/A.cpp|app/ui/Theme.h|ok"
    "app/model/A.cpp|app/ui/Theme.h|bad"
    "app/ui/A.cpp|app/model/AppModel.h|ok"
    "item/A.cpp|editor/DocumentEditor.h|ok"
    "item/A.cpp|media/Player.h|bad"
    "media/A.cpp|library/LibraryGrid.h|bad"
    "agent/A.cpp|chat/ChatClient.h|ok"
    "library/A.cpp|media/Player.h|bad"
    "endpoints/A.cpp|sync/LibrarySync.h|bad"
    "item/A.cpp|window/MainWindow.h|bad"
    "window/A.cpp|item/ItemDetail.h|ok"
    "extra/A.cpp|platform/Clock.h|bad"
  )
  set(failures "")
  set(index 0)
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 source)
    list(GET parts 1 header)
    list(GET parts 2 expected)
    set(root "${WORK_DIR}/include-floors-${index}")
    file(REMOVE_RECURSE "${root}")
    file(WRITE "${root}/${source}" "#include \"${header}\"\n#include <QString>\n")
    floor_violations("${root}" found)
    list(LENGTH found count)
    if((expected STREQUAL "bad" AND count EQUAL 0) OR (expected STREQUAL "ok" AND NOT count EQUAL 0))
      list(APPEND failures "${source} including ${header}: expected ${expected}, found '${found}'")
    endif()
    file(REMOVE_RECURSE "${root}")
    math(EXPR index "${index} + 1")
  endforeach()
  if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "The floor check misjudges:\n  ${text}")
  endif()
  return()
endif()

floor_violations("${SOURCE_DIR}" found)
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "Includes that reach up a floor or into an area not listed:\n  ${text}")
endif()

# Checks the include direction between the product's folders: each folder includes only its own
# headers and those of the folders below it,
#   platform <- NNInference <- engine <- app <- plugin,   dialogs <- engine
# (the plug-in carries the window layer for its interactive runs; app never reaches the plug-in;
# the file dialogs are the engine's alone), and none of them includes the tests, tools or
# benchmarks. Quoted includes are named from the source root ("engine/photo_engine.h"); a path that
# climbs out ("../") is refused too.
#
# Inside engine/ the rooms point one way as well:
#   imageio <- core (engine/*) <- batch <- screens
# engine/imageio reads and writes image files without the engine or Dear ImGui, so the file
# road runs without a window.
#
#   cmake -DSOURCE_DIR=<tree> -P check_include_direction.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

set(below_platform "")
set(below_NNInference platform)
set(below_dialogs "")
set(below_engine NNInference platform dialogs)
set(below_app engine NNInference platform)
set(below_plugin app engine NNInference platform)
set(folders platform NNInference dialogs engine app plugin)
set(outside tests tools bench)

# The rooms of engine/ and the rooms each may include; "core" is engine/ itself.
set(engine_rooms imageio core batch screens)
set(room_imageio imageio)
set(room_core imageio core)
set(room_batch imageio core batch)
set(room_screens imageio core batch screens)
set(rooms_without_imgui imageio)

# The engine room a path names: engine/<room>/... or engine/<file> (core).
function(engine_room_of path out)
  set(room "")
  if(path MATCHES "^engine/([^/]+)/")
    set(room "${CMAKE_MATCH_1}")
  elseif(path MATCHES "^engine/[^/]+$")
    set(room core)
  endif()
  set(${out} "${room}" PARENT_SCOPE)
endfunction()

set(violations "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.hpp"
       "${SOURCE_DIR}/${folder}/*.c" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
    set(allowed ${folder} ${below_${folder}})
    list(JOIN allowed ", " allowedText)
    set(room "")
    if(folder STREQUAL "engine")
      engine_room_of("${name}" room)
    endif()
    foreach(line IN LISTS lines)
      if(line MATCHES "<([^>]+)>")
        # System headers: only Dear ImGui is fenced off, from the rooms that must run without it.
        set(header "${CMAKE_MATCH_1}")
        if(header MATCHES "(^|/)imgui" AND room IN_LIST rooms_without_imgui)
          list(APPEND violations "${name}: <${header}> (engine/${room} runs without Dear ImGui)")
        endif()
        continue()
      endif()
      string(REGEX MATCH "\"([^\"]+)\"" quoted "${line}")
      set(path "${CMAKE_MATCH_1}")
      set(target "")
      if(path MATCHES "^([^/]+)/")
        set(target "${CMAKE_MATCH_1}")
      endif()
      if(path MATCHES "(^|/)\\.\\./")
        list(APPEND violations "${name}: ${path} (climbs out of its folder)")
      elseif(target IN_LIST outside)
        list(APPEND violations "${name}: ${path} (${target} is not part of the product)")
      elseif(target IN_LIST folders AND NOT target STREQUAL folder
             AND NOT target IN_LIST below_${folder})
        list(APPEND violations "${name}: ${path} (${folder} may include only ${allowedText})")
      elseif(room AND target STREQUAL "engine")
        engine_room_of("${path}" targetRoom)
        if(targetRoom IN_LIST engine_rooms AND NOT targetRoom IN_LIST room_${room})
          list(JOIN room_${room} ", " roomsText)
          list(APPEND violations "${name}: ${path} (engine/${room} may include only the rooms ${roomsText})")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the folder direction:\n  ${text}")
endif()
message(STATUS "Include direction holds: platform <- NNInference <- engine <- app <- plugin, "
               "dialogs <- engine; in engine/: imageio <- core <- batch <- screens")

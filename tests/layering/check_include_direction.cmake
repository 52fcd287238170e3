# Checks the include direction between the product's folders: each folder includes only its own
# headers and those of the folders below it,
#   platform <- NNInference <- engine <- app <- plugin
# (the plug-in carries the window layer for its interactive runs; app never reaches the plug-in),
# and none of them includes the tests, tools or benchmarks. Quoted includes are named from the
# source root ("engine/photo_engine.h"); a path that climbs out ("../") is refused too.
#
#   cmake -DSOURCE_DIR=<tree> -P check_include_direction.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

set(below_platform "")
set(below_NNInference platform)
set(below_engine NNInference platform)
set(below_app engine NNInference platform)
set(below_plugin app engine NNInference platform)
set(folders platform NNInference engine app plugin)
set(outside tests tools bench)

set(violations "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.hpp"
       "${SOURCE_DIR}/${folder}/*.c" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
    set(allowed ${folder} ${below_${folder}})
    list(JOIN allowed ", " allowedText)
    foreach(line IN LISTS lines)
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
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the folder direction:\n  ${text}")
endif()
message(STATUS "Include direction holds: platform <- NNInference <- engine <- app <- plugin")

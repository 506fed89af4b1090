# Layers see only themselves and the layers below them. Instead of the whole
# src/ folder, each target is compiled against a "view": a folder in the build
# tree holding links to exactly what it may include. An include that crosses
# the rule ("engine/..." from common, "cli/..." from storage, an engine stage
# such as "engine/encode/..." from outside the engine) then fails to compile.
#
#   tessvane_include_view(<target> SEES <entry>...)
#
# An entry is a folder or a file under src/ ("common", "engine/ImageFormat.h"),
# or "engine-public": the engine's public interface, its top-level headers
# and the decoder facade, without the pipeline's stages.

file(GLOB TESSVANE_ENGINE_PUBLIC_HEADERS CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
     ${PROJECT_SOURCE_DIR}/src/engine/*.h)
list(APPEND TESSVANE_ENGINE_PUBLIC_HEADERS engine/decode/ImageDecoder.h)

function(tessvane_include_view target)
  cmake_parse_arguments(VIEW "" "" "SEES" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/include-views/${target})
  file(REMOVE_RECURSE ${view})
  set(entries)
  foreach(entry IN LISTS VIEW_SEES)
    if(entry STREQUAL "engine-public")
      list(APPEND entries ${TESSVANE_ENGINE_PUBLIC_HEADERS})
    else()
      list(APPEND entries ${entry})
    endif()
  endforeach()
  foreach(entry IN LISTS entries)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${entry})
      message(FATAL_ERROR "${target}: src/${entry} does not exist")
    endif()
    get_filename_component(parent ${view}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${entry} ${view}/${entry} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()

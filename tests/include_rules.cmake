# Reads every #include "folder/..." of the sources under src/ and fails when
# a component includes one that it may not reach (ARCHITECTURE.md gives the
# floors). A component may include itself, the components it names here, and
# whatever those may include in turn.
#
#   cmake -DVORN_SOURCE_DIR=<tree> -P include_rules.cmake
cmake_minimum_required(VERSION 3.25)

set(may_include_common "")
set(may_include_geometry common)
set(may_include_codecs common)
set(may_include_pixmill_path common)
set(may_include_pixmill pixmill_path)
set(may_include_fonts geometry codecs)
set(may_include_graphics geometry codecs fonts)
# The PostScript interpreter.
set(may_include_core graphics)
set(may_include_engine core)
set(may_include_ops engine)
# The consumers of display lists: none of them reaches into the interpreter.
set(may_include_render graphics pixmill)
set(may_include_pdf_reader graphics)
set(may_include_pdf_writer graphics)
set(may_include_viewer render pdf_reader pdf_writer)
# The executable brings both sides together.
set(may_include_cli ops viewer)

set(components common geometry codecs pixmill_path pixmill fonts graphics core engine ops render pdf_reader pdf_writer
               viewer cli)

if(NOT VORN_SOURCE_DIR)
  message(FATAL_ERROR "include rules: VORN_SOURCE_DIR is not set")
endif()

# Every folder under src/ must have its rule, so that a new component cannot
# slip past the check.
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${VORN_SOURCE_DIR}/src ${VORN_SOURCE_DIR}/src/*)
foreach(f IN LISTS folders)
  if(IS_DIRECTORY ${VORN_SOURCE_DIR}/src/${f} AND NOT f IN_LIST components)
    message(FATAL_ERROR "include rules: src/${f} is a component without a rule")
  endif()
endforeach()

# What each component may reach: its own rule, closed over the rules it names.
foreach(c IN LISTS components)
  set(reach ${c})
  set(todo ${may_include_${c}})
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST components)
      message(FATAL_ERROR "include rules: ${c} names ${next}, which is no component")
    endif()
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND todo ${may_include_${next}})
    endif()
  endwhile()
  set(reach_${c} ${reach})
endforeach()

set(broken 0)
set(checked 0)
foreach(c IN LISTS components)
  file(GLOB_RECURSE sources ${VORN_SOURCE_DIR}/src/${c}/*.h ${VORN_SOURCE_DIR}/src/${c}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z_]+/")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "include[ \t]*[\"<]([a-z_]+)/" _ "${line}")
      set(target ${CMAKE_MATCH_1})
      # Headers of the system and of libraries (<gtest/...>, <tbb/...>)
      # are no components.
      if(NOT target IN_LIST components)
        continue()
      endif()
      math(EXPR checked "${checked} + 1")
      if(NOT target IN_LIST reach_${c})
        file(RELATIVE_PATH shown ${VORN_SOURCE_DIR} ${source})
        string(STRIP "${line}" line)
        message(NOTICE "${shown}: ${c} may not include ${target}: ${line}")
        math(EXPR broken "${broken} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

# A tree in which nothing was read proves nothing.
if(checked EQUAL 0)
  message(FATAL_ERROR "include rules: no include of a component was found under ${VORN_SOURCE_DIR}/src")
endif()
if(broken GREATER 0)
  message(FATAL_ERROR "include rules: ${broken} includes break the rules")
endif()
message(STATUS "include rules: ${checked} includes follow the rules")

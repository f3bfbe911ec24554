# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra)
if(ZANTHE_WERROR)
  add_compile_options(-Werror)
endif()
if(ZANTHE_THREAD_SAFETY_ANALYSIS)
  # clang checks every GUARDED_BY, REQUIRES, ACQUIRE and RELEASE of
  # src/common/mutex.hpp; with ZANTHE_WERROR a finding fails the build.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZANTHE_THREAD_SAFETY_ANALYSIS needs clang (CXX=clang++)")
  endif()
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety>)
endif()
if(ZANTHE_SANITIZE)
  add_compile_options(-fsanitize=${ZANTHE_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZANTHE_SANITIZE})
else()
  # Fortified libc calls (glibc then reports through __syslog_chk and friends).
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

# zanthe_sanitizer_runtime(<variable>)
# Sets <variable> to the path of the sanitizer runtime of this build ("" when
# it has none), which a program not built with it (gst-launch-1.0, a
# preloaded driver's host) must preload before every other library.
function(zanthe_sanitizer_runtime variable)
  set(runtime "")
  foreach(pair "thread;tsan" "address;asan")
    list(GET pair 0 sanitizer)
    list(GET pair 1 library)
    if(ZANTHE_SANITIZE MATCHES ${sanitizer})
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${library}.so
                      OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
  endforeach()
  set(${variable} "${runtime}" PARENT_SCOPE)
endfunction()

# zanthe_add_platform_library(<name> SOURCES ... [LIBS ...])
# A platform stand-in: its own shared library with its header beside it.
function(zanthe_add_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${name} PROPERTIES VERSION 1.0.0 SOVERSION 1
                                           C_VISIBILITY_PRESET default
                                           CXX_VISIBILITY_PRESET hidden)
  if(ARG_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/ZanthePkgConfig.cmake)

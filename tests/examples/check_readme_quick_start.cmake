# The fenced block after "<!-- quick start: examples/quick_start.c -->" in
# the README must equal the example file.
#   cmake -DREADME=... -DEXAMPLE=... -P check_readme_quick_start.cmake
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
set(marker "<!-- quick start: examples/quick_start.c -->\n```c\n")
string(FIND "${readme}" "${marker}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no quick start marker")
endif()
string(LENGTH "${marker}" marker_length)
math(EXPR start "${start} + ${marker_length}")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```\n" end)
if(end EQUAL -1)
  message(FATAL_ERROR "README.md: the quick start block does not end")
endif()
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL example)
  message(FATAL_ERROR "README.md's quick start differs from examples/quick_start.c: "
                      "copy the file into the block")
endif()
message(STATUS "README quick start matches examples/quick_start.c")

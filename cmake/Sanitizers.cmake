# SANITIZE=address,undefined or SANITIZE=thread instruments every target of
# the build, tests included, so one build runs the whole suite under it.
# FUZZ=ON needs the address and undefined-behaviour checks, so it sets them.
if(FUZZ AND SANITIZE STREQUAL "")
  set(SANITIZE "address,undefined" CACHE STRING "" FORCE)
endif()

if(SANITIZE STREQUAL "")
  return()
endif()
if(NOT SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
  message(FATAL_ERROR "SANITIZE must be address,undefined or thread, not '${SANITIZE}'")
endif()

add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
add_link_options(-fsanitize=${SANITIZE})
# Clang 14's function-type check cannot emit its data for a coroutine's
# split parts ("Cannot represent a difference across sections").
if(SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fno-sanitize=function)
endif()

# Compiler options shared by every target of the project.
add_library(tarnex_options INTERFACE)
target_compile_options(tarnex_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual -Wformat=2 -Wundef)
if(TARNEX_WERROR)
  target_compile_options(tarnex_options INTERFACE -Werror)
endif()
if(TARNEX_SANITIZE)
  target_compile_options(tarnex_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tarnex_options INTERFACE -fsanitize=address,undefined)
endif()

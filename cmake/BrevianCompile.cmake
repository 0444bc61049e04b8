# Warnings and sanitizers shared by every project target.
add_library(brevian_flags INTERFACE)
target_compile_options(brevian_flags INTERFACE -Wall -Wextra)
if(BREVIAN_SANITIZE)
  target_compile_options(brevian_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(brevian_flags INTERFACE -fsanitize=address,undefined)
endif()
if(BREVIAN_TSAN)
  target_compile_options(brevian_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(brevian_flags INTERFACE -fsanitize=thread)
endif()

# brevian_add_library(name SOURCES...): a static library of project code.
function(brevian_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC brevian_flags)
endfunction()

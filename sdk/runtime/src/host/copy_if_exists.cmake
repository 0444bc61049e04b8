# cmake -DSRC=... -DDST=... -P copy_if_exists.cmake: copies SRC to DST when SRC exists.
if(EXISTS "${SRC}")
  get_filename_component(_dir "${DST}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  file(COPY_FILE "${SRC}" "${DST}" ONLY_IF_DIFFERENT)
endif()

# The fixture around the test run (tests/CMakeLists.txt).
#   MODE=setup: empties the tests' own configuration folders (HOMES) and puts
#     settings.toml, disc.cfg and keybinds.ini that differ from every default
#     into BIN, the built programs' folder, keeping a file the user had there
#     as NAME.user-kept.
#   MODE=cleanup: removes those and puts the user's files back.
set(_files settings.toml disc.cfg keybinds.ini)
set(_marker "# brevian test run: a settings file the programs must not read")
if(MODE STREQUAL "setup")
  file(REMOVE_RECURSE "${HOMES}")
  file(MAKE_DIRECTORY "${HOMES}" "${BIN}")
  foreach(f IN LISTS _files)
    if(EXISTS "${BIN}/${f}" AND NOT EXISTS "${BIN}/${f}.user-kept")
      file(READ "${BIN}/${f}" _text LIMIT 200)
      if(NOT _text MATCHES "brevian test run|/nonexistent/brevian-test/")
        file(RENAME "${BIN}/${f}" "${BIN}/${f}.user-kept")
      endif()
    endif()
  endforeach()
  file(WRITE "${BIN}/settings.toml" "${_marker}\n[video]\nbios_hle = false\nfast_boot = false\nrenderer = \"vulkan\"\n"
    "supersampling = 4\nfullscreen = 2\n\n[audio]\nfrequency = 32000\n\n[launcher]\nskip_launcher = false\n\n"
    "[bios]\npath = \"/nonexistent/brevian-test/SCPH1001.BIN\"\n\n[disc]\npath = \"/nonexistent/brevian-test/game.cue\"\n")
  file(WRITE "${BIN}/disc.cfg" "/nonexistent/brevian-test/remembered.cue\n")
  file(WRITE "${BIN}/keybinds.ini" "${_marker}\n[player1]\nCross = F12\nStart = F11\n")
elseif(MODE STREQUAL "cleanup")
  foreach(f IN LISTS _files)
    file(REMOVE "${BIN}/${f}")
    if(EXISTS "${BIN}/${f}.user-kept")
      file(RENAME "${BIN}/${f}.user-kept" "${BIN}/${f}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "MODE must be setup or cleanup")
endif()

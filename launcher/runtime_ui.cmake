# The in-game settings menu that a game executable links: the core with its
# software renderer (plain C, no SDL, no ImGui), and the ImGui renderer as a
# library of its own so that the core links without ImGui.
set(_ui ${CMAKE_CURRENT_LIST_DIR}/src)
brevian_add_library(brevian_runtime_ui ${_ui}/common/recomp_runtime_ui.c ${_ui}/common/recomp_runtime_settings.c)
target_include_directories(brevian_runtime_ui PUBLIC ${_ui} PRIVATE ${_ui}/common)
target_link_libraries(brevian_runtime_ui PUBLIC brevian_launcher_theme)

brevian_add_library(brevian_runtime_ui_imgui ${_ui}/common/backends/imgui/runtime_ui_imgui.cpp)
target_include_directories(brevian_runtime_ui_imgui PRIVATE ${_ui}/common)
target_link_libraries(brevian_runtime_ui_imgui PUBLIC brevian_runtime_ui PRIVATE brevian_imgui)

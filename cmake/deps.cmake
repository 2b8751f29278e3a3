# Finds the launcher's dependencies. SDL 3, Mbed TLS 3 and Dear ImGui come from the prefix that
# scripts/setup-deps.sh prints (passed as CMAKE_PREFIX_PATH) or from the system when new enough.
# The set-up builds static libraries, so the programs need nothing of its cache at run time; a
# system SDL is linked as it comes (SDL3::SDL3 is whichever the package holds).
find_package(SDL3 3.2 REQUIRED CONFIG)
find_package(MbedTLS 3 REQUIRED CONFIG)
find_package(PNG REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(Threads REQUIRED)

find_path(MINIUPNPC_INCLUDE_DIR miniupnpc/miniupnpc.h REQUIRED)
find_library(MINIUPNPC_LIBRARY miniupnpc REQUIRED)
add_library(miniupnpc::miniupnpc UNKNOWN IMPORTED)
set_target_properties(miniupnpc::miniupnpc PROPERTIES
  IMPORTED_LOCATION ${MINIUPNPC_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${MINIUPNPC_INCLUDE_DIR})

# Dear ImGui has no build system of its own: compile it with its SDL 3 and OpenGL 3 backends.
find_path(IMGUI_DIR imgui.cpp PATH_SUFFIXES share/imgui REQUIRED)
add_library(imgui STATIC
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp
  ${IMGUI_DIR}/backends/imgui_impl_sdl3.cpp ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp
  ${CMAKE_SOURCE_DIR}/common/ui/imgui_hooks.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
target_include_directories(imgui PRIVATE ${CMAKE_SOURCE_DIR})
# The item hooks (common/ui/imgui_hooks.cpp) let the input log's language check see each label.
target_compile_definitions(imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS IMGUI_ENABLE_TEST_ENGINE)
target_link_libraries(imgui PUBLIC SDL3::SDL3 ${CMAKE_DL_LIBS})

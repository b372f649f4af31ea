# Libraries compiled from Debian's source packages, which scripts/setup unpacks into
# the build cache. Windows side only.
set(QRVNE_SOURCE_CACHE "${QRVNE_CACHE_DIR}/src")

foreach(pkg imgui miniupnpc musl)
  if(NOT EXISTS "${QRVNE_SOURCE_CACHE}/${pkg}/.qrvne-version")
    message(FATAL_ERROR "Source package ${pkg} is missing from ${QRVNE_SOURCE_CACHE}: run scripts/setup")
  endif()
endforeach()

# Dear ImGui: core, Win32 platform backend, Direct3D 11 renderer backend.
set(IMGUI_DIR "${QRVNE_SOURCE_CACHE}/imgui")
add_library(imgui STATIC
  ${IMGUI_DIR}/imgui.cpp
  ${IMGUI_DIR}/imgui_draw.cpp
  ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp
  ${IMGUI_DIR}/backends/imgui_impl_win32.cpp
  ${IMGUI_DIR}/backends/imgui_impl_dx11.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
target_compile_definitions(imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
target_link_libraries(imgui PUBLIC d3d11 d3dcompiler dxgi dwmapi imm32)
target_compile_options(imgui PRIVATE -w)

# miniupnpc, static.
set(MINIUPNPC_DIR "${QRVNE_SOURCE_CACHE}/miniupnpc")
file(READ "${MINIUPNPC_DIR}/VERSION" MINIUPNPC_VERSION)
string(STRIP "${MINIUPNPC_VERSION}" MINIUPNPC_VERSION)
configure_file(${MINIUPNPC_DIR}/miniupnpcstrings.h.cmake
               ${CMAKE_BINARY_DIR}/third_party/miniupnpc/miniupnpcstrings.h)
add_library(miniupnpc STATIC
  ${MINIUPNPC_DIR}/src/igd_desc_parse.c
  ${MINIUPNPC_DIR}/src/miniupnpc.c
  ${MINIUPNPC_DIR}/src/minixml.c
  ${MINIUPNPC_DIR}/src/minisoap.c
  ${MINIUPNPC_DIR}/src/minissdpc.c
  ${MINIUPNPC_DIR}/src/miniwget.c
  ${MINIUPNPC_DIR}/src/upnpcommands.c
  ${MINIUPNPC_DIR}/src/upnpdev.c
  ${MINIUPNPC_DIR}/src/upnpreplyparse.c
  ${MINIUPNPC_DIR}/src/upnperrors.c
  ${MINIUPNPC_DIR}/src/connecthostport.c
  ${MINIUPNPC_DIR}/src/portlistingparse.c
  ${MINIUPNPC_DIR}/src/receivedata.c
  ${MINIUPNPC_DIR}/src/addr_is_reserved.c)
target_include_directories(miniupnpc SYSTEM PUBLIC ${MINIUPNPC_DIR}/include)
target_include_directories(miniupnpc PRIVATE ${CMAKE_BINARY_DIR}/third_party/miniupnpc)
target_compile_definitions(miniupnpc PUBLIC MINIUPNP_STATICLIB PRIVATE _WIN32_WINNT=0x0601)
target_link_libraries(miniupnpc PUBLIC ws2_32 iphlpapi)
target_compile_options(miniupnpc PRIVATE -w)

set(QRVNE_MUSL_DIR "${QRVNE_SOURCE_CACHE}/musl" CACHE INTERNAL "")

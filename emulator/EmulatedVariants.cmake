# The emulated variants of the Windows binaries, in bin-emu/, and halvane_emu_test() for test programs
# that run beside them. Included by emulator/CMakeLists.txt.
set(HALVANE_EMU_BIN ${CMAKE_BINARY_DIR}/bin-emu CACHE INTERNAL "Folder of the emulated variants")

# Sources of a target as absolute paths (to compile them again into the emulator DLL).
function(emu_absolute_sources target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(result)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(c|cc|cpp)$")
      if(NOT IS_ABSOLUTE ${source})
        set(source ${dir}/${source})
      endif()
      list(APPEND result ${source})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

if(NOT HALVANE_WINDOWS)
  return()
endif()

# HalvaneEmulator.dll: the world, the media models and the device model compiled once more with exported
# test API (the media objects are the DLL's own, so their classes are exported too).
set(emu_dll_sources ${EMU_WORLD_SOURCES})
emu_absolute_sources(emulator_media media_sources)
list(APPEND emu_dll_sources ${media_sources})
if(TARGET emulator_device)
  emu_absolute_sources(emulator_device device_sources)
  list(APPEND emu_dll_sources ${device_sources})
endif()
add_library(HalvaneEmulator SHARED ${emu_dll_sources})
if(TARGET emulator_device)
  get_target_property(device_libs emulator_device LINK_LIBRARIES)
  list(REMOVE_ITEM device_libs emulator_media)
  if(device_libs)
    target_link_libraries(HalvaneEmulator PRIVATE ${device_libs})
  endif()
endif()
target_compile_definitions(HalvaneEmulator PRIVATE EMU_BUILD_DLL)
target_include_directories(HalvaneEmulator PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/media
  ${CMAKE_CURRENT_SOURCE_DIR}/device)
target_link_libraries(HalvaneEmulator PRIVATE Threads::Threads)
# The device model's classes carry no export marker: export every symbol of the DLL's own objects
# (none of the static runtime's).
target_link_options(HalvaneEmulator PRIVATE -Wl,--export-all-symbols -Wl,--exclude-libs,ALL)
set_target_properties(HalvaneEmulator PROPERTIES PREFIX "" OUTPUT_NAME HalvaneEmulator IMPORT_PREFIX "lib"
  RUNTIME_OUTPUT_DIRECTORY ${HALVANE_EMU_BIN})
set(emu_variants HalvaneEmulator)

# USBDunvex.dll, emulated: the transport's objects over the emulated device I/O back end.
if(TARGET usb_dunvex_core)
  add_library(USBDunvex_emu SHARED device_io_emulated.cpp)
  target_link_libraries(USBDunvex_emu PRIVATE usb_dunvex_core HalvaneEmulator)
  target_include_directories(USBDunvex_emu PUBLIC ${CMAKE_SOURCE_DIR}/device_link/usb_transport)
  set_target_properties(USBDunvex_emu PROPERTIES PREFIX "" OUTPUT_NAME USBDunvex IMPORT_PREFIX "lib"
    RUNTIME_OUTPUT_DIRECTORY ${HALVANE_EMU_BIN})
  list(APPEND emu_variants USBDunvex_emu)
endif()

# dunvex.dll, emulated: the protocol's objects over the emulated topology back end, importing the
# emulated USBDunvex.
if(TARGET dunvex_core AND TARGET USBDunvex_emu)
  add_library(dunvex_emu SHARED usb_topology_emulated.cpp)
  target_link_libraries(dunvex_emu PRIVATE dunvex_core USBDunvex_emu HalvaneEmulator)
  target_include_directories(dunvex_emu PUBLIC ${CMAKE_SOURCE_DIR}/device_link/protocol)
  set_target_properties(dunvex_emu PROPERTIES PREFIX "" OUTPUT_NAME dunvex IMPORT_PREFIX "lib"
    RUNTIME_OUTPUT_DIRECTORY ${HALVANE_EMU_BIN})
  list(APPEND emu_variants dunvex_emu)
endif()
set(HALVANE_EMU_VARIANTS ${emu_variants} CACHE INTERNAL "Targets of the emulated variants")

# halvane_emu_test(<name> SOURCES ... [LIBS ...] [other halvane_test options]): a test program built into
# bin-emu beside the emulated libraries, linked with HalvaneEmulator (the test API); it depends on every
# emulated variant so that a test can load or import any of them.
function(halvane_emu_test name)
  cmake_parse_arguments(E "" "" "LIBS" ${ARGN})
  halvane_test(${name} ${E_UNPARSED_ARGUMENTS} LIBS HalvaneEmulator ${E_LIBS} OUTPUT_DIRECTORY ${HALVANE_EMU_BIN})
  add_dependencies(${name} ${HALVANE_EMU_VARIANTS})
endfunction()

# The camera's own copies of its closed libraries have exactly the functions
# the library is built against: libzanthe.so may import nothing else from
# them, and nothing at all from the simulated driver.
#   cmake -DLIBRARY=... -DNM=... -DREADELF=... -DPLATFORM="lib1;lib2;..." -P check_platform_calls.cmake
set(allowed
    # libglyphcast, the text renderer
    glyphcast_init glyphcast_get_format glyphcast_destroy glyphcast_split_into_lines
    glyphcast_create_shape glyphcast_free_shape glyphcast_render glyphcast_render_in_buffer
    glyphcast_compare_overlay_text_color_and_size
    # libphrasemill, the text modifiers
    phrasemill_init formatstring phrasemill_exit
    # libpictra, overlay image files
    libpictra_is_scalable libpictra_get_overlay_dimensions
    libpictra_get_scaled_overlay_dimensions libpictra_load_overlay_image
    libpictra_load_and_scale_overlay_image
    # libstowbank, the hardware-parameter store
    stowbank_get_single
    # libkorrinovl, the palette conversion
    korrinovl_palette_from_rgba)

include(${CMAKE_CURRENT_LIST_DIR}/dynamic_symbols.cmake)
dynamic_symbols(${LIBRARY} --undefined-only imported)

set(refused "")
foreach(platform_library ${PLATFORM})
  dynamic_symbols(${platform_library} --defined-only offered)
  foreach(name ${imported})
    list(FIND offered ${name} position)
    list(FIND allowed ${name} permitted)
    if(position GREATER -1 AND permitted EQUAL -1)
      get_filename_component(short ${platform_library} NAME)
      list(APPEND refused "${name} (${short})")
    endif()
  endforeach()
endforeach()

# The driver is reached through its device nodes only.
foreach(name ${imported})
  if(name MATCHES "^camsim_")
    list(APPEND refused "${name} (the simulated driver)")
  endif()
endforeach()
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "libcamsim")
  list(APPEND refused "a link to libcamsim")
endif()

if(refused)
  string(REPLACE ";" "\n  " refused "${refused}")
  message(FATAL_ERROR "libzanthe.so uses what the camera's libraries do not have:\n  ${refused}")
endif()
list(LENGTH imported count)
message(STATUS "${count} imported symbols; every platform call is one the camera has")

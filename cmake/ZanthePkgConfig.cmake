# zanthe_install_pkgconfig(<template>)
# Installs <name>.pc from <template>.pc.in (@ONLY variables) into
# lib/pkgconfig.  Its `prefix` (@ZANTHE_PC_PREFIX@) is the prefix installed
# to, filled in at install time, so `cmake --install --prefix` and staged
# installs give plain paths that are right.
function(zanthe_install_pkgconfig template)
  get_filename_component(name ${template} NAME_WE)
  set(ZANTHE_PC_PREFIX "@ZANTHE_PC_PREFIX@")
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.in @ONLY)
  install(CODE "
    set(ZANTHE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.in\"
                   \"${CMAKE_CURRENT_BINARY_DIR}/install/${name}.pc\" @ONLY)")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/install/${name}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

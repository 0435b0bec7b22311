# ASan + UBSan build (ZEB_SANITIZE, the "asan" preset).
#
# zeb_sanitize_executables(): gives every executable defined so far the
# runtimes' built-in options (cmake/asan_default_options.c); call it after
# all folders are added. Shared libraries are left alone: the twin's preload
# libraries are built without a sanitizer runtime.

function(zeb_collect_targets dir out)
  get_property(tgts DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zeb_collect_targets(${sub} subtgts)
    list(APPEND tgts ${subtgts})
  endforeach()
  set(${out} ${tgts} PARENT_SCOPE)
endfunction()

function(zeb_sanitize_executables)
  zeb_collect_targets(${CMAKE_SOURCE_DIR} tgts)
  foreach(tgt IN LISTS tgts)
    get_target_property(type ${tgt} TYPE)
    get_target_property(imported ${tgt} IMPORTED)
    if(type STREQUAL "EXECUTABLE" AND NOT imported)
      target_sources(${tgt} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/asan_default_options.c)
    endif()
  endforeach()
endfunction()

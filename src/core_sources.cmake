# The configuration core's sources, relative to src/: the programs and the
# fuzz targets (fuzz/, a project of its own) build the same list.
set(VMTR_CORE_SOURCES
  text/cp1251.cpp
  model/params.cpp
  image/image.cpp
  image/encode.cpp
  image/decode.cpp
  image/compare.cpp
  cfgfile/config.cpp
  os/device_names.cpp)
# Reading and saving files, in the system's own calls.
if(WIN32)
  list(APPEND VMTR_CORE_SOURCES os/fileio_win.cpp os/wide.cpp)
else()
  list(APPEND VMTR_CORE_SOURCES os/fileio_posix.cpp)
endif()

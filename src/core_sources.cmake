# The configuration core's sources, relative to src/: the programs and the
# fuzz targets (fuzz/, a project of its own) build the same list.
set(VMTR_CORE_SOURCES
  model/params.cpp
  image/image.cpp
  image/encode.cpp
  image/decode.cpp
  image/compare.cpp
  cfgfile/fileio.cpp
  cfgfile/config.cpp)

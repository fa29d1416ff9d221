# The configuration core's sources by layer, relative to src/: the programs
# (src/CMakeLists.txt) and the fuzz targets (fuzz/, a project of its own)
# build the same lists.
set(VMTR_TEXT_SOURCES text/cp1251.cpp)
set(VMTR_MODEL_SOURCES model/params.cpp)
set(VMTR_IMAGE_SOURCES image/image.cpp image/encode.cpp image/decode.cpp image/compare.cpp)
set(VMTR_CFGFILE_SOURCES cfgfile/config.cpp)
# Descriptors, files, the console and waits, in the system's own calls.
if(WIN32)
  set(VMTR_OS_SOURCES os/fileio_win.cpp os/wide.cpp os/device_names.cpp os/console_win.cpp
      os/interrupts_win.cpp os/precise_wait_win.cpp)
else()
  set(VMTR_OS_SOURCES os/fd.cpp os/fileio_posix.cpp os/device_names.cpp os/console_posix.cpp
      os/interrupts_posix.cpp os/precise_wait_posix.cpp)
endif()

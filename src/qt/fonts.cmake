# The window's fonts come with the program, so that its fixed pixel layout
# does not depend on the fonts of the machine it runs on: Liberation Sans and
# Liberation Mono from Debian's fonts-liberation2 (or fonts-liberation),
# built into vmtr_qt as Qt resources. No font file is kept in the sources;
# the fonts' licence is installed with the program (packaging/).
find_path(VMTR_FONT_DIR LiberationSans-Regular.ttf
  PATHS /usr/share/fonts/truetype/liberation2 /usr/share/fonts/truetype/liberation
  NO_DEFAULT_PATH REQUIRED
  DOC "Folder of the Liberation fonts built into the window")
set(VMTR_FONT_FILES LiberationSans-Regular.ttf LiberationSans-Bold.ttf LiberationMono-Regular.ttf)

# The package that installed them holds their licence.
execute_process(COMMAND dpkg-query -S ${VMTR_FONT_DIR}/LiberationSans-Regular.ttf
  OUTPUT_VARIABLE font_owner RESULT_VARIABLE font_owner_status ERROR_QUIET)
string(REGEX REPLACE ":.*" "" font_owner "${font_owner}")
# The packaging (packaging/) installs it beside the program's own.
set(VMTR_FONT_LICENCE /usr/share/doc/${font_owner}/copyright CACHE INTERNAL "The built-in fonts' licence")
if(font_owner_status OR NOT EXISTS ${VMTR_FONT_LICENCE})
  message(FATAL_ERROR "No licence found for the fonts in ${VMTR_FONT_DIR} (Debian's fonts-liberation2 has it)")
endif()

set(qrc "<RCC><qresource prefix=\"/fonts\">\n")
foreach(font ${VMTR_FONT_FILES})
  string(APPEND qrc "  <file alias=\"${font}\">${VMTR_FONT_DIR}/${font}</file>\n")
endforeach()
string(APPEND qrc "</qresource></RCC>\n")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vmtr_fonts.qrc CONTENT "${qrc}")
# Uncompressed: the fonts are read straight from the program at start-up.
qt_add_resources(vmtr_font_sources ${CMAKE_BINARY_DIR}/vmtr_fonts.qrc OPTIONS --no-compress)
target_sources(vmtr_qt PRIVATE ${vmtr_font_sources})

# Script mode: TOOL, CONVERT, SOURCE (a 32x32 PNG), WORK (a scratch directory).
# Saves SOURCE in each PNG colour type, bit depth and interlacing, and checks that
# velmora_png_rgba decodes each to the same RGBA bytes as ImageMagick does. 16-bit samples are
# kept to multiples of 257 (8-bit values widened): the two decoders round other 16-bit values
# to 8 bits differently, and either rounding is fine for an icon.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${err}")
  endif()
endfunction()

# name | ImageMagick options (space-separated) | output format prefix
set(cases
  "rgba8|-strip|PNG32"
  "rgba16|-strip|PNG64"
  "rgb8_opaque|-background #204080 -alpha remove -strip|PNG24"
  "rgb16_opaque|-background #204080 -alpha remove -depth 8 -strip|PNG48"
  "palette_trns|-strip|PNG8"
  "gray8|-colorspace Gray -alpha remove -define png:color-type=0 -define png:bit-depth=8 -strip|PNG"
  "gray_alpha8|-colorspace Gray -define png:color-type=4 -strip|PNG"
  "gray1|-alpha remove -monochrome -define png:bit-depth=1 -define png:color-type=0 -strip|PNG"
  "interlaced|-interlace PNG -strip|PNG32")

foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|(.*)$" _ "${case}")
  set(name "${CMAKE_MATCH_1}")
  separate_arguments(options UNIX_COMMAND "${CMAKE_MATCH_2}")
  set(prefix "${CMAKE_MATCH_3}")
  set(png "${WORK}/${name}.png")
  run(${CONVERT} ${SOURCE} ${options} "${prefix}:${png}")
  run(${TOOL} --size 32x32 --raw ${png} ${WORK}/${name}.ours)
  run(${CONVERT} ${png} -depth 8 rgba:${WORK}/${name}.reference)
  file(SIZE ${WORK}/${name}.ours size)
  if(NOT size EQUAL 4096)
    message(FATAL_ERROR "${name}: ${size} bytes, expected 4096")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${name}.ours ${WORK}/${name}.reference
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${name}: pixels differ from ImageMagick's decode")
  endif()
endforeach()

# Refusals: a PNG of another size, and a file that is not a PNG. Neither may leave an output.
foreach(bad "--size;16x16;--raw;${WORK}/rgba8.png" "--size;32x32;--raw;${CMAKE_CURRENT_LIST_FILE}")
  execute_process(COMMAND ${TOOL} ${bad} ${WORK}/bad.out RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR EXISTS ${WORK}/bad.out)
    message(FATAL_ERROR "accepted: ${bad}")
  endif()
  message(STATUS "refused as expected: ${err}")
endforeach()

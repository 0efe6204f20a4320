# Checks the frames quorvix_capture_demo wrote: three 8-bit PGM files of 1280x720 whose
# size matches their header, and three JPEG files an independent decoder (djpeg) decodes
# without a warning to 640x480. DIR: the demo's output folder; DJPEG: the decoder.
foreach(i 0 1 2)
  set(pgm ${DIR}/grey-${i}.pgm)
  if(NOT EXISTS ${pgm})
    message(FATAL_ERROR "${pgm} was not written")
  endif()
  file(READ ${pgm} header LIMIT 20)
  file(SIZE ${pgm} size)
  set(pgm_header "P5\n1280 720\n255\n")
  string(LENGTH "${pgm_header}" expected)
  math(EXPR expected "${expected} + 1280 * 720")
  if(NOT header MATCHES "^${pgm_header}" OR NOT size EQUAL expected)
    message(FATAL_ERROR "${pgm}: not a 1280x720 PGM of ${expected} bytes (${size} bytes)")
  endif()

  set(jpg ${DIR}/jpeg-${i}.jpg)
  execute_process(COMMAND ${DJPEG} -pnm -outfile ${DIR}/jpeg-${i}.pnm ${jpg}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${jpg} does not decode cleanly (djpeg ${rc}): ${err}")
  endif()
  file(READ ${DIR}/jpeg-${i}.pnm header LIMIT 20)
  if(NOT header MATCHES "^P[56]\n640 480\n255\n")
    message(FATAL_ERROR "${jpg} decodes to something other than 640x480: ${header}")
  endif()
endforeach()
message(STATUS "demo frames decode")

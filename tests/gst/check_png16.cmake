# Checks that FILE is a PNG of 16-bit grey samples, WIDTH x HEIGHT.
function(hex32 value out)
  math(EXPR v "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" v "${v}")
  string(LENGTH "${v}" n)
  math(EXPR pad "8 - ${n}")
  string(REPEAT "0" ${pad} zeros)
  set(${out} "${zeros}${v}" PARENT_SCOPE)
endfunction()

file(READ ${FILE} header LIMIT 26 HEX)
hex32(${WIDTH} w)
hex32(${HEIGHT} h)
# Signature, IHDR chunk, width, height, bit depth 16, colour type 0 (grey).
if(NOT header STREQUAL "89504e470d0a1a0a0000000d49484452${w}${h}1000")
  message(FATAL_ERROR "${FILE}: not a ${WIDTH}x${HEIGHT} 16-bit grey PNG (${header})")
endif()

# cmake -DIN=file.js -DOUT=file.js -P strip_comments.cmake
#
# The package's JavaScript as shipped: without the comments that fill whole
# lines and without indentation, which gzip does not take back. Comments that
# share a line with code stay: bundlers read those beside import().
file(READ ${IN} text)
string(REGEX REPLACE "\n[ ]*/\\*[^*]*\\*+([^/*][^*]*\\*+)*/" "\n" text "${text}")
string(REGEX REPLACE "\n[ ]*//[^\n]*" "\n" text "${text}")
string(REGEX REPLACE "\n[ ]+" "\n" text "${text}")
string(REGEX REPLACE "\n\n+" "\n" text "${text}")
file(WRITE ${OUT} "${text}")

# Turns a binary file into a byte-array constant of a C++ include.
# cmake -DINPUT=<file> -DOUTPUT=<file.inc> -DNAME=<identifier> -P embed_bytes.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
       bytes "${bytes}")
set(out "// Generated from ${INPUT}; edit that, not this.\n")
string(APPEND out "inline constexpr std::uint8_t ${NAME}[] = {\n  ${bytes}\n};\n")
file(WRITE ${OUTPUT}.tmp "${out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

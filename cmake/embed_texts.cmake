# Turns text files into string constants of a C++ include.
# cmake -DOUTPUT=<file.inc> -DNAMES=<name;...> -DFILES=<path;...> -P embed_texts.cmake
set(out "// Generated from the files named below; edit those, not this.\n")
foreach(name file IN ZIP_LISTS NAMES FILES)
  file(READ ${file} text)
  string(FIND "${text}" ")keel_text\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw-string delimiter")
  endif()
  string(APPEND out "// ${file}\ninline constexpr std::string_view ${name} = R\"keel_text(${text})keel_text\";\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "${out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

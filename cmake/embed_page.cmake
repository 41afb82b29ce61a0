# Writes OUTPUT, a C++ file that holds each of the files named in FILES as a
# string constant page_<file name, dots and dashes as underscores>, so that
# viewer-export carries its page with it.
#   cmake -DOUTPUT=... -DFILES="a|b" -P embed_page.cmake
string(REPLACE "|" ";" FILES "${FILES}")
set(text "// Made by cmake/embed_page.cmake from export/page/; not to be edited.\n")
foreach(file ${FILES})
  file(READ ${file} contents)
  get_filename_component(name ${file} NAME)
  string(MAKE_C_IDENTIFIER "page_${name}" identifier)
  string(FIND "${contents}" ")page_file\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's end marker")
  endif()
  string(APPEND text "extern const char ${identifier}[] = R\"page_file(${contents})page_file\";\n")
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)

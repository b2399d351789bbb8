# Writes a C++ source that holds every file inside the folders of ROOT as an
# EmbeddedFile (path relative to ROOT, bytes as a string literal), for
# embedded_files.h. Files directly in ROOT (tools, notes) are not part of the
# tree, whose root holds only folders.
#   cmake -DROOT=<folder> -DOUTPUT=<file.cc> -P embed_tree.cmake
if(NOT ROOT OR NOT OUTPUT)
  message(FATAL_ERROR "embed_tree.cmake needs -DROOT=<folder> -DOUTPUT=<file>")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/*")
list(SORT files)

set(literals "")
set(entries "")
set(index 0)
foreach(path IN LISTS files)
  if(NOT path MATCHES "/")
    continue()
  endif()
  if(path MATCHES "[\"\\\\]")
    message(FATAL_ERROR "embed_tree.cmake: cannot embed a path with quotes or backslashes: ${path}")
  endif()
  file(READ "${ROOT}/${path}" hex HEX)
  # Every byte as \xNN, so no escape can run into the character after it.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND literals "constexpr char kFile${index}[] = \"${escaped}\";\n")
  string(APPEND entries "      {\"${path}\", std::string_view(kFile${index}, sizeof(kFile${index}) - 1)},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(body "  return {};\n")
else()
  set(body "  static constexpr EmbeddedFile files[] = {\n${entries}  };\n  return files;\n")
endif()

set(content "// Generated at build time by i18n/gen/embed_tree.cmake from i18n/catalogs; do not edit.
#include \"i18n/embedded_files.h\"

namespace i18n {
namespace {

${literals}
}  // namespace

std::span<const EmbeddedFile> embeddedCatalogFiles() {
${body}}

}  // namespace i18n
")

# Rewrite only on change so an unchanged tree does not trigger a rebuild.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")

# Turns the SQL migrations into a C++ source with one record per migration, in ascending version
# order, each with the SHA-384 of its exact bytes. Run at build time:
#   cmake -DLIST_FILE=<file listing the .sql paths> -DOUTPUT=<generated .cpp> -P embed_migrations.cmake
# The list file is written at configure time, so adding or removing a migration changes it and
# reruns this script; editing one reruns it through the custom command's dependencies.
cmake_minimum_required(VERSION 3.25)

if(NOT LIST_FILE OR NOT OUTPUT)
  message(FATAL_ERROR "embed_migrations.cmake needs LIST_FILE and OUTPUT")
endif()

file(STRINGS "${LIST_FILE}" files)
set(delimiter "nubo_sql")
set(entries "")
set(seen_versions "")
foreach(path IN LISTS files)
  get_filename_component(name "${path}" NAME)
  if(NOT name MATCHES "^([1-9][0-9]*)_([a-z0-9]+(_[a-z0-9]+)*)\\.sql$")
    message(FATAL_ERROR "migration file name must be <version>_<description>.sql: ${name}")
  endif()
  set(version "${CMAKE_MATCH_1}")
  string(REPLACE "_" " " description "${CMAKE_MATCH_2}")
  if(version IN_LIST seen_versions)
    message(FATAL_ERROR "two migrations share version ${version}")
  endif()
  list(APPEND seen_versions "${version}")

  file(READ "${path}" sql)
  file(SIZE "${path}" size)
  string(LENGTH "${sql}" read_size)
  # A raw string literal keeps the bytes as they are, except a carriage return (the compiler may
  # fold CR LF) and NUL (file(READ) stops there); refuse both rather than embed other bytes.
  if(NOT read_size EQUAL size)
    message(FATAL_ERROR "${name}: contains a NUL byte")
  endif()
  string(FIND "${sql}" "\r" cr)
  if(NOT cr EQUAL -1)
    message(FATAL_ERROR "${name}: contains a carriage return; use LF line ends")
  endif()
  string(FIND "${sql}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name}: contains the raw string delimiter )${delimiter}\"")
  endif()

  file(SHA384 "${path}" digest)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${digest}")
  string(REGEX REPLACE ",$" "" bytes "${bytes}")

  # Zero-padded key so that a plain sort gives ascending versions.
  string(LENGTH "${version}" digits)
  math(EXPR pad "20 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  list(APPEND keys "${zeros}${version}")
  set(entry_${zeros}${version}
      "    {${version}, \"${description}\",\n     R\"${delimiter}(${sql})${delimiter}\",\n     {${bytes}}},\n")
endforeach()

if(NOT keys)
  message(FATAL_ERROR "no migrations found in ${LIST_FILE}")
endif()
list(SORT keys)
list(LENGTH keys count)

set(body "")
foreach(key IN LISTS keys)
  string(APPEND body "${entry_${key}}")
endforeach()

set(text "// Generated at build time from api/migrations/ by api/cmake/embed_migrations.cmake. Do not edit.
#include \"api/src/startup/migrate.hpp\"

namespace nubo::startup::migrate {
namespace {
const Migration kEmbedded[${count}] = {
${body}};
}  // namespace

std::span<const Migration> embedded() { return kEmbedded; }

}  // namespace nubo::startup::migrate
")

# Only replace the output when it changed, so an unchanged result does not recompile.
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

# Runs in cpack before the staged files are packed: with SOURCE_DATE_EPOCH set,
# gives every staged file and folder that time, so that the same sources give
# the same package bytes. Without it the files keep the time of their install.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH='$ENV{SOURCE_DATE_EPOCH}' is not a number of seconds")
endif()
foreach(dir IN LISTS CPACK_TEMPORARY_INSTALL_DIRECTORY)
  execute_process(COMMAND find "${dir}" -depth -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the time of the files in ${dir}")
  endif()
endforeach()

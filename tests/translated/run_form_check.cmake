# Runs the form checker over every generated object matching PATTERNS (recursively
# below each pattern's folder). Arguments: -DFORM_CHECK=<tool> -DOBJDUMP=<objdump> -DPATTERNS=<globs>
set(objects "")
foreach(pattern IN LISTS PATTERNS)
  get_filename_component(dir "${pattern}" DIRECTORY)
  get_filename_component(name "${pattern}" NAME)
  file(GLOB_RECURSE found "${dir}/${name}")
  list(APPEND objects ${found})
endforeach()
list(REMOVE_DUPLICATES objects)
list(FILTER objects INCLUDE REGEX "generated")  # generated code only, not hand-written guests
if(NOT objects)
  message(FATAL_ERROR "no generated objects match ${PATTERNS}")
endif()
execute_process(COMMAND "${FORM_CHECK}" "${OBJDUMP}" ${objects} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the form check failed")
endif()

# Fails when a file of the core (the document model) includes Qt.
file(GLOB files ${DIR}/*.h ${DIR}/*.cpp)
foreach(f ${files})
  file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q|qt)")
  if(hits)
    message(FATAL_ERROR "${f} includes Qt, but the document model must stay Qt-free: ${hits}")
  endif()
endforeach()

# Fails when a layer includes one above it: core/ knows neither platform/ nor ui/, and
# platform/ does not know ui/.
function(check_layer dir forbidden)
  file(GLOB files ${SRC}/${dir}/*.h ${SRC}/${dir}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${forbidden})/")
    if(hits)
      message(FATAL_ERROR "${f} reaches up from ${dir}/ into a layer above it: ${hits}")
    endif()
  endforeach()
endfunction()

check_layer(core "platform|ui")
check_layer(platform "ui")

# The image window reaches the frame only through IImageWindowHost.
file(GLOB files ${SRC}/ui/ImageWindow*.h ${SRC}/ui/ImageWindow*.cpp)
foreach(f ${files})
  file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]ui/FrameWindow\\.h")
  if(hits)
    message(FATAL_ERROR "${f} includes the frame; the image window knows only IImageWindowHost")
  endif()
endforeach()

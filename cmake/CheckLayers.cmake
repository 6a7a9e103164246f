# Fails when a layer includes one above it: core/ knows neither platform/ nor ui/, and
# platform/ does not know ui/; the image window reaches the frame only through
# IImageWindowHost.
function(forbid_includes pattern included why)
  file(GLOB files ${SRC}/${pattern}.h ${SRC}/${pattern}.cpp)
  foreach(f ${files})
    file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]${included}")
    if(hits)
      message(FATAL_ERROR "${f} ${why}: ${hits}")
    endif()
  endforeach()
endfunction()

forbid_includes(core/* "(platform|ui)/" "reaches up from core/ into a layer above it")
forbid_includes(platform/* "ui/" "reaches up from platform/ into a layer above it")
forbid_includes(ui/ImageWindow* "ui/FrameWindow\\.h" "includes the frame; the image window knows only IImageWindowHost")

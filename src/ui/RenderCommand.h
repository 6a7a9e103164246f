#pragma once
// `zolva render`: a picture of a saved document's window, without a display.
//   zolva render FILE.mnd [--window N] --size WxH [--samples K] [--rows FIRST:LAST] -o OUT.png
// Returns the exit status: 0 done, 1 the picture could not be made, 2 bad arguments,
// 130 interrupted.
int RunRenderCommand(int argc, char** argv);

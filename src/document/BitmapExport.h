#pragma once
// One window's image as an 8-bit .bmp: headers, 256 colours, rows decoded through Clut.
#include "document/DocFile.h"

uint32_t BitmapRowBytes(int width);
// Writes the whole file; the rows go bottom row first so viewers show what the window shows.
// On a palette display RowColors is an index table: it is filled with quads for the export
// and put back afterwards.
bool ExportBitmap(TDocument& doc, bool paletteDevice, TByteSink& sink);

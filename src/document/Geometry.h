#pragma once
// The view: pixel (c, r) stands for O + c*C + r*R; fitting to a client area; captions.
#include "document/Document.h"

#include <string>

// Prepares the view for a computation at this client size; returns PixelSize.
// A zero width or height leaves the axes alone and returns 0 (no image until it has a size).
long double ComputeGeometry(TDocument& doc, int clientWidth, int clientHeight);

// Reticle back to its default size and place, hidden, no drag.
void ResetReticle(TDocument& doc);

// "1000m", "4.0 ", " 25K": a number and one letter of "m KMGTPE".
std::string FormatMagnification(long double x);

// "#" + number + "  @" + FormatMagnification(magRef / pixelSize), cut to 31.
std::string ZoomTitle(int windowNumber, long double magRef, long double pixelSize);

// Generate with the reticle shown: fills the template (the parent's record with its live
// colours, its client size and the new origin and axes) and the new client size.
struct TGenerateSize {
    int NewClientWidth;
    int NewClientHeight;
};
TGenerateSize PrepareGenerate(const TDocument& parent, int clientWidth, int clientHeight,
                              uint8_t winState, TViewRecord& zoomTemplate);

// Nearest integer, halves to even (the FPU's default rounding).
int32_t RoundHalfEven(long double x);

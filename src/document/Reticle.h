#pragma once
// The reticle's geometry, drawing by inversion, hit test and drag steps.
#include "document/Document.h"

// Where the reticle draws: lines that invert pixels and never paint their end point.
class IInvertCanvas {
public:
    virtual ~IInvertCanvas() = default;
    virtual void InvertLine(int x0, int y0, int x1, int y1) = 0;
};

// Recomputes offsets and points, then draws the six strokes once (a second call erases).
void DrawReticle(TDocument& doc, IInvertCanvas& canvas);

// Handle 0..7 within 20 pixels of (x, y), the first nearest; -1 when none.
int ReticleHitTest(const TDocument& doc, int x, int y);

// One drag step of the held handle towards the pointer at (x, y). Erases and redraws on
// the canvas as needed. Returns true when the pointer must be put at (DragX, DragY).
bool ReticleDragStep(TDocument& doc, IInvertCanvas& canvas, int x, int y);

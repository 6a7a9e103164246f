#pragma once
// Colour sets and lookup tables of one window. Only the tables change here; the window
// makes the change visible (ApplyColors, the common tail, repaints).
#include "document/Document.h"
#include "document/SharedState.h"

#include <stdexcept>

// A generator that divides by ColorCount met 0; raised before any table changes.
class TColorCountError : public std::runtime_error {
public:
    TColorCountError();
};

int ColorDistance(const TDocument& doc, int a, int b);
void NewColors(TDocument& doc, TRandom& random, bool sorted);
void NewCLUT(TDocument& doc, TRandom& random);
void CyclicCLUT(TDocument& doc);
void RotateColors(TDocument& doc, bool down);
void SwapColorChannels(TDocument& doc, int& channelSwapStep);
void RampColors(TDocument& doc, TRandom& random);
void SweepColors(TDocument& doc, TRandom& random);
void KeepColors(TDocument& doc);
void RestoreColors(TDocument& doc);
void ExchangeColors(TDocument& doc);
void RevertColors(TDocument& doc);

// RGB quads of RowColors from Colors.
void FillRowColorTable(TDocument& doc);
// Palette display: RowColors as the u16 index table 0..230.
void FillRowIndexTable(TDocument& doc);

// Clut access that is safe while the worker reads it.
uint8_t ClutAt(const TDocument& doc, int value);
void SetClut(TDocument& doc, int value, uint8_t index);

#pragma once
// A place in the plane as text: Zolva's own place text (Copy Place, Go To, render --place),
// short enough to read and edit by hand, and the location files of Kalles Fraktaler (.kfr).
// Text in, view out, and back: pure functions over one table of fields (PlaceText.cpp).
#include "core/model/DeepView.h"

#include <string>
#include <string_view>

struct TDocument;

struct TPlace {
    // The view's centre (the point of pixel (W/2, H/2)) as the decimals the text gives:
    // read once, at the precision the window will have, so no digit is rounded twice.
    std::string CentreRe, CentreIm;
    int Precision = 0;              // bits of the centre; 0: what its digits need
    long double Width = 0;          // length of the horizontal axis; 0: from Magnification
    long double Height = 0;         // length of the vertical axis; 0: from the window's shape
    long double Magnification = 0;  // as the caption counts it (1 is the Main Set's scale)
    long double Angle = 0;          // degrees from the real axis to the horizontal axis
    int Depth = 0;                  // 0: the window's own
    int Scale = 0;                  // 0: the smallest that holds Depth
    int ImageWidth = 0, ImageHeight = 0;   // 0: the window's own

    // What Copy Place adds so that Go To gives the same view bit for bit: the record's axes
    // and origin as 80-bit values. They count only while they agree with the readable lines,
    // so a person who edits those gets what they wrote.
    bool HasAxes = false;
    long double AxisURe = 0, AxisUIm = 0, AxisVRe = 0, AxisVIm = 0;
    bool HasOrigin = false;
    long double OriginRe = 0, OriginIm = 0;
};

// The first line of every place text; Go To also takes text without it.
inline constexpr std::string_view PlaceTextHeader = "Zolva place";

// The window's view as place text, with every digit the view carries.
std::string FormatPlace(const TDocument& doc);

// Our place text, or a .kfr file's text (told apart by its "Re:" lines). False, with a
// message that names the line and what is wrong with it, for anything else.
bool ParsePlace(std::string_view text, TPlace& place, std::string& error);
bool ParseKfr(std::string_view text, TPlace& place, std::string& error);
bool LooksLikeKfr(std::string_view text);

// One number as a person types it: "-0.75", "1.5e-300". False when it is not one, or when
// it is not finite. The decimal form is checked alone, and read at a precision of choice
// (at least the bits its digits need when `precision` is 0).
bool IsPlaceDecimal(std::string_view text);
bool ReadPlaceDecimal(std::string_view text, long precision, TBigFloat& value);
bool ParsePlaceReal(std::string_view text, long double& value);
// A magnification in the caption's notation or plain: "@2.4e35", "9.2K", "500m", "3".
bool ParseMagnification(std::string_view text, long double& magnification);

// The smallest Scale up to maxScale whose range holds this Depth, and the Depth that range
// allows (ordinary windows go to Scale 6, deep ones to MaxDeepScale).
void DepthAndScaleFor(int wantedDepth, int& depth, int& scale, int maxScale);

// The view a window at this place gets, as Generate makes one: into `rec` (a copy of the
// window the new one comes from, with its colours) the origin, axes, Depth and Scale, into
// `deep` its exact view when its pixel step needs one; the client size in width/height
// (in: the size to use when the place names none). magRef is the MagRef of the window
// the new one comes from. False, with the reason, when the place is too deep for Zolva.
bool PlaceView(const TPlace& place, long double magRef, TViewRecord& rec,
               std::optional<TDeepView>& deep, int& width, int& height, std::string& refusal);

class TRandomSource;
// A window of its own for a place with nobody to inherit from (a .kfr file, zolva render):
// a new Main Set's record, cyclic table and fresh colours, its MagRef as a Main Set of
// mainWidth x mainHeight would have it, then the place's view at width x height (the
// place's own size when it names one). False, with the reason, as PlaceView.
bool NewPlaceDocument(const TPlace& place, TRandomSource& random, int mainWidth, int mainHeight,
                      int width, int height, TDocument& doc, std::string& refusal);

#include "core/text/PlaceText.h"

#include "core/model/Colors.h"
#include "core/model/Document.h"
#include "core/model/Geometry.h"
#include "core/model/SharedState.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr long double Pi = 3.141592653589793238462643383279502884L;
// Ordinary windows keep Scale 1..6; deep ones go to MaxDeepScale.
constexpr int MaxScale = 6;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Digits, one point, an exponent: what a person writes for a coordinate. MPFR alone would
// also take "nan", "inf", hex and "@" exponents.
bool IsDecimal(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
        if (exp == 0 || exp > 6) return false;
    }
    return i == s.size();
}

size_t SignificantDigits(std::string_view s) {
    size_t n = 0;
    bool leading = true;
    for (char c : s) {
        if (c == 'e' || c == 'E') break;
        if (!std::isdigit(static_cast<unsigned char>(c))) continue;
        if (leading && c == '0') continue;
        leading = false;
        ++n;
    }
    return n;
}

bool ParseAt(std::string_view text, long precision, TBigFloat& value) {
    const std::string s(Trim(text));
    if (!IsDecimal(s)) return false;
    TBigFloat v(precision);
    char* end = nullptr;
    mpfr_strtofr(v.Get(), s.c_str(), &end, 10, MPFR_RNDN);
    if (end != s.c_str() + s.size() || !mpfr_number_p(v.Get())) return false;
    value = std::move(v);
    return true;
}

// Bits that hold every digit given, and never fewer than an extended real has.
long BitsForDigits(std::string_view s) {
    return std::clamp<long>(static_cast<long>(std::ceil(SignificantDigits(s) * 3.3219280948873623)) + 8,
                            64, 40000);
}

// A hex float as printf's %La writes it: the exact 80-bit value.
bool ParseHexReal(std::string_view text, long double& value) {
    const std::string s(Trim(text));
    if (s.size() < 3 || s.find("0x") == std::string::npos) return false;
    char* end = nullptr;
    value = std::strtold(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(value);
}

// The lines of a text, trimmed; line n is element n - 1.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(Trim(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        const size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool ParseInt(std::string_view text, long long low, long long high, int& value) {
    const std::string s(Trim(text));
    if (s.empty() || s.size() > 12) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (end != s.c_str() + s.size() || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseSize(std::string_view text, int& width, int& height) {
    const std::string s = Lower(Trim(text));
    const size_t x = s.find('x');
    if (x == std::string::npos) return false;
    return ParseInt(std::string_view(s).substr(0, x), 1, MaxImageSide, width) &&
           ParseInt(std::string_view(s).substr(x + 1), 1, MaxImageSide, height);
}

std::string HexReal(long double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%La", v);
    return text;
}

std::string Real19(long double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.19Lg", v);
    return text;
}

// A coordinate with `digits` significant digits, written without an exponent.
std::string CoordinateText(const TBigFloat& v, int digits) {
    if (mpfr_zero_p(v.Get())) return "0";
    const long exponent10 =
        static_cast<long>(std::floor(std::log10(std::fabs(mpfr_get_ld(v.Get(), MPFR_RNDN)))));
    const int decimals = std::max(1, digits - 1 - static_cast<int>(exponent10));
    char* raw = nullptr;
    if (mpfr_asprintf(&raw, "%.*RNf", decimals, v.Get()) < 0 || !raw) return "0";
    std::string text(raw);
    mpfr_free_str(raw);
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// The fewest digits that read back at this precision as exactly this value: a centre read
// from a file with its own digits gives those back, not the binary's noise after them.
std::string ShortestCoordinateText(const TBigFloat& v, int precision) {
    const int most = static_cast<int>(std::ceil(precision * 0.30102999566398120)) + 1;
    for (int digits = std::max(1, most - 6); digits < most; ++digits) {
        const std::string text = CoordinateText(v, digits);
        TBigFloat back(precision);
        if (ParseAt(text, precision, back) && mpfr_equal_p(back.Get(), v.Get())) return text;
    }
    return CoordinateText(v, most);
}

// centre = o + u/2 + v/2, exactly: the bits between the largest term and the smallest one.
TBigFloat ExactCentre(long double o, long double u, long double v) {
    int top = -100000, bottom = 100000;
    for (long double t : {o, u * 0.5L, v * 0.5L}) {
        if (t == 0.0L) continue;
        top = std::max(top, std::ilogb(t) + 2);
        bottom = std::min(bottom, std::ilogb(t) - 64);
    }
    return CentreOfHalves(o, u, v, std::clamp(top - bottom + 2, 64, 40000));
}

bool Near(long double a, long double b, long double scale) {
    return std::fabs(a - b) <= std::fabs(scale) * 1e-12L;
}

// ---- the fields of our text, one row each --------------------------------------------------
struct TField {
    const char* Key;
    const char* What;   // for messages
    std::function<bool(std::string_view, TPlace&)> Read;
};

const std::vector<TField>& Fields() {
    static const std::vector<TField> table = {
        {"re", "a decimal number",
         [](std::string_view v, TPlace& p) { p.CentreRe = Trim(v); return IsPlaceDecimal(v); }},
        {"im", "a decimal number",
         [](std::string_view v, TPlace& p) { p.CentreIm = Trim(v); return IsPlaceDecimal(v); }},
        {"precision", "a whole number of bits from 64",
         [](std::string_view v, TPlace& p) { return ParseInt(v, 64, MaxDeepPrecision, p.Precision); }},
        {"width", "a positive number",
         [](std::string_view v, TPlace& p) { return ParsePlaceReal(v, p.Width) && p.Width > 0; }},
        {"height", "a positive number",
         [](std::string_view v, TPlace& p) { return ParsePlaceReal(v, p.Height) && p.Height > 0; }},
        {"magnification", "a magnification such as 2.4e35 or 9.2K",
         [](std::string_view v, TPlace& p) { return ParseMagnification(v, p.Magnification); }},
        {"angle", "a number of degrees",
         [](std::string_view v, TPlace& p) {
             return ParsePlaceReal(v, p.Angle) && std::fabs(p.Angle) <= 1e6L;
         }},
        {"depth", "a whole number of iterations from 1",
         [](std::string_view v, TPlace& p) { return ParseInt(v, 1, 2000000000, p.Depth); }},
        {"scale", "a whole number from 1 to 20",
         [](std::string_view v, TPlace& p) { return ParseInt(v, 1, MaxDeepScale, p.Scale); }},
        {"size", "width x height in pixels, such as 640x480",
         [](std::string_view v, TPlace& p) { return ParseSize(v, p.ImageWidth, p.ImageHeight); }},
        {"axes", "four hexadecimal reals",
         [](std::string_view v, TPlace& p) {
             const auto w = Words(v);
             p.HasAxes = w.size() == 4 && ParseHexReal(w[0], p.AxisURe) &&
                         ParseHexReal(w[1], p.AxisUIm) && ParseHexReal(w[2], p.AxisVRe) &&
                         ParseHexReal(w[3], p.AxisVIm);
             return p.HasAxes;
         }},
        {"origin", "two hexadecimal reals",
         [](std::string_view v, TPlace& p) {
             const auto w = Words(v);
             p.HasOrigin = w.size() == 2 && ParseHexReal(w[0], p.OriginRe) &&
                           ParseHexReal(w[1], p.OriginIm);
             return p.HasOrigin;
         }},
    };
    return table;
}

}  // namespace

bool IsPlaceDecimal(std::string_view text) {
    TBigFloat probe(64);
    return ParseAt(text, 64, probe);
}

bool ReadPlaceDecimal(std::string_view text, long precision, TBigFloat& value) {
    return ParseAt(text, precision > 0 ? precision : BitsForDigits(Trim(text)), value);
}

bool ParsePlaceReal(std::string_view text, long double& value) {
    TBigFloat v(64);
    if (!ParseAt(text, 64, v)) return false;
    value = v.Nearest();
    return std::isfinite(value);
}

bool ParseMagnification(std::string_view text, long double& magnification) {
    std::string_view s = Trim(text);
    if (!s.empty() && s.front() == '@') s = Trim(s.substr(1));
    long double factor = 1.0L;
    if (!s.empty()) {
        static const struct {
            char Letter;
            long double Factor;
        } Letters[] = {{'m', 1e-3L}, {'K', 1e3L}, {'M', 1e6L},  {'G', 1e9L},
                       {'T', 1e12L}, {'P', 1e15L}, {'E', 1e18L}};
        for (const auto& l : Letters)
            if (s.back() == l.Letter) {
                factor = l.Factor;
                s = Trim(s.substr(0, s.size() - 1));
                break;
            }
    }
    long double v = 0;
    if (!ParsePlaceReal(s, v) || !(v > 0)) return false;
    magnification = v * factor;
    return std::isfinite(magnification) && magnification > 0;
}

void DepthAndScaleFor(int wantedDepth, int& depth, int& scale, int maxScale) {
    depth = std::max(wantedDepth, 1);
    for (scale = 1; scale < maxScale && depth > (1023 << (scale - 1)); ++scale) {
    }
    depth = std::min(depth, 1023 << (scale - 1));
}

std::string FormatPlace(const TDocument& doc) {
    const TViewRecord& r = doc.Rec;
    const long double uRe = r.AxisURe, uIm = r.AxisUIm, vRe = r.AxisVRe, vIm = r.AxisVIm;
    std::string re, im;
    if (doc.Deep) {
        re = ShortestCoordinateText(doc.Deep->CentreRe, doc.Deep->Precision);
        im = ShortestCoordinateText(doc.Deep->CentreIm, doc.Deep->Precision);
    } else {
        re = CoordinateText(ExactCentre(r.OriginRe, uRe, vRe), 21);
        im = CoordinateText(ExactCentre(r.OriginIm, uIm, vIm), 21);
    }
    std::string text(PlaceTextHeader);
    text += "\nre = " + re + "\nim = " + im;
    text += "\nwidth = " + Real19(std::hypot(uRe, uIm));
    text += "\nheight = " + Real19(std::hypot(vRe, vIm));
    text += "\nangle = " + Real19(std::atan2(uIm, uRe) * 180.0L / Pi);
    text += "\ndepth = " + std::to_string(r.Depth);
    text += "\nscale = " + std::to_string(r.Scale);
    text += "\nsize = " + std::to_string(r.ImageWidth) + "x" + std::to_string(r.ImageHeight);
    text += "\naxes = " + HexReal(uRe) + " " + HexReal(uIm) + " " + HexReal(vRe) + " " + HexReal(vIm);
    if (doc.Deep)
        text += "\nprecision = " + std::to_string(doc.Deep->Precision);
    else
        text += "\norigin = " + HexReal(r.OriginRe) + " " + HexReal(r.OriginIm);
    return text + "\n";
}

bool LooksLikeKfr(std::string_view text) {
    for (const std::string_view line : Lines(text))
        if (line.rfind("Re:", 0) == 0) return true;
    return false;
}

bool ParsePlace(std::string_view text, TPlace& place, std::string& error) {
    if (LooksLikeKfr(text)) return ParseKfr(text, place, error);
    TPlace p;
    bool haveRe = false, haveIm = false;
    std::vector<std::string> seen;
    int lineNumber = 0;
    for (const std::string_view line : Lines(text)) {
        ++lineNumber;
        if (line.empty() || line.front() == '#' || Lower(line) == Lower(PlaceTextHeader)) continue;
        const size_t eq = line.find_first_of("=:");
        const std::string where = "line " + std::to_string(lineNumber);
        if (eq == std::string_view::npos) {
            error = where + " is not \"name = value\": " + std::string(line.substr(0, 60));
            return false;
        }
        const std::string key = Lower(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        const auto field = std::find_if(Fields().begin(), Fields().end(),
                                        [&](const TField& f) { return key == f.Key; });
        if (field == Fields().end()) {
            error = where + ": \"" + key.substr(0, 40) + "\" is no part of a place (re, im, width, "
                    "height, magnification, angle, depth, scale, size)";
            return false;
        }
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            error = where + ": " + key + " is given twice";
            return false;
        }
        seen.push_back(key);
        if (!field->Read(value, p)) {
            error = where + ": " + key + " must be " + field->What + ", not \"" +
                    std::string(value.substr(0, 60)) + "\"";
            return false;
        }
        haveRe |= key == "re";
        haveIm |= key == "im";
    }
    if (!haveRe || !haveIm) {
        error = std::string("the place has no ") + (!haveRe ? "re" : "im") + " (the centre)";
        return false;
    }
    if (!(p.Width > 0) && !(p.Magnification > 0) && !p.HasAxes) {
        error = "the place has neither a width nor a magnification";
        return false;
    }
    place = std::move(p);
    error.clear();
    return true;
}

bool ParseKfr(std::string_view text, TPlace& place, std::string& error) {
    TPlace p;
    bool haveRe = false, haveIm = false, haveZoom = false;
    int lineNumber = 0;
    for (const std::string_view line : Lines(text)) {
        ++lineNumber;
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        const auto bad = [&](const char* what) {
            error = where + std::string(key) + " must be " + what + ", not \"" +
                    std::string(value.substr(0, 60)) + "\"";
            return false;
        };
        if (key == "Re") {
            if (!IsPlaceDecimal(value)) return bad("a decimal number");
            p.CentreRe = value;
            haveRe = true;
        } else if (key == "Im") {
            if (!IsPlaceDecimal(value)) return bad("a decimal number");
            p.CentreIm = value;
            haveIm = true;
        } else if (key == "Zoom") {
            // Zoom is 2 over half the view's height: the view is 4 / Zoom high.
            long double zoom = 0;
            if (!ParsePlaceReal(value, zoom) || !(zoom > 0)) return bad("a positive number");
            p.Height = 4.0L / zoom;
            if (!(p.Height > 0) || !std::isfinite(p.Height)) return bad("a positive number");
            haveZoom = true;
        } else if (key == "Iterations") {
            int n = 0;
            if (!ParseInt(value, 1, 2000000000, n)) return bad("a whole number from 1");
            p.Depth = n;   // the window's range decides its Scale
        }
    }
    if (!haveRe || !haveIm || !haveZoom) {
        error = std::string("the location has no ") + (!haveRe ? "Re" : !haveIm ? "Im" : "Zoom");
        return false;
    }
    place = std::move(p);
    error.clear();
    return true;
}

bool PlaceView(const TPlace& place, long double magRef, TViewRecord& rec,
               std::optional<TDeepView>& deep, int& width, int& height, std::string& refusal) {
    refusal.clear();
    deep.reset();
    if (place.ImageWidth > 0 && place.ImageHeight > 0) {
        width = place.ImageWidth;
        height = place.ImageHeight;
    }
    width = std::clamp(width, 1, MaxImageSide);
    height = std::clamp(height, 1, MaxImageSide);

    long double w = place.Width;
    if (!(w > 0) && place.Magnification > 0) w = magRef / (place.Magnification * 1000.0L) * width;
    long double h = place.Height > 0 ? place.Height : w * height / width;
    if (!(w > 0)) w = h * width / height;
    const long double a = place.Angle * Pi / 180.0L;
    long double uRe = w * std::cos(a), uIm = w * std::sin(a);
    long double vRe = -h * std::sin(a), vIm = h * std::cos(a);
    if (place.Angle == 0) uIm = vRe = 0;
    // Copy Place's exact axes, while they still say what the readable lines say.
    if (place.HasAxes) {
        const bool readable = place.Width > 0 || place.Height > 0;
        const bool agree = !readable ||
                           (Near(std::hypot(place.AxisURe, place.AxisUIm), w, w) &&
                            Near(std::hypot(place.AxisVRe, place.AxisVIm), h, h) &&
                            Near(place.AxisURe, uRe, w) && Near(place.AxisUIm, uIm, w) &&
                            Near(place.AxisVRe, vRe, h) && Near(place.AxisVIm, vIm, h));
        if (agree) {
            uRe = place.AxisURe, uIm = place.AxisUIm, vRe = place.AxisVRe, vIm = place.AxisVIm;
            w = std::hypot(uRe, uIm);
            h = std::hypot(vRe, vIm);
        }
    }
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
        refusal = "The place has no size that Zolva can show.";
        return false;
    }
    rec.AxisURe = uRe;
    rec.AxisUIm = uIm;
    rec.AxisVRe = vRe;
    rec.AxisVIm = vIm;
    // Depth and Scale within the window's range, once it is known whether the view is deep.
    const auto setDepth = [&](int maxScale) {
        if (place.Depth > 0) {
            int depth = 0, scale = 0;
            DepthAndScaleFor(place.Depth, depth, scale, maxScale);
            if (place.Scale > 0) {
                scale = std::min(place.Scale, maxScale);
                depth = std::min(place.Depth, 1023 << (scale - 1));
            }
            rec.Depth = depth;
            rec.Scale = scale;
        } else if (place.Scale > 0) {
            rec.Scale = std::min(place.Scale, maxScale);
            rec.Depth = std::min<int>(rec.Depth, 1023 << (rec.Scale - 1));
        }
    };

    // The origin is the centre less half of each axis, worked out in the centre's precision.
    const long digitBits = std::max(BitsForDigits(place.CentreRe), BitsForDigits(place.CentreIm));
    const long textBits = place.Precision > 0 ? place.Precision : digitBits;
    const auto viewAt = [&](long precision, TDeepView& view) {
        view.Precision = static_cast<int>(precision);
        view.AxisURe = uRe;
        view.AxisUIm = uIm;
        view.AxisVRe = vRe;
        view.AxisVIm = vIm;
        return ReadPlaceDecimal(place.CentreRe, precision, view.CentreRe) &&
               ReadPlaceDecimal(place.CentreIm, precision, view.CentreIm);
    };
    TDeepView view;
    if (!viewAt(std::max(textBits, digitBits), view)) {
        refusal = "The place's centre is not a pair of decimal numbers.";
        return false;
    }
    const long double originRe = DeepOriginRe(view).Nearest();
    const long double originIm = DeepOriginIm(view).Nearest();
    const bool exactOrigin = place.HasOrigin && Near(place.OriginRe, originRe, w) &&
                             Near(place.OriginIm, originIm, h);
    rec.OriginRe = exactOrigin ? place.OriginRe : originRe;
    rec.OriginIm = exactOrigin ? place.OriginIm : originIm;

    const long double step = std::max(w / width, h / height);
    const long double largest = LargestCoordinate(rec);
    if (!IsDeepStep(step, largest)) {
        setDepth(MaxScale);
        return true;
    }
    const int needed = DeepPrecisionFor(step, largest);
    if (needed > MaxDeepPrecision) {
        refusal = TooDeepText("The place has", step);
        return false;
    }
    // Every digit of the place is kept, as far as the record's room allows.
    viewAt(std::min<long>(std::max<long>(needed, textBits), MaxDeepPrecision), view);
    rec.OriginRe = DeepOriginRe(view).Nearest();
    rec.OriginIm = DeepOriginIm(view).Nearest();
    deep = std::move(view);
    setDepth(MaxDeepScale);
    return true;
}

bool NewPlaceDocument(const TPlace& place, TRandomSource& random, int mainWidth, int mainHeight,
                      int width, int height, TDocument& doc, std::string& refusal) {
    SetNewDocumentDefaults(doc.Rec);
    CyclicCLUT(doc);
    NewColors(doc, random, true);
    CopyColorsToRecord(doc.Colors, doc.Rec.SavedColors);
    ComputeGeometry(doc, std::max(mainWidth, 1), std::max(mainHeight, 1));
    doc.Rec.MagRef = doc.PixelSize * 1000.0L;
    if (!PlaceView(place, doc.Rec.MagRef, doc.Rec, doc.Deep, width, height, refusal)) return false;
    ComputeGeometry(doc, width, height);
    return true;
}

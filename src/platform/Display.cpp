#include "platform/Display.h"

#include <mutex>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int AnimatedEntries = 231; // 0..230 belong to the shared palette
constexpr QRgb Black = 0xFF000000u;

// Entries 231..254 of the emulated hardware palette: the usual static colours and the
// backgrounds Zolva paints, so that those show exactly; 255 is white.
constexpr QRgb FixedColors[24] = {
    0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0, 0xFF808080,
    0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFC0DCC0, 0xFFA6CAF0,
    0xFFFFFBF0, 0xFFA0A0A4, 0xFF808060, 0xFFA0FFC0, 0xFFF0F090, 0xFF404040, 0xFFE0E0E0, 0xFFFF8000,
};
static_assert(AnimatedEntries + std::size(FixedColors) == 255);

void InitialHardware(QRgb (&hw)[256]) {
    for (int i = 0; i < AnimatedEntries; ++i)
        hw[i] = Black;
    for (int i = 0; i < 24; ++i)
        hw[AnimatedEntries + i] = FixedColors[i];
    hw[255] = 0xFFFFFFFFu;
}

int Distance(QRgb a, QRgb b) {
    const int dr = qRed(a) - qRed(b), dg = qGreen(a) - qGreen(b), db = qBlue(a) - qBlue(b);
    return dr * dr + dg * dg + db * db;
}

int Nearest(const QRgb (&hw)[256], QRgb c, int from, int to) {
    int best = from, bestD = std::numeric_limits<int>::max();
    for (int i = from; i <= to; ++i) {
        const int d = Distance(hw[i], c);
        if (d < bestD) best = i, bestD = d;
    }
    return best;
}

} // namespace

// ---- TDisplay ----------------------------------------------------------------

TDisplay::TDisplay(bool paletteDevice) : Palette(paletteDevice) {
    InitialHardware(Hardware);
}

bool TDisplay::PaletteDisplayRequested() {
    const char* v = std::getenv("ZOLVA_PALETTE_DISPLAY");
    return v && std::strcmp(v, "1") == 0;
}

void TDisplay::CreateSharedPalette() {
    if (!Palette) return; // direct colour: no shared palette exists
    std::vector<TSurface*> surfaces;
    {
        std::lock_guard lock(Lock);
        InitialHardware(Hardware);
        PaletteCreated = true;
        surfaces = Surfaces;
    }
    for (TSurface* s : surfaces)
        s->RemapAll();
}

void TDisplay::ReleaseSharedPalette() {
    std::lock_guard lock(Lock);
    PaletteCreated = false;
}

void TDisplay::AnimateSharedPalette(const TRGB* colors231) {
    if (!Palette || !colors231) return;
    std::vector<TSurface*> surfaces;
    {
        std::lock_guard lock(Lock);
        if (!PaletteCreated) return;
        bool same = true;
        for (int i = 1; i < AnimatedEntries; ++i) {
            const QRgb c = qRgb(colors231[i].r, colors231[i].g, colors231[i].b);
            same = same && Hardware[i] == c;
            Hardware[i] = c;
        }
        Hardware[0] = Black;
        ++Animations;
        // Repaints and activations re-apply the colours already shown: nothing to redo.
        if (same) return;
        surfaces = Surfaces;
    }
    // Every surface re-expands its index plane; nothing is decoded.
    for (TSurface* s : surfaces)
        s->RemapAll();
}

QRgb TDisplay::PaletteEntry(int i) const {
    std::lock_guard lock(Lock);
    return (i >= 0 && i < 256) ? Hardware[i] : Black;
}

int TDisplay::NearestFixedEntry(QColor color) const {
    std::lock_guard lock(Lock);
    return Nearest(Hardware, color.rgb() | 0xFF000000u, AnimatedEntries, 255);
}

int TDisplay::SurfaceCount() const {
    std::lock_guard lock(Lock);
    return int(Surfaces.size());
}

void TDisplay::Register(TSurface* s) {
    std::lock_guard lock(Lock);
    Surfaces.push_back(s);
    std::copy(std::begin(Hardware), std::end(Hardware), s->Hardware);
}

void TDisplay::Unregister(TSurface* s) {
    std::lock_guard lock(Lock);
    Surfaces.erase(std::remove(Surfaces.begin(), Surfaces.end(), s), Surfaces.end());
}

// ---- TSurface ----------------------------------------------------------------

TSurface::TSurface(TDisplay& display) : Display(display) {
    Display.Register(this);
    std::lock_guard lock(Lock);
    RebuildTables();
}

TSurface::~TSurface() {
    Display.Unregister(this);
}

void TSurface::Reallocate(int width, int height, uint8_t fillEntry, QRgb fillColor) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<uint32_t> pixels(size_t(width) * height, fillColor);
    std::vector<uint8_t> indices;
    if (Display.PaletteDevice()) indices.assign(size_t(width) * height, fillEntry);
    const int keepW = std::min(width, W), keepH = std::min(height, H);
    for (int y = 0; y < keepH; ++y) {
        std::copy_n(Pixels.begin() + size_t(y) * W, keepW, pixels.begin() + size_t(y) * width);
        if (!indices.empty())
            std::copy_n(Indices.begin() + size_t(y) * W, keepW,
                        indices.begin() + size_t(y) * width);
    }
    Pixels.swap(pixels);
    Indices.swap(indices);
    W = width;
    H = height;
    // Read-only wrapper: painting from it never detaches or copies.
    Rgb = (W > 0 && H > 0) ? QImage(reinterpret_cast<const uchar*>(Pixels.data()), W, H, W * 4,
                                    QImage::Format_RGB32)
                           : QImage();
    // Only a label on the wrapper: it does not detach from our buffer.
    if (!Rgb.isNull()) Rgb.setDevicePixelRatio(PixelRatio);
}

void TSurface::Resize(int width, int height, QColor background, qreal ratio) {
    const int entry = Display.PaletteDevice() ? Display.NearestFixedEntry(background) : 0;
    {
        std::lock_guard lock(Lock);
        PixelRatio = ratio > 0 ? ratio : 1.0;
        const QRgb color = Display.PaletteDevice() ? Hardware[entry] : (background.rgb() | Black);
        Reallocate(width, height, uint8_t(entry), color);
    }
    if (Changed) Changed(QRect(0, 0, width, height));
}

void TSurface::Clear(QColor background) {
    const int entry = Display.PaletteDevice() ? Display.NearestFixedEntry(background) : 0;
    int w, h;
    {
        std::lock_guard lock(Lock);
        const QRgb color = Display.PaletteDevice() ? Hardware[entry] : (background.rgb() | Black);
        std::fill(Pixels.begin(), Pixels.end(), color);
        std::fill(Indices.begin(), Indices.end(), uint8_t(entry));
        w = W;
        h = H;
    }
    if (Changed) Changed(QRect(0, 0, w, h));
}

void TSurface::RebuildTables() {
    const bool palette = Display.PaletteDevice();
    for (int v = 0; v < 256; ++v) {
        uint8_t entry = 0;
        QRgb color = Black;
        if (v < AnimatedEntries) {
            if (ColorUse == 1) {
                uint16_t e;
                std::memcpy(&e, RowTable + 2 * v, 2);
                entry = e < 256 ? uint8_t(e) : 0;
                color = Hardware[entry];
            } else {
                const uint8_t* q = RowTable + 4 * v; // blue, green, red, 0
                color = qRgb(q[2], q[1], q[0]);
                if (palette) entry = uint8_t(Nearest(Hardware, color, 0, 255));
            }
        }
        // Indices without a colour (231..255) stay black: entry 0 is black in the
        // shared palette, and the RGB table says black outright.
        Entries[v] = entry;
        Quads[v] = palette ? Hardware[entry] : color;
    }
}

void TSurface::SetRowColors(const uint8_t* rowColors, uint16_t colorUse) {
    std::lock_guard lock(Lock);
    std::memcpy(RowTable, rowColors, sizeof RowTable);
    ColorUse = colorUse == 1 ? 1 : 0;
    RebuildTables();
}

void TSurface::BlitRow(int y, const uint8_t* indices, int width) {
    int n;
    {
        std::lock_guard lock(Lock);
        ++Blits;
        if (y < 0 || y >= H || !indices) return;
        n = std::min(width, W);
        if (n <= 0) return;
        uint32_t* px = Pixels.data() + size_t(y) * W;
        if (Display.PaletteDevice()) {
            uint8_t* ix = Indices.data() + size_t(y) * W;
            for (int x = 0; x < n; ++x) {
                const uint8_t e = Entries[indices[x]];
                ix[x] = e;
                px[x] = Hardware[e];
            }
        } else {
            for (int x = 0; x < n; ++x)
                px[x] = Quads[indices[x]];
        }
    }
    if (Changed) Changed(QRect(0, y, n, 1));
}

QRect TSurface::InvertLocked(int x0, int y0, int x1, int y1) {
    const bool palette = Display.PaletteDevice();
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    int x = x0, y = y0;
    int minX = std::numeric_limits<int>::max(), minY = minX, maxX = -1, maxY = -1;
    // Bresenham; the end point itself is never painted.
    while (x != x1 || y != y1) {
        if (x >= 0 && x < W && y >= 0 && y < H) {
            const size_t i = size_t(y) * W + x;
            if (palette) {
                Indices[i] ^= 0xFF;
                Pixels[i] = Hardware[Indices[i]];
            } else {
                Pixels[i] ^= 0x00FFFFFFu;
            }
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
    return maxX < 0 ? QRect() : QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}

void TSurface::InvertLine(int x0, int y0, int x1, int y1) {
    QRect changed;
    {
        std::lock_guard lock(Lock);
        changed = InvertLocked(x0, y0, x1, y1);
    }
    if (Changed && !changed.isEmpty()) Changed(changed);
}

void TSurface::Present(QPainter& painter, const QRect& area) {
    std::lock_guard lock(Lock);
    if (Rgb.isNull()) return;
    const QRect r = area.intersected(QRect(0, 0, W, H));
    // The image's ratio makes its logical size its pixels over the ratio: drawn at that
    // place, each of its pixels lands on one device pixel.
    if (!r.isEmpty()) painter.drawImage(QPointF(r.topLeft()) / PixelRatio, Rgb, QRectF(r));
}

void TSurface::RemapAll() {
    int w, h;
    {
        std::lock_guard lock(Lock);
        {
            std::lock_guard displayLock(Display.Lock);
            std::copy(std::begin(Display.Hardware), std::end(Display.Hardware), Hardware);
        }
        RebuildTables();
        const size_t n = Indices.size();
        for (size_t i = 0; i < n; ++i)
            Pixels[i] = Hardware[Indices[i]];
        w = W;
        h = H;
    }
    if (Changed) Changed(QRect(0, 0, w, h));
}

int TSurface::Width() const {
    std::lock_guard lock(Lock);
    return W;
}

int TSurface::Height() const {
    std::lock_guard lock(Lock);
    return H;
}

QImage TSurface::Snapshot() const {
    std::lock_guard lock(Lock);
    return Rgb.isNull() ? QImage() : Rgb.copy();
}

qreal TSurface::Ratio() const {
    std::lock_guard lock(Lock);
    return PixelRatio;
}

int TSurface::RowsBlitted() const {
    std::lock_guard lock(Lock);
    return Blits;
}

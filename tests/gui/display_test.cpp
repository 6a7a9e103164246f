// The emulated screen of an image window: row blits, inverted lines, palette animation.
#include "platform/Display.h"

#include <QPainter>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const QColor Background(128, 128, 96);

// RowColors as quads: slot i = blue, green, red, 0.
struct TQuadTable {
    uint8_t Bytes[1024]{};
    void Set(int i, int r, int g, int b) {
        Bytes[4 * i] = uint8_t(b);
        Bytes[4 * i + 1] = uint8_t(g);
        Bytes[4 * i + 2] = uint8_t(r);
    }
};

// RowColors on a palette display: u16 entry i = i for 0..230.
struct TIndexTable {
    uint8_t Bytes[1024]{};
    TIndexTable() {
        for (uint16_t i = 0; i <= 230; ++i)
            std::memcpy(Bytes + 2 * i, &i, 2);
    }
};

QRgb At(const TSurface& s, int x, int y) {
    return s.Snapshot().pixel(x, y) | 0xFF000000u;
}

void FillPattern(TSurface& s, int width, int height) {
    std::vector<uint8_t> row(width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            row[x] = uint8_t(1 + (x * 7 + y * 3) % 5);
        s.BlitRow(y, row.data(), width);
    }
}

} // namespace

class TDisplayTest : public QObject {
    Q_OBJECT
  private slots:
    void RowWithQuads();
    void RowWithPaletteIndices();
    void ClippedRows();
    void ResizeKeepsWhatFits();
    void InvertTwiceRestores_data();
    void InvertTwiceRestores();
    void InvertedLinePixels();
    void PaletteInvertFlipsIndexBits();
    void AnimationRecoloursEverySurface();
    void DirectDisplayHasNoSharedPalette();
    void RowsFromAnotherThread();
};

void TDisplayTest::RowWithQuads() {
    TDisplay display(false);
    TSurface s(display);
    s.Resize(8, 4, Background);
    TQuadTable t;
    t.Set(1, 1, 2, 3);
    t.Set(2, 200, 100, 50);
    t.Set(240, 255, 255, 255); // a colour index without a colour: black all the same
    s.SetRowColors(t.Bytes, 0);
    const uint8_t row[] = {1, 2, 1, 231, 240};
    s.BlitRow(1, row, 5);
    QCOMPARE(At(s, 0, 1), qRgb(1, 2, 3));
    QCOMPARE(At(s, 1, 1), qRgb(200, 100, 50));
    QCOMPARE(At(s, 2, 1), qRgb(1, 2, 3));
    QCOMPARE(At(s, 3, 1), qRgb(0, 0, 0));
    QCOMPARE(At(s, 4, 1), qRgb(0, 0, 0));
    QCOMPARE(At(s, 5, 1), Background.rgb());
    QCOMPARE(At(s, 0, 0), Background.rgb());
    QCOMPARE(At(s, 0, 2), Background.rgb());
    QCOMPARE(s.RowsBlitted(), 1);
}

void TDisplayTest::RowWithPaletteIndices() {
    TDisplay display(true);
    display.CreateSharedPalette();
    QCOMPARE(display.PaletteEntry(0), qRgb(0, 0, 0));
    QCOMPARE(display.PaletteEntry(230), qRgb(0, 0, 0));
    QCOMPARE(display.PaletteEntry(255), qRgb(255, 255, 255));
    TRGB colors[231]{};
    colors[1] = {10, 20, 30};
    colors[2] = {40, 50, 60};
    display.AnimateSharedPalette(colors);
    TSurface s(display);
    s.Resize(6, 2, Background);
    TIndexTable t;
    s.SetRowColors(t.Bytes, 1);
    const uint8_t row[] = {2, 1, 0, 235, 255};
    s.BlitRow(0, row, 5);
    QCOMPARE(At(s, 0, 0), qRgb(40, 50, 60));
    QCOMPARE(At(s, 1, 0), qRgb(10, 20, 30));
    QCOMPARE(At(s, 2, 0), qRgb(0, 0, 0));
    QCOMPARE(At(s, 3, 0), qRgb(0, 0, 0));
    QCOMPARE(At(s, 4, 0), qRgb(0, 0, 0));
    // The background is one of the fixed entries, shown exactly.
    QCOMPARE(At(s, 5, 0), Background.rgb());
}

void TDisplayTest::ClippedRows() {
    TDisplay display(false);
    TSurface s(display);
    s.Resize(4, 2, Background);
    TQuadTable t;
    t.Set(1, 9, 9, 9);
    s.SetRowColors(t.Bytes, 0);
    const QImage before = s.Snapshot();
    std::vector<uint8_t> wide(100, 1);
    s.BlitRow(-1, wide.data(), 100);
    s.BlitRow(2, wide.data(), 100); // the stored row just below the client area
    QCOMPARE(s.Snapshot(), before);
    s.BlitRow(1, wide.data(), 100);
    for (int x = 0; x < 4; ++x)
        QCOMPARE(At(s, x, 1), qRgb(9, 9, 9));
    QCOMPARE(At(s, 0, 0), Background.rgb());
}

void TDisplayTest::ResizeKeepsWhatFits() {
    TDisplay display(false);
    TSurface s(display);
    s.Resize(3, 3, Background);
    TQuadTable t;
    t.Set(1, 7, 7, 7);
    s.SetRowColors(t.Bytes, 0);
    const uint8_t row[] = {1, 1, 1};
    for (int y = 0; y < 3; ++y)
        s.BlitRow(y, row, 3);
    s.Resize(5, 2, Qt::white);
    QCOMPARE(s.Width(), 5);
    QCOMPARE(s.Height(), 2);
    QCOMPARE(At(s, 2, 1), qRgb(7, 7, 7));
    QCOMPARE(At(s, 3, 1), qRgb(255, 255, 255));
    QCOMPARE(At(s, 4, 0), qRgb(255, 255, 255));
}

void TDisplayTest::InvertTwiceRestores_data() {
    QTest::addColumn<bool>("palette");
    QTest::addColumn<QList<int>>("line");
    for (bool palette : {false, true}) {
        const char* kind = palette ? "palette " : "direct ";
        const QList<QList<int>> lines = {
            {0, 0, 15, 9}, {15, 9, 0, 0},    {3, 0, 3, 9},   {0, 4, 15, 4}, {2, 8, 13, 1},
            {7, 7, 8, 0},  {-5, -3, 20, 12}, {-4, 5, 30, 6}, {5, 5, 5, 5},
        };
        for (const auto& l : lines)
            QTest::newRow(qPrintable(QStringLiteral("%1(%2,%3)-(%4,%5)")
                                         .arg(kind)
                                         .arg(l[0])
                                         .arg(l[1])
                                         .arg(l[2])
                                         .arg(l[3])))
                << palette << l;
    }
}

void TDisplayTest::InvertTwiceRestores() {
    QFETCH(bool, palette);
    QFETCH(QList<int>, line);
    TDisplay display(palette);
    display.CreateSharedPalette();
    TRGB colors[231]{};
    for (int i = 1; i <= 230; ++i)
        colors[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
    display.AnimateSharedPalette(colors);
    TSurface s(display);
    s.Resize(16, 10, Background);
    TQuadTable quads;
    for (int i = 1; i <= 230; ++i)
        quads.Set(i, i, 255 - i, (i * 3) & 255);
    TIndexTable indices;
    s.SetRowColors(palette ? indices.Bytes : quads.Bytes, palette ? 1 : 0);
    FillPattern(s, 16, 9); // the last row keeps the background
    const QImage before = s.Snapshot();
    s.InvertLine(line[0], line[1], line[2], line[3]);
    const QImage once = s.Snapshot();
    if (line[0] != line[2] || line[1] != line[3]) QVERIFY(once != before);
    // The end point is never painted.
    if (line[2] >= 0 && line[2] < 16 && line[3] >= 0 && line[3] < 10)
        QCOMPARE(once.pixel(line[2], line[3]), before.pixel(line[2], line[3]));
    s.InvertLine(line[0], line[1], line[2], line[3]);
    QCOMPARE(s.Snapshot(), before);
}

void TDisplayTest::InvertedLinePixels() {
    TDisplay display(false);
    TSurface s(display);
    s.Resize(8, 4, QColor(16, 32, 64));
    s.InvertLine(1, 2, 6, 2);
    for (int x = 0; x < 8; ++x) {
        const QRgb expected = (x >= 1 && x <= 5) ? qRgb(239, 223, 191) : qRgb(16, 32, 64);
        QCOMPARE(At(s, x, 2), expected);
        QCOMPARE(At(s, x, 1), qRgb(16, 32, 64));
        QCOMPARE(At(s, x, 3), qRgb(16, 32, 64));
    }
    // A diagonal covers one pixel per step: (0,0), (1,1), (2,2); not (3,3).
    s.Clear(Qt::black);
    s.InvertLine(0, 0, 3, 3);
    int white = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            if (At(s, x, y) == qRgb(255, 255, 255)) {
                ++white;
                QCOMPARE(x, y);
            }
    QCOMPARE(white, 3);
}

void TDisplayTest::PaletteInvertFlipsIndexBits() {
    TDisplay display(true);
    display.CreateSharedPalette();
    TRGB colors[231]{};
    colors[1] = {1, 1, 1};
    display.AnimateSharedPalette(colors);
    TSurface s(display);
    s.Resize(4, 1, Background);
    TIndexTable t;
    s.SetRowColors(t.Bytes, 1);
    const uint8_t row[] = {1, 0, 1, 1};
    s.BlitRow(0, row, 4);
    s.InvertLine(0, 0, 2, 0);
    // Entry 1 becomes 254 (the fixed orange), entry 0 becomes 255 (white).
    QCOMPARE(At(s, 0, 0), qRgb(255, 128, 0));
    QCOMPARE(At(s, 1, 0), qRgb(255, 255, 255));
    QCOMPARE(At(s, 2, 0), qRgb(1, 1, 1));
    // Animation moves the animatable entries only.
    colors[1] = {2, 3, 4};
    display.AnimateSharedPalette(colors);
    QCOMPARE(At(s, 2, 0), qRgb(2, 3, 4));
    QCOMPARE(At(s, 0, 0), qRgb(255, 128, 0));
}

void TDisplayTest::AnimationRecoloursEverySurface() {
    TDisplay display(true);
    display.CreateSharedPalette();
    TSurface a(display), b(display);
    a.Resize(3, 2, Background);
    b.Resize(2, 2, Background);
    int changedA = 0;
    a.Changed = [&](const QRect&) { ++changedA; };
    TIndexTable t;
    a.SetRowColors(t.Bytes, 1);
    b.SetRowColors(t.Bytes, 1);
    const uint8_t row[] = {1, 2, 3};
    a.BlitRow(0, row, 3);
    b.BlitRow(1, row, 2);
    QCOMPARE(At(a, 0, 0), qRgb(0, 0, 0)); // palette still all black
    const int blitsA = a.RowsBlitted(), blitsB = b.RowsBlitted();
    const int changedBefore = changedA;

    TRGB colors[231]{};
    colors[1] = {255, 0, 0};
    colors[2] = {0, 255, 0};
    colors[3] = {0, 0, 255};
    display.AnimateSharedPalette(colors);
    QCOMPARE(At(a, 0, 0), qRgb(255, 0, 0));
    QCOMPARE(At(a, 1, 0), qRgb(0, 255, 0));
    QCOMPARE(At(a, 2, 0), qRgb(0, 0, 255));
    QCOMPARE(At(b, 0, 1), qRgb(255, 0, 0));
    QCOMPARE(At(b, 1, 1), qRgb(0, 255, 0));
    QCOMPARE(At(a, 0, 1), Background.rgb());
    // No row was drawn again; each window was told to present.
    QCOMPARE(a.RowsBlitted(), blitsA);
    QCOMPARE(b.RowsBlitted(), blitsB);
    QVERIFY(changedA > changedBefore);
    QCOMPARE(display.AnimationCount(), 1);
    // Entry 0 stays black whatever the set says.
    colors[0] = {9, 9, 9};
    display.AnimateSharedPalette(colors);
    QCOMPARE(display.PaletteEntry(0), qRgb(0, 0, 0));
}

void TDisplayTest::DirectDisplayHasNoSharedPalette() {
    TDisplay display(false);
    display.CreateSharedPalette();
    QVERIFY(!display.HasSharedPalette());
    QCOMPARE(display.ColorUse(), uint16_t(0));
    TDisplay palette(true);
    QCOMPARE(palette.ColorUse(), uint16_t(1));
    palette.CreateSharedPalette();
    QVERIFY(palette.HasSharedPalette());
    palette.ReleaseSharedPalette();
    QVERIFY(!palette.HasSharedPalette());
}

// A worker draws rows while the GUI thread animates, inverts and presents: every pixel
// ends up as the last palette says (and the thread sanitizer build stays quiet).
void TDisplayTest::RowsFromAnotherThread() {
    TDisplay display(true);
    display.CreateSharedPalette();
    TSurface s(display);
    s.Resize(64, 32, Background);
    TIndexTable t;
    s.SetRowColors(t.Bytes, 1);
    std::atomic<int> changes{0};
    s.Changed = [&](const QRect&) { changes.fetch_add(1, std::memory_order_relaxed); };
    std::thread worker([&] {
        std::vector<uint8_t> row(64);
        for (int pass = 0; pass < 20; ++pass)
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 64; ++x)
                    row[x] = uint8_t(1 + (x + y) % 3);
                s.BlitRow(y, row.data(), 64);
            }
    });
    TRGB colors[231]{};
    QImage screen(64, 32, QImage::Format_RGB32);
    for (int step = 0; step < 50; ++step) {
        colors[1] = {uint8_t(step), 0, 0};
        colors[2] = {0, uint8_t(step), 0};
        colors[3] = {0, 0, uint8_t(step)};
        display.AnimateSharedPalette(colors);
        s.InvertLine(0, 0, 63, 31);
        s.InvertLine(0, 0, 63, 31);
        QPainter painter(&screen);
        s.Present(painter, QRect(0, 0, 64, 32));
    }
    worker.join();
    QCOMPARE(s.RowsBlitted(), 20 * 32);
    // A row drawn between the two inversions of a step stays inverted, as on a real
    // screen; the next repaint puts it right.
    std::vector<uint8_t> row(64);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x)
            row[x] = uint8_t(1 + (x + y) % 3);
        s.BlitRow(y, row.data(), 64);
    }
    QVERIFY(changes.load() > 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const int i = 1 + (x + y) % 3;
            QCOMPARE(At(s, x, y), qRgb(colors[i].r, colors[i].g, colors[i].b));
        }
}

QTEST_GUILESS_MAIN(TDisplayTest)
#include "display_test.moc"

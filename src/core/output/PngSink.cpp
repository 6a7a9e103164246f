#include "core/output/PngSink.h"

#include "core/base/AtomicFileWriter.h"
#include "core/model/ViewRecord.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef ZOLVA_VERSION
#define ZOLVA_VERSION "0"
#endif

std::string ExactText(long double x) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    return std::string(text, end);
}

std::vector<std::pair<std::string, std::string>> PictureTexts(const TPictureView& view,
                                                              const TPictureSize& size) {
    auto pair = [](long double re, long double im) { return ExactText(re) + " " + ExactText(im); };
    // Our keys carry the program's name: viewers read some plain words (Depth, Size) as
    // properties of their own.
    std::vector<std::pair<std::string, std::string>> t;
    t.emplace_back("Software", std::string("Zolva ") + ZOLVA_VERSION);
    if (!view.Title.empty()) t.emplace_back("Title", SafeTitle(view.Title));
    t.emplace_back("Zolva Origin", pair(view.OriginRe, view.OriginIm));
    t.emplace_back("Zolva Axis U", pair(view.AxisURe, view.AxisUIm));
    t.emplace_back("Zolva Axis V", pair(view.AxisVRe, view.AxisVIm));
    // A deep view's origin above is only the nearest 80-bit point; its centre is the view.
    if (view.Deep)
        t.emplace_back("Zolva Centre",
                       DeepExactText(view.Deep->CentreRe) + " " + DeepExactText(view.Deep->CentreIm));
    t.emplace_back("Zolva Depth", std::to_string(view.Depth));
    t.emplace_back("Zolva Scale", std::to_string(view.Scale));
    t.emplace_back("Zolva Smoothing", std::to_string(size.Samples) + "x" + std::to_string(size.Samples));
    t.emplace_back("Zolva Size", std::to_string(size.Width) + "x" + std::to_string(size.Height));
    if (size.FirstRow != 0 || size.LastRow != size.Height - 1)
        t.emplace_back("Zolva Rows", std::to_string(size.FirstRow) + ":" + std::to_string(size.LastRow));
    return t;
}

namespace {

void OnError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<TPngSink*>(png_get_error_ptr(png));
    if (sink->Message.empty()) sink->Message = message;
    png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
    if (!sink->Out.Write(data, length)) png_error(png, "the file could not be written");
}
void OnFlush(png_structp) {}

// Owns nothing, so the jump back from an error skips no destructor.
bool WriteHeader(png_structp png, png_infop info, TPngSink* sink, png_text* chunks, int count,
                 png_uint_32 width, png_uint_32 height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, sink, OnWrite, OnFlush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_text(png, info, chunks, count);
    png_write_info(png, info);
    return true;
}

}  // namespace

// ---- the pixels: bands deflated side by side ------------------------------------------

// Outside the anonymous namespace: TPngBands, declared in the header, holds it.
struct TPngBand {
    std::vector<uint8_t> Rows;   // per row its filter byte, then its RGB
    std::vector<uint16_t> Samples;   // per row its sample rows, while Coloured is false
    bool Coloured = true;
    size_t Used = 0;
    bool Last = false;
    enum { Waiting, Packing, Packed, Failed } State = Waiting;
    std::vector<uint8_t> Deflated;   // raw deflate of Rows as filtered, ending on a byte
    uLong Adler = 1;                 // of the filtered bytes
};

// What the helpers need to colour a band's sample rows.
struct TBandColours {
    const TPictureView* View = nullptr;
    int Width = 0;
    int K = 1;
    size_t RowValues() const { return static_cast<size_t>(Width) * K * K; }
};

namespace {

// About a quarter megabyte of rows per band: a few milliseconds of deflate, so the helpers
// keep pace with the cores and a band in flight costs little memory.
constexpr size_t PngBandBytes = 256 * 1024;
// A band's sample values at most, in bytes (16 per pixel at 4x4 smoothing).
constexpr size_t SampleBandBytes = 1024 * 1024;

void PutBig32(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v >> 24);
    at[1] = uint8_t(v >> 16);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
}

// Sub as libpng writes it: each byte less the byte one pixel to its left. Backwards, so
// the left byte is still the row's own when it is used.
void SubFilter(uint8_t* row, size_t rowBytes) {
    row[0] = PNG_FILTER_VALUE_SUB;
    uint8_t* rgb = row + 1;
    for (size_t i = rowBytes; i-- > 3;) rgb[i] = uint8_t(rgb[i] - rgb[i - 3]);
}

// Level 3, as the one-thread writer used; the last band ends the stream, the others end
// on a byte with an empty stored block so the next band's deflate follows on. A band of
// sample rows is coloured first, on the same thread.
bool PackBand(z_stream& z, TPngBand& band, size_t rowBytes, const TBandColours& colours) {
    const size_t stride = rowBytes + 1;
    if (!band.Coloured)
        for (size_t at = 0, r = 0; at < band.Used; at += stride, ++r)
            ColourPictureRow(*colours.View, band.Samples.data() + r * colours.RowValues(),
                             colours.Width, colours.K, band.Rows.data() + at + 1);
    for (size_t at = 0; at < band.Used; at += stride) SubFilter(band.Rows.data() + at, rowBytes);
    band.Adler = adler32_z(adler32_z(0, nullptr, 0), band.Rows.data(), band.Used);
    if (deflateReset(&z) != Z_OK) return false;
    band.Deflated.resize(deflateBound(&z, band.Used) + 64);
    z.next_in = band.Rows.data();
    z.avail_in = static_cast<uInt>(band.Used);
    const int flush = band.Last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        z.next_out = band.Deflated.data() + z.total_out;
        z.avail_out = static_cast<uInt>(band.Deflated.size() - z.total_out);
        const int r = deflate(&z, flush);
        if (r == Z_STREAM_END) break;
        if (r != Z_OK && r != Z_BUF_ERROR) return false;
        if (!band.Last && z.avail_out != 0) break;
        band.Deflated.resize(band.Deflated.size() * 2);
    }
    band.Deflated.resize(z.total_out);
    return true;
}

bool StartDeflate(z_stream& z) {
    z = z_stream{};
    return deflateInit2(&z, 3, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

}  // namespace

// The writing thread fills a band, hands it to the helpers and writes the packed bands in
// order; at most InFlight bands wait, so memory does not grow with the height.
struct TPngBands {
    // threads 1: every band packed on the writing thread.
    TPngBands(TByteSink& out, std::string& message, const TBandColours& colours, int bandRows,
              int threads)
        : Out(out), Message(message), RowBytes(static_cast<size_t>(colours.Width) * 3),
          Colours(colours),
          BandRowCount(bandRows > 0 ? static_cast<size_t>(bandRows)
                                    : std::max<size_t>(1, std::min(PngBandBytes / (RowBytes + 1),
                                                                   SampleBandBytes /
                                                                       (2 * colours.RowValues())))),
          BandBytes(BandRowCount * (RowBytes + 1)),
          MaxHelpers(threads == 1 ? 0
                                  : std::clamp(threads > 1 ? threads
                                                           : int(std::thread::hardware_concurrency()),
                                               1, 32)),
          InFlight(2 * static_cast<size_t>(std::max(MaxHelpers, 1))) {}

    ~TPngBands() {
        {
            std::lock_guard guard(Lock);
            Stopping = true;
        }
        Work.notify_all();
        for (std::thread& t : Helpers) t.join();
    }

    bool Row(const uint8_t* rgb) {
        TPngBand* band = Next(true);
        if (!band) return false;
        std::memcpy(band->Rows.data() + band->Used + 1, rgb, RowBytes);
        band->Used += RowBytes + 1;
        return true;
    }

    // The row's colours are left to whoever packs its band.
    bool Samples(const uint16_t* values) {
        TPngBand* band = Next(false);
        if (!band) return false;
        const size_t row = band->Used / (RowBytes + 1);
        std::memcpy(band->Samples.data() + row * Colours.RowValues(), values,
                    Colours.RowValues() * sizeof(uint16_t));
        band->Used += RowBytes + 1;
        return true;
    }

    bool Finish() {
        if (!Filling) {
            Message = "the picture has no rows";
            return false;
        }
        if (!Submit(true)) return false;
        static const uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        return Write(end, sizeof end);
    }

private:
    // The band the next row goes into; a band holds rows of one kind only.
    TPngBand* Next(bool coloured) {
        if (Filling && (Filling->Used == BandBytes || (Filling->Used > 0 && Filling->Coloured != coloured)) &&
            !Submit(false))
            return nullptr;
        if (!Filling) Filling = Fresh();
        if (!coloured && Filling->Samples.empty()) Filling->Samples.resize(BandRowCount * Colours.RowValues());
        Filling->Coloured = coloured;
        return Filling.get();
    }

    std::unique_ptr<TPngBand> Fresh() {
        std::unique_ptr<TPngBand> band;
        if (!Spare.empty()) {
            band = std::move(Spare.back());
            Spare.pop_back();
        } else {
            band = std::make_unique<TPngBand>();
            band->Rows.resize(BandBytes);
        }
        band->Used = 0;
        band->State = TPngBand::Waiting;
        return band;
    }

    bool Submit(bool last) {
        Filling->Last = last;
        // A picture of one band is packed here: no threads for small pictures.
        bool packHere = MaxHelpers == 0 || (last && Helpers.empty());
        if (!packHere) {
            std::lock_guard guard(Lock);
            if (Waiting + 1 > Idle && static_cast<int>(Helpers.size()) < MaxHelpers) {
                try {
                    Helpers.emplace_back([this] { Help(); });
                } catch (const std::system_error&) {
                    packHere = Helpers.empty();   // no thread to be had: this one packs
                }
            }
        }
        if (packHere) {
            z_stream z;
            bool ok = StartDeflate(z);
            ok = ok && PackBand(z, *Filling, RowBytes, Colours);
            deflateEnd(&z);
            Filling->State = ok ? TPngBand::Packed : TPngBand::Failed;
            std::lock_guard guard(Lock);
            Queue.push_back(std::move(Filling));
        } else {
            {
                std::lock_guard guard(Lock);
                Queue.push_back(std::move(Filling));
                ++Waiting;
            }
            Work.notify_one();
        }
        return WriteReady(last ? 0 : InFlight);
    }

    // Writes the packed bands at the front; waits while more than `keep` are in flight.
    bool WriteReady(size_t keep) {
        for (;;) {
            std::unique_ptr<TPngBand> band;
            {
                std::unique_lock lock(Lock);
                auto ready = [this] {
                    return Queue.front()->State == TPngBand::Packed ||
                           Queue.front()->State == TPngBand::Failed;
                };
                if (Queue.empty()) return true;
                if (!ready()) {
                    if (Queue.size() <= keep) return true;
                    Done.wait(lock, ready);
                }
                band = std::move(Queue.front());
                Queue.pop_front();
            }
            if (band->State == TPngBand::Failed) {
                Message = "no memory for the PNG writer";
                return false;
            }
            if (!WriteChunk(*band)) return false;
            Spare.push_back(std::move(band));
        }
    }

    // One IDAT per band; the first carries the zlib header, the last the stream's adler32.
    bool WriteChunk(const TPngBand& band) {
        Adler = adler32_combine(Adler, band.Adler, static_cast<z_off_t>(band.Used));
        uint8_t head[10];
        const size_t length = (First ? 2 : 0) + band.Deflated.size() + (band.Last ? 4 : 0);
        PutBig32(head, static_cast<uint32_t>(length));
        std::memcpy(head + 4, "IDAT", 4);
        // The zlib header of a 32K window at a fast level (0x78 0x5E), as zlib writes it.
        head[8] = 0x78;
        head[9] = 0x5E;
        const size_t headBytes = First ? 10 : 8;
        uLong crc = crc32_z(crc32_z(0, nullptr, 0), head + 4, headBytes - 4);
        crc = crc32_z(crc, band.Deflated.data(), band.Deflated.size());
        uint8_t tail[8];
        size_t tailBytes = 0;
        if (band.Last) {
            PutBig32(tail, static_cast<uint32_t>(Adler));
            crc = crc32_z(crc, tail, 4);
            tailBytes = 4;
        }
        PutBig32(tail + tailBytes, static_cast<uint32_t>(crc));
        tailBytes += 4;
        First = false;
        return Write(head, headBytes) && Write(band.Deflated.data(), band.Deflated.size()) &&
               Write(tail, tailBytes);
    }

    bool Write(const void* data, size_t size) {
        if (size == 0 || Out.Write(data, size)) return true;
        Message = "the file could not be written";
        return false;
    }

    void Help() {
        z_stream z;
        const bool started = StartDeflate(z);
        std::unique_lock lock(Lock);
        for (;;) {
            ++Idle;
            Work.wait(lock, [this] { return Stopping || Waiting > 0; });
            --Idle;
            if (Stopping) break;
            TPngBand* band = nullptr;
            for (auto& b : Queue)
                if (b->State == TPngBand::Waiting) {
                    band = b.get();
                    break;
                }
            band->State = TPngBand::Packing;
            --Waiting;
            lock.unlock();
            const bool ok = started && PackBand(z, *band, RowBytes, Colours);
            lock.lock();
            band->State = ok ? TPngBand::Packed : TPngBand::Failed;
            Done.notify_all();
        }
        if (started) deflateEnd(&z);
    }

    TByteSink& Out;
    std::string& Message;
    const size_t RowBytes;
    const TBandColours Colours;
    const size_t BandRowCount;
    const size_t BandBytes;
    const int MaxHelpers;
    const size_t InFlight;

    // The writing thread's own.
    std::unique_ptr<TPngBand> Filling;
    std::vector<std::unique_ptr<TPngBand>> Spare;
    uLong Adler = 1;
    bool First = true;

    std::mutex Lock;
    std::condition_variable Work, Done;
    std::deque<std::unique_ptr<TPngBand>> Queue;   // in the picture's order, under Lock
    int Waiting = 0, Idle = 0;                     // under Lock
    bool Stopping = false;
    std::vector<std::thread> Helpers;
};

TPngSink::TPngSink(TByteSink& out, int bandRows) : Out(out), BandRows(bandRows) {}

TPngSink::~TPngSink() { Release(); }

void TPngSink::Release() {
    Bands.reset();
    if (!Png) return;
    auto png = static_cast<png_structp>(Png);
    auto info = static_cast<png_infop>(Info);
    png_destroy_write_struct(&png, &info);
    Png = Info = nullptr;
}

bool TPngSink::Begin(const TPictureView& view, const TPictureSize& size) {
    Release();
    Message.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
    if (!png) {
        Message = "no memory for the PNG writer";
        return false;
    }
    Png = png;
    png_infop info = png_create_info_struct(png);
    Info = info;
    if (!info) {
        Message = "no memory for the PNG writer";
        return false;
    }
    const auto texts = PictureTexts(view, size);
    std::vector<png_text> chunks(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        chunks[i] = png_text{};
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char*>(texts[i].first.c_str());
        chunks[i].text = const_cast<char*>(texts[i].second.c_str());
        chunks[i].text_length = texts[i].second.size();
    }
    if (!WriteHeader(png, info, this, chunks.data(), static_cast<int>(chunks.size()),
                     static_cast<png_uint_32>(size.Width), static_cast<png_uint_32>(size.Rows())))
        return false;
    View = view;
    Bands = std::make_unique<TPngBands>(Out, Message, TBandColours{&View, size.Width, size.Samples},
                                        BandRows, Threads);
    return true;
}

bool TPngSink::Row(const uint8_t* rgb) {
    if (!Bands || !Message.empty()) return false;
    return Bands->Row(rgb);
}

bool TPngSink::Samples(const uint16_t* values) {
    if (!Bands || !Message.empty()) return false;
    return Bands->Samples(values);
}

bool TPngSink::Finish() {
    if (!Bands || !Message.empty()) return false;
    const bool ok = Bands->Finish();
    Bands.reset();   // the helpers end with the picture
    return ok;
}

// ---- picture files and estimates ------------------------------------------------------

TPictureResult MakePictureFile(const TPictureView& view, const TPictureSize& size,
                               TSharedState& shared, const std::string& path,
                               TPictureControl& control, std::string& error) {
    TPictureSize checked = size;
    error = CheckPictureSize(checked);
    if (!error.empty()) return TPictureResult::BadSize;
    TAtomicFileWriter file;
    if (!file.Open(path, error)) return TPictureResult::SinkFailed;
    TPngSink png(file);
    const TPictureResult result = RenderPicture(view, checked, shared, png, control);
    if (result == TPictureResult::Done) {
        if (!file.Commit(error)) return TPictureResult::SinkFailed;
        return result;
    }
    if (result == TPictureResult::SinkFailed)
        error = !file.WriteError().empty() ? file.WriteError()
                                           : "Cannot write " + path + ": " + png.Error();
    if (result == TPictureResult::Refused) error = control.Refusal;
    file.Abandon();
    return result;
}

namespace {

// Rows of a window's own image, decoded from its chain, into a sink.
class TWindowImageSink {
public:
    static bool Write(TDocument& doc, IPictureSink& sink) {
        const int w = doc.Rec.ImageWidth, h = doc.Rec.ImageHeight;
        const TPictureView view = PictureViewOf(doc);
        if (!sink.Begin(view, TPictureSize{w, h, 1, 0, h - 1})) return false;
        std::vector<uint16_t> values(static_cast<size_t>(w));
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
        RowCursor cursor = StartCursor(doc.Chain);
        for (int r = 0; r < h; ++r) {
            if (!DecodeRowValues(cursor, w, values.data())) return false;
            for (int c = 0; c < w; ++c) {
                const TRGB colour = PictureColor(view, values[c]);
                rgb[3 * c] = colour.r;
                rgb[3 * c + 1] = colour.g;
                rgb[3 * c + 2] = colour.b;
            }
            if (!sink.Row(rgb.data())) return false;
        }
        return sink.Finish();
    }
};

}  // namespace

TPictureCosts PictureCostsOf(TDocument& doc) {
    TPictureCosts c;
    c.WindowPixels = double(doc.Rec.ImageWidth) * doc.Rec.ImageHeight;
    if (c.WindowPixels <= 0) return c;
    TMemorySink bytes;
    TPngSink png(bytes);
    const bool ok = !doc.WorkerActive.load() && !doc.ImageIncomplete.load() &&
                    TWindowImageSink::Write(doc, png);
    if (ok) c.BytesPerPixel = double(bytes.Bytes.size()) / c.WindowPixels;
    // The steady clock's time where this run computed the image; else the record's whole
    // seconds, which may be one second off either way.
    const int64_t ms = doc.ComputeMilliseconds.load();
    if (ms >= 0)
        c.Seconds = static_cast<double>(std::max<int64_t>(ms, 1)) / 1000;
    else
        c.Seconds = (EndTimeRef(doc).load() - doc.Rec.StartTime + 86400) % 86400;
    return c;
}

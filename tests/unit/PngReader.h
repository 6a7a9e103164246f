#pragma once
// The reference decoder for picture tests: libpng's own reader, on bytes in memory.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct TPngRead {
    bool Ok = false;
    uint32_t Width = 0, Height = 0;
    int BitDepth = 0, ColorType = 0;
    bool Srgb = false;
    std::vector<std::pair<std::string, std::string>> Texts;
    std::vector<uint8_t> Pixels;   // RGB, rows top down
    uint8_t R(int x, int y, int c) const { return Pixels[(size_t(y) * Width + x) * 3 + c]; }
};

namespace PngReaderDetail {
struct TInput {
    const uint8_t* Data;
    size_t Size, At;
};
inline void Read(png_structp png, png_bytep out, png_size_t n) {
    auto* in = static_cast<TInput*>(png_get_io_ptr(png));
    if (in->At + n > in->Size) png_error(png, "short");
    std::memcpy(out, in->Data + in->At, n);
    in->At += n;
}
// No C++ objects here: an error jumps back.
inline bool Header(png_structp png, png_infop info, TInput* in, TPngRead* out, png_textp* text,
                   int* texts) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, in, Read);
    png_read_info(png, info);
    out->Width = png_get_image_width(png, info);
    out->Height = png_get_image_height(png, info);
    out->BitDepth = png_get_bit_depth(png, info);
    out->ColorType = png_get_color_type(png, info);
    int intent = 0;
    out->Srgb = png_get_sRGB(png, info, &intent) != 0;
    *texts = png_get_text(png, info, text, nullptr);
    return true;
}
inline bool Rows(png_structp png, png_infop info, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}
}  // namespace PngReaderDetail

inline TPngRead ReadPng(const std::vector<uint8_t>& bytes) {
    using namespace PngReaderDetail;
    TPngRead out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    TInput in{bytes.data(), bytes.size(), 0};
    png_textp text = nullptr;
    int texts = 0;
    if (Header(png, info, &in, &out, &text, &texts)) {
        for (int i = 0; i < texts; ++i) out.Texts.emplace_back(text[i].key, text[i].text);
        if (out.BitDepth == 8 && out.ColorType == PNG_COLOR_TYPE_RGB) {
            out.Pixels.resize(size_t(out.Width) * out.Height * 3);
            std::vector<png_bytep> rows(out.Height);
            for (uint32_t y = 0; y < out.Height; ++y) rows[y] = out.Pixels.data() + size_t(y) * out.Width * 3;
            out.Ok = Rows(png, info, rows.data());
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

inline std::string TextOf(const TPngRead& png, const std::string& key) {
    for (auto& [k, v] : png.Texts)
        if (k == key) return v;
    return "<none>";
}

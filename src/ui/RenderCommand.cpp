#include "ui/RenderCommand.h"

#include "core/files/DocFile.h"
#include "core/files/PlaceFile.h"
#include "core/model/Geometry.h"
#include "core/model/SharedState.h"
#include "core/output/Picture.h"
#include "core/output/PngSink.h"
#include "ui/BatchKit.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* Usage =
    "Usage: zolva render FILE.mnd [--window N] --size WxH [--samples K] [--rows FIRST:LAST] "
    "-o OUT.png\n"
    "       zolva render PLACE.kfr --size WxH ... -o OUT.png\n"
    "       zolva render --place FILE --size WxH ... -o OUT.png\n"
    "Makes a PNG picture of one window of a saved document, or of a place (a .kfr location\n"
    "or Zolva's place text), without a display.\n"
    "  --place FILE      the place text in FILE (Edit > Copy Place writes it)\n"
    "  --window N        the window numbered N (#N in its caption); default: the window that\n"
    "                    was active when the document was saved\n"
    "  --size WxH        the picture's size, 1x1 to 65535x65535 pixels\n"
    "  --samples K       smoothing: K x K samples per pixel, K = 1 to 4 (default 1)\n"
    "  --rows FIRST:LAST only these rows of the picture (0-based, inclusive), a band that\n"
    "                    joins with the others into the whole picture\n"
    "  -o OUT.png        the file to write\n"
    "  --                what follows is a document's name, even when it starts with '-'\n";

int Fail(const std::string& text, int status = 1) {
    std::fprintf(stderr, "zolva render: %s\n", text.c_str());
    if (status == 2) std::fprintf(stderr, "Try 'zolva render --help'.\n");
    return status;
}

struct TOptions : TBatchOptions {
    bool Place = false;   // File holds a place, not a document
    TPictureSize Size;    // Width and Height from the options' own
};

// Empty when the arguments make sense; otherwise what is wrong.
std::string Parse(int argc, char** argv, TOptions& o, bool& help) {
    static const std::vector<std::string> takingValue = {"--window", "--size", "--samples", "--rows",
                                                         "-o",       "--output", "--place"};
    std::vector<TBatchArgument> words;
    if (std::string wrong = SplitBatchArguments(argc, argv, takingValue, words); !wrong.empty())
        return wrong;
    for (const TBatchArgument& word : words) {
        const std::string& a = word.Option;
        const std::string& value = word.Value;
        std::string wrong;
        if (ParseBatchOption(word, "3840x2160", o, help, wrong)) {
            if (!wrong.empty()) return wrong;
        } else if (a == "--samples") {
            const auto n = WholeNumber(value);
            if (!n) return "--samples wants 1, 2, 3 or 4, not '" + value + "'";
            o.Size.Samples = *n;
        } else if (a == "--rows") {
            const auto p = NumberPair(value, ':');
            if (!p) return "--rows wants FIRST:LAST, for instance 0:1023, not '" + value + "'";
            o.Size.FirstRow = p->first;
            o.Size.LastRow = p->second;
        } else if (a == "--place") {
            if (!o.File.empty()) return "one document or place only: '" + value + "' is one too many";
            o.File = value;
            o.Place = true;
        } else {
            return "unknown option " + a;
        }
    }
    o.Size.Width = o.Width;
    o.Size.Height = o.Height;
    if (help) return {};
    if (o.File.empty()) return "no document (FILE.mnd) or place given";
    o.Place = o.Place || IsLocationFileName(o.File);
    if (o.Place && o.Window != 0) return "--window is for documents; a place is one window";
    if (!o.SizeGiven) return "no --size given";
    if (o.Out.empty()) return "no output file (-o OUT.png) given";
    return {};
}

}  // namespace

int RunRenderCommand(int argc, char** argv) {
    TOptions o;
    bool help = false;
    if (const std::string wrong = Parse(argc, argv, o, help); !wrong.empty()) return Fail(wrong, 2);
    if (help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (const std::string wrong = CheckPictureSize(o.Size); !wrong.empty()) return Fail(wrong, 2);

    // What the output is, before any work: a folder, device or pipe is refused now, not
    // after the whole picture was computed.
    std::string error;
    if (!CheckWriteTarget(o.Out, error)) return Fail(error);
    std::unique_ptr<TDocument> chosen;
    if (o.Place) {
        // A place has no colours of its own: a new Main Set's, the same at every run.
        TPlace place;
        if (!ReadPlaceFile(o.File, place, error)) return Fail(error);
        place.ImageWidth = place.ImageHeight = 0;   // the picture's size is the one asked for
        TRandom random;
        random.Seed(1);
        // The window's size within what a window can have, in the picture's proportions.
        const TGenerateSize window = LargestWindowIn(o.Size.Width, o.Size.Height);
        const int w = window.NewClientWidth, h = window.NewClientHeight;
        chosen = std::make_unique<TDocument>();
        if (!NewPlaceDocument(place, random, w, h, w, h, *chosen, error)) return Fail(error);
    } else if (const std::string wrong = ReadChosenWindow(o.File, o.Window, chosen); !wrong.empty()) {
        return Fail(wrong);
    }
    const TPictureView view = PictureViewOf(*chosen);
    chosen.reset();

    CatchBatchSignals();

    TSharedState shared;
    TPictureControl control;
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const int rows = o.Size.Rows();
    const auto start = std::chrono::steady_clock::now();
    auto lastShown = start - std::chrono::seconds(1);
    bool shown = false;
    // A line at most every 200 ms on a terminal, and the last one always.
    const auto due = [&](bool last, std::chrono::steady_clock::time_point now) {
        if (!terminal || (!last && now - lastShown < std::chrono::milliseconds(200))) return false;
        lastShown = now;
        shown = true;
        return true;
    };
    control.OnRow = [&](int done) {
        const auto now = std::chrono::steady_clock::now();
        if (!due(done >= rows, now)) return;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const double left = elapsed / done * (rows - done);
        std::fprintf(stderr, "\r%d of %d rows  %3d%%  %s elapsed  %s left   ", done, rows,
                     static_cast<int>(100.0 * done / rows), ClockText(elapsed).c_str(),
                     ClockText(left).c_str());
    };
    control.OnPreparing = [&](int stage, int percent) {
        if (!due(percent >= 100, std::chrono::steady_clock::now())) return;
        std::fprintf(stderr, "\rdeep view: %s %3d%%   ", stage == 0 ? "reference" : "table", percent);
    };
    SetBatchPicture(&control);
    const TPictureResult result = MakePictureFile(view, o.Size, shared, o.Out, control, error);
    SetBatchPicture(nullptr);
    if (shown) std::fputc('\n', stderr);
    switch (result) {
    case TPictureResult::Done:
        return 0;
    case TPictureResult::Cancelled:
        return Fail("interrupted; " + o.Out + " was not written", 130);
    case TPictureResult::BadSize:
        return Fail(error, 2);
    default:
        return Fail(error.empty() ? "the picture could not be made" : error);
    }
}

#include "ui/FilmCommand.h"

#include "core/files/DocFile.h"
#include "core/output/FilmMaker.h"
#include "core/output/FilmPlan.h"
#include "core/output/VideoSink.h"
#include "ui/BatchKit.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A named namespace: the unity build puts this file beside RenderCommand's helpers.
namespace film_command {

constexpr const char* Usage =
    "Usage: zolva film FILE.mnd [--window N] --size WxH [--seconds S] [--fps F] [--samples K]\n"
    "                  [--frames FIRST:LAST] -o OUT\n"
    "Makes a zoom film from a new document's Main Set down to one window of a saved\n"
    "document, without a display. Its last frame is the picture `zolva render` makes.\n"
    "  --window N          the window numbered N (#N in its caption); default: the window\n"
    "                      that was active when the document was saved\n"
    "  --size WxH          the film's size, 1x1 to 65535x65535 pixels (even for a video)\n"
    "  --seconds S         the film's length (default 10)\n"
    "  --fps F             frames a second, 1 to 240 (default 30)\n"
    "  --samples K         smoothing: K x K samples per pixel, K = 1 to 4 (default 1)\n"
    "  --frames FIRST:LAST only these frames (0-based, inclusive), into a folder\n"
    "  -o OUT              OUT.mp4 or OUT.mkv: an H.264 video; DIR/: PNG frames 000000.png,\n"
    "                      000001.png, ... in that folder, where frames already made are kept\n"
    "  --                  what follows is a document's name, even when it starts with '-'\n";

// Plain decimals only ("12", "2.5"): no signs, exponents or names of infinities.
std::optional<double> Seconds(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    int points = 0;
    for (char c : text) {
        if (c == '.') ++points;
        else if (c < '0' || c > '9') return std::nullopt;
    }
    if (points > 1 || text == ".") return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

int Fail(const std::string& text, int status = 1) {
    std::fprintf(stderr, "zolva film: %s\n", text.c_str());
    if (status == 2) std::fprintf(stderr, "Try 'zolva film --help'.\n");
    return status;
}

struct TOptions : TBatchOptions {
    int Samples = 1;
    double Seconds = 10;
    int Fps = 30;
    bool FramesGiven = false;
    int First = 0, Last = -1;
};

std::string Parse(int argc, char** argv, TOptions& o, bool& help) {
    static const std::vector<std::string> takingValue = {
        "--window", "--size", "--seconds", "--fps", "--samples", "--frames", "-o", "--output"};
    std::vector<TBatchArgument> words;
    if (std::string wrong = SplitBatchArguments(argc, argv, takingValue, words); !wrong.empty())
        return wrong;
    for (const TBatchArgument& word : words) {
        const std::string& a = word.Option;
        const std::string& value = word.Value;
        std::string wrong;
        if (ParseBatchOption(word, "1920x1080", o, help, wrong)) {
            if (!wrong.empty()) return wrong;
        } else if (a == "--seconds") {
            const auto s = Seconds(value);
            if (!s || !(*s > 0)) return "--seconds wants a length in seconds, not '" + value + "'";
            o.Seconds = *s;
        } else if (a == "--fps") {
            const auto n = WholeNumber(value);
            if (!n || *n < 1 || *n > 240) return "--fps wants 1 to 240 frames a second, not '" + value + "'";
            o.Fps = *n;
        } else if (a == "--samples") {
            const auto n = WholeNumber(value);
            if (!n || *n < 1 || *n > MaxPictureSamples)
                return "--samples wants 1, 2, 3 or 4, not '" + value + "'";
            o.Samples = *n;
        } else if (a == "--frames") {
            const auto p = NumberPair(value, ':');
            if (!p) return "--frames wants FIRST:LAST, for instance 0:99, not '" + value + "'";
            o.First = p->first;
            o.Last = p->second;
            o.FramesGiven = true;
        } else {
            return "unknown option " + a;
        }
    }
    if (help) return {};
    if (o.File.empty()) return "no document (FILE.mnd) given";
    if (!o.SizeGiven) return "no --size given";
    if (o.Out.empty()) return "no output (-o OUT.mp4 or -o DIR/) given";
    const TFilmOutput kind = FilmOutputOf(o.Out);
    if (kind == TFilmOutput::None)
        return "the output must end in .mp4 or .mkv (a video) or / (a folder of frames), not '" +
               o.Out + "'";
    if (o.FramesGiven && kind != TFilmOutput::Folder)
        return "--frames makes frames into a folder (-o DIR/), not into a video";
    if (kind == TFilmOutput::Video) {
        if (std::string wrong = CheckVideoSize(o.Width, o.Height); !wrong.empty()) return wrong;
    }
    return {};
}

}  // namespace film_command

int RunFilmCommand(int argc, char** argv) {
    using namespace film_command;
    TOptions o;
    bool help = false;
    if (const std::string wrong = Parse(argc, argv, o, help); !wrong.empty()) return Fail(wrong, 2);
    if (help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    const double frames = std::floor(o.Seconds * o.Fps + 0.5);
    if (frames < 2 || frames > MaxFilmFrames)
        return Fail("a film has 2 to " + std::to_string(MaxFilmFrames) + " frames; " +
                        std::to_string(static_cast<long>(frames)) + " asked for",
                    2);
    TPictureSize size{o.Width, o.Height, o.Samples, 0, -1};
    if (const std::string wrong = CheckPictureSize(size); !wrong.empty()) return Fail(wrong, 2);
    const int count = static_cast<int>(frames);
    if (!o.FramesGiven) o.Last = count - 1;
    if (o.First > o.Last || o.Last >= count)
        return Fail("the frames must lie within 0.." + std::to_string(count - 1) +
                        ", the first not after the last",
                    2);

    // The document and the output before any frame: a wrong name costs nothing.
    std::unique_ptr<TDocument> chosen;
    if (const std::string wrong = ReadChosenWindow(o.File, o.Window, chosen); !wrong.empty()) return Fail(wrong);
    std::string error;
    if (!CheckFilmTarget(o.Out, error)) return Fail(error);
    TFilmPlan plan;
    if (const std::string wrong = PlanFilm(PictureViewOf(*chosen), o.Width, o.Height, count, plan);
        !wrong.empty())
        return Fail(wrong);
    plan.Fps = o.Fps;
    chosen.reset();

    CatchBatchSignals();

    TSharedState shared;
    TFilmControl control;
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const int wanted = o.Last - o.First + 1;
    const auto start = std::chrono::steady_clock::now();
    auto lastShown = start - std::chrono::seconds(1);
    bool shown = false;
    control.OnProgress = [&](int done, int rows) {
        if (!terminal) return;
        const auto now = std::chrono::steady_clock::now();
        if (done < wanted && now - lastShown < std::chrono::milliseconds(200)) return;
        lastShown = now;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Time left from the frames this run made: frames found cost nothing.
        const double made = control.FramesMade.load() + double(rows) / o.Height;
        const double left = made > 0 ? elapsed / made * (wanted - done) : 0;
        std::fprintf(stderr, "\r%d of %d frames  %3d%%  %s elapsed  %s left   ", done, wanted,
                     static_cast<int>(100.0 * done / wanted), ClockText(elapsed).c_str(),
                     made > 0 ? ClockText(left).c_str() : "?:??");
        shown = true;
    };
    SetBatchPicture(&control.Picture);
    const TPictureResult result =
        MakeFilm(plan, o.Samples, o.First, o.Last, shared, o.Out, control, error);
    SetBatchPicture(nullptr);
    if (shown) std::fputc('\n', stderr);
    switch (result) {
    case TPictureResult::Done:
        return 0;
    case TPictureResult::Cancelled:
        return Fail(FilmOutputOf(o.Out) == TFilmOutput::Folder
                        ? "interrupted; the frames made are in " + o.Out + ", the next run goes on"
                        : "interrupted; " + o.Out + " was not written",
                    130);
    case TPictureResult::BadSize:
        return Fail(error, 2);
    default:
        return Fail(error.empty() ? "the film could not be made" : error);
    }
}

#include "core/output/FilmMaker.h"

#include "core/base/AtomicFileWriter.h"
#include "core/output/PngSink.h"
#include "core/output/VideoSink.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

TFilmOutput FilmOutputOf(const std::string& out) {
    if (!out.empty() && out.back() == '/') return TFilmOutput::Folder;
    const auto ends = [&](const char* ending) {
        const size_t n = std::strlen(ending);
        return out.size() > n && strcasecmp(out.c_str() + out.size() - n, ending) == 0;
    };
    if (ends(".mp4") || ends(".mkv")) return TFilmOutput::Video;
    return TFilmOutput::None;
}

bool CheckFilmTarget(const std::string& out, std::string& error) {
    if (FilmOutputOf(out) != TFilmOutput::Folder) {
        // A file that can be opened there, and abandoned: a missing or closed folder is
        // told now, not after the encoder has been set up.
        TAtomicFileWriter probe;
        if (!probe.Open(out, error)) return false;
        probe.Abandon();
        return true;
    }
    struct stat st {};
    std::string folder = out;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (::stat(folder.c_str(), &st) != 0) {
        // Parts of one film started together (GNU parallel) may make it at the same moment.
        const bool made = errno == ENOENT && (::mkdir(out.c_str(), 0777) == 0 || errno == EEXIST);
        if (!made) {
            error = "Cannot make the folder " + out + ": " + std::strerror(errno);
            return false;
        }
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = "Cannot write frames into " + out + ": it is not a folder";
            return false;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        error = "Cannot write frames into " + out + ": it is not a folder";
        return false;
    }
    // A file that can be made there, and is gone again: nothing of it stays.
    TAtomicFileWriter probe;
    if (!probe.Open(out + FilmFrameName(0), error)) return false;
    probe.Abandon();
    return true;
}

TPictureEstimate EstimateFilm(const TPictureCosts& costs, const TPictureSize& size, int frames,
                              TFilmOutput output) {
    TPictureEstimate e = EstimatePicture(costs, size);
    const double n = std::max(frames, 0);
    if (output == TFilmOutput::Video) e.Bytes *= VideoShareOfPng;
    e.Bytes *= n;
    if (e.Seconds >= 0) e.Seconds *= n;
    e.SecondsAtMost *= n;
    return e;
}

namespace {

// A frame that a stopped run, or another machine, has already made.
bool FrameIsThere(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

TPictureResult MakeFilm(const TFilmPlan& plan, int samples, int first, int last,
                        TSharedState& shared, const std::string& out, TFilmControl& control,
                        std::string& error) {
    const TPictureSize size{plan.Width, plan.Height, samples, 0, plan.Height - 1};
    TPictureControl& picture = control.Picture;
    const auto rowProgress = picture.OnRow;
    picture.OnRow = [&](int rows) {
        if (control.OnProgress) control.OnProgress(control.FramesDone.load(), rows);
    };
    TPictureResult result = TPictureResult::Done;
    if (FilmOutputOf(out) == TFilmOutput::Folder) {
        for (int i = first; i <= last && result == TPictureResult::Done; ++i) {
            if (picture.Cancel.load() || shared.Quitting.load()) {
                result = TPictureResult::Cancelled;
                break;
            }
            const std::string path = out + FilmFrameName(i);
            if (!FrameIsThere(path)) {
                picture.RowsDone.store(0);
                result = MakePictureFile(FilmFrameView(plan, i), size, shared, path, picture, error);
                if (result != TPictureResult::Done) break;
                control.FramesMade.fetch_add(1);
            }
            control.FramesDone.fetch_add(1);
            if (control.OnProgress) control.OnProgress(control.FramesDone.load(), 0);
        }
    } else {
        TVideoFile video;
        if (!video.Open(out, plan.Width, plan.Height, std::max(1, plan.Fps), error)) {
            result = TPictureResult::SinkFailed;
        } else {
            for (int i = first; i <= last && result == TPictureResult::Done; ++i) {
                picture.RowsDone.store(0);
                result = RenderPicture(FilmFrameView(plan, i), size, shared, video.Frames(), picture);
                if (result == TPictureResult::SinkFailed) error = video.Frames().Error();
                if (result == TPictureResult::Refused) error = picture.Refusal;
                if (result != TPictureResult::Done) break;
                control.FramesMade.fetch_add(1);
                control.FramesDone.fetch_add(1);
                if (control.OnProgress) control.OnProgress(control.FramesDone.load(), 0);
            }
            if (result == TPictureResult::Done && !video.Commit(error))
                result = TPictureResult::SinkFailed;
        }
        // Anything but a whole video: the temporary file goes with `video`.
    }
    picture.OnRow = rowProgress;
    return result;
}

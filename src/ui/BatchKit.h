#pragma once
// What the commands without a display (zolva render, zolva film) share: their numbers on
// the command line, the chosen window of a document, the clock of their progress line,
// and a stop by Ctrl-C or SIGTERM that reaches the running picture at once.
#include "core/output/Picture.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TDocument;

// "123": a whole number of at most 9 digits, nothing else.
std::optional<int> WholeNumber(const std::string& text);
// "640x480", "0:99": two whole numbers around the separator.
std::optional<std::pair<int, int>> NumberPair(const std::string& text, char separator);
// One word of the command line after the command's name: an option with its value
// ("--size=64x48", "--size 64x48" for the options that take one) or, as `File`, a name
// (anything after "--" is a name, even when it starts with '-').
struct TBatchArgument {
    std::string Option, Value;
    bool File = false;
};
// Empty when the words split; otherwise what is wrong ("--size needs a value").
std::string SplitBatchArguments(int argc, char** argv, const std::vector<std::string>& takingValue,
                                std::vector<TBatchArgument>& out);

// What both commands take.
struct TBatchOptions {
    std::string File, Out;
    int Window = 0;   // 0: the last entry (the active window)
    int Width = 0, Height = 0;
    bool SizeGiven = false;
};
// The document, -h/--help, --window N, --size WxH (`sizeExample` in its message) and
// -o/--output: true when `word` is one of these, with `wrong` set when its value is not.
bool ParseBatchOption(const TBatchArgument& word, const char* sizeExample, TBatchOptions& o,
                      bool& help, std::string& wrong);

// "1:05" or "1:02:03".
std::string ClockText(double seconds);

// Every window of the document, read and checked as Open does; the one numbered `window`
// (0: the last entry, the active window when saved), or what is wrong.
std::string ReadChosenWindow(const std::string& file, int window, std::unique_ptr<TDocument>& chosen);

// A batch job runs at the priority it was given, a write past a file size limit fails with
// a reason instead of ending the program, and Ctrl-C or SIGTERM cancels `running`'s picture
// (the one set when the signal comes). True once a signal came.
void CatchBatchSignals();
void SetBatchPicture(TPictureControl* running);
bool BatchInterrupted();

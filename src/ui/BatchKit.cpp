#include "ui/BatchKit.h"

#include "core/files/DocFile.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::atomic<bool> Interrupted{false};
std::atomic<TPictureControl*> Running{nullptr};

void OnSignal(int) {
    Interrupted.store(true);
    if (TPictureControl* control = Running.load()) control->Cancel.store(true);
}

}  // namespace

std::optional<int> WholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stoi(text);
}

std::optional<std::pair<int, int>> NumberPair(const std::string& text, char separator) {
    const auto at = text.find(separator);
    if (at == std::string::npos) return std::nullopt;
    const auto a = WholeNumber(text.substr(0, at));
    const auto b = WholeNumber(text.substr(at + 1));
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

bool ParseBatchOption(const TBatchArgument& word, const char* sizeExample, TBatchOptions& o,
                      bool& help, std::string& wrong) {
    const std::string& a = word.File ? word.Value : word.Option;
    const std::string& value = word.Value;
    if (word.File) {
        if (!o.File.empty()) wrong = "one document only: '" + a + "' is one too many";
        else o.File = a;
    } else if (a == "-h" || a == "--help") {
        help = true;
    } else if (a == "--window") {
        const auto n = WholeNumber(value);
        if (!n || *n < 1) wrong = "--window wants a window number, not '" + value + "'";
        else o.Window = *n;
    } else if (a == "--size") {
        const auto p = NumberPair(value, 'x');
        if (!p) {
            wrong = std::string("--size wants WIDTHxHEIGHT, for instance ") + sizeExample + ", not '" +
                    value + "'";
        } else {
            o.Width = p->first;
            o.Height = p->second;
            o.SizeGiven = true;
        }
    } else if (a == "-o" || a == "--output") {
        o.Out = value;
    } else {
        return false;
    }
    return true;
}

std::string SplitBatchArguments(int argc, char** argv, const std::vector<std::string>& takingValue,
                                std::vector<TBatchArgument>& out) {
    const std::vector<std::string> args(argv + 2, argv + argc);
    bool namesOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        TBatchArgument a{args[i], {}, false};
        if (namesOnly || a.Option.empty() || a.Option[0] != '-') {
            out.push_back({{}, a.Option, true});
            continue;
        }
        if (a.Option == "--") {
            namesOnly = true;
            continue;
        }
        if (const auto eq = a.Option.find('='); a.Option.rfind("--", 0) == 0 && eq != std::string::npos) {
            a.Value = a.Option.substr(eq + 1);
            a.Option = a.Option.substr(0, eq);
        } else if (std::find(takingValue.begin(), takingValue.end(), a.Option) != takingValue.end()) {
            if (i + 1 >= args.size()) return a.Option + " needs a value";
            a.Value = args[++i];
        }
        out.push_back(a);
    }
    return {};
}

std::string ClockText(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string ReadChosenWindow(const std::string& file, int window, std::unique_ptr<TDocument>& chosen) {
    TFileSource source;
    std::string error;
    if (!source.Open(file, error)) return error;
    std::vector<int> numbers;
    while (!source.AtEnd()) {
        auto doc = std::make_unique<TDocument>();
        std::string reason;
        const TReadStatus status = ReadDocEntry(source, *doc, reason);
        if (status != TReadStatus::Ok) return ReadFailureMessage(file, status, reason).Text;
        numbers.push_back(doc->Rec.WindowNumber);
        if (window == 0 || doc->Rec.WindowNumber == window) chosen = std::move(doc);
    }
    source.Close();
    if (!chosen) {
        std::string list;
        for (int n : numbers) list += (list.empty() ? "" : ", ") + std::to_string(n);
        return numbers.empty() ? file + " holds no window"
                               : file + " has no window " + std::to_string(window) +
                                     " (its windows: " + list + ")";
    }
    return {};
}

void CatchBatchSignals() {
    setenv("ZOLVA_NORMAL_PRIORITY", "1", 0);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

void SetBatchPicture(TPictureControl* running) {
    Running.store(running);
    if (running && Interrupted.load()) running->Cancel.store(true);
}

bool BatchInterrupted() { return Interrupted.load(); }

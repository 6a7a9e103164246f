// Computations seen from outside: aborts, several windows, a painter reading meanwhile.
#include "document/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "RenderFixture.h"

namespace {

const TNormalPriority NormalPriority;

std::vector<std::vector<uint16_t>> DecodeAll(const TDocument& doc, int rows) {
    std::vector<std::vector<uint16_t>> image;
    RowCursor cursor = StartCursor(doc.Chain);
    for (int r = 0; r < rows; ++r) {
        std::vector<uint16_t> values(static_cast<size_t>(doc.Rec.ImageWidth));
        if (!DecodeRowValues(cursor, doc.Rec.ImageWidth, values.data())) break;
        image.push_back(std::move(values));
    }
    return image;
}

TEST(Abort, StopsBeforeTheNextRowAndClosesTheWindow) {
    // The big Depth makes every row that holds points of the set costly, had it gone on.
    auto doc = MainSetView(40, 30, 100000);
    TSharedState shared;
    shared.NewDocument = true;
    shared.Modified = true;
    TRecordingTarget target;
    target.Doc = doc.get();
    target.AbortAtRow = 3;
    ASSERT_TRUE(StartRender(*doc, shared, target));
    JoinRender(*doc);

    auto names = target.Names();
    EXPECT_EQ((std::vector<std::string>{"blank 3", "row 3", "idle", "menus", "close", "end"}),
              std::vector<std::string>(names.end() - 6, names.end()));
    EXPECT_EQ(std::count(names.begin(), names.end(), "row 3"), 1);
    EXPECT_EQ(std::find(names.begin(), names.end(), "blank 4"), names.end());
    EXPECT_EQ(4, doc->CurrentRow.load());
    EXPECT_TRUE(doc->ImageIncomplete.load());
    EXPECT_EQ(4u, DecodeAll(*doc, 31).size());
    EXPECT_TRUE(shared.Modified.load());       // unchanged
    EXPECT_FALSE(shared.NewDocument.load());   // an aborted Main Set ends the new document
    EXPECT_FALSE(shared.Rendering.load());
    EXPECT_TRUE(shared.RenderLock.try_lock());
    shared.RenderLock.unlock();
}

TEST(Abort, QuittingSkipsEveryRowWithoutClosing) {
    auto doc = MainSetView(40, 30);
    TSharedState shared;
    shared.NewDocument = true;
    shared.Quitting = true;
    TRecordingTarget target;
    RenderAndWait(*doc, shared, target);
    EXPECT_EQ((std::vector<std::string>{"caption Main Set", "menus", "busy", "idle", "menus", "end"}),
              target.Names());
    EXPECT_TRUE(doc->ImageIncomplete.load());
    EXPECT_TRUE(shared.NewDocument.load());
    EXPECT_FALSE(shared.Modified.load());
}

TEST(RenderLock, WindowsStartedTogetherComputeOneAfterTheOther) {
    TSharedState shared;
    TSharedLog log;
    std::vector<std::unique_ptr<TDocument>> docs;
    std::vector<std::unique_ptr<TRecordingTarget>> targets;
    for (int i = 0; i < 3; ++i) {
        docs.push_back(MainSetView(60, 45, 2000));
        targets.push_back(std::make_unique<TRecordingTarget>());
        targets.back()->Name = std::to_string(i);
        targets.back()->SharedLog = &log;
        targets.back()->Doc = docs.back().get();
        targets.back()->Shared = &shared;
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(StartRender(*docs[i], shared, *targets[i]));
    for (auto& d : docs) JoinRender(*d);

    // From its caption to its last menu update, one window's events are never interleaved
    // with another's.
    for (int i = 0; i < 3; ++i) {
        const std::string name = std::to_string(i);
        const auto& lines = log.Lines;
        const auto first = std::find(lines.begin(), lines.end(), name + ":caption Main Set");
        ASSERT_NE(first, lines.end());
        auto last = std::find(first, lines.end(), name + ":idle");
        ASSERT_NE(last, lines.end());
        ++last;  // the final menu update
        for (auto it = first; it <= last; ++it) EXPECT_EQ(name + ":", it->substr(0, 2)) << *it;
        EXPECT_TRUE(targets[i]->SawRenderingInRows);
        EXPECT_EQ(46, docs[i]->CurrentRow.load());
    }
}

TEST(Painter, ReadsOnlyCompleteRowsWhileTheWorkerAppends) {
    auto reference = MainSetView(300, 225, 3000);
    TSharedState shared;
    TRecordingTarget quiet;
    RenderAndWait(*reference, shared, quiet);
    const auto expected = DecodeAll(*reference, 226);
    ASSERT_EQ(226u, expected.size());

    auto doc = MainSetView(300, 225, 3000);
    TRecordingTarget target;
    std::atomic<bool> started{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> passes{0};
    std::thread painter([&] {
        while (!started.load()) std::this_thread::yield();
        std::vector<uint16_t> values(300);
        for (;;) {
            const bool last = !doc->WorkerActive.load();
            const int rows = doc->CurrentRow.load(std::memory_order_acquire);
            RowCursor cursor = StartCursor(doc->Chain);
            for (int r = 0; r < rows && r < 226; ++r) {
                if (!DecodeRowValues(cursor, 300, values.data()) || values != expected[r]) {
                    ++mismatches;
                    break;
                }
            }
            ++passes;
            if (last) break;
        }
    });
    ASSERT_TRUE(StartRender(*doc, shared, target));
    started = true;
    JoinRender(*doc);
    painter.join();
    EXPECT_EQ(0, mismatches.load());
    EXPECT_GT(passes.load(), 0);
    EXPECT_EQ(expected, DecodeAll(*doc, 226));
}

}  // namespace

// The progress counters as a display reads them: the words of the first
// line, the bar's share of the bytes, and the name read whole.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "../common/progress.h"

static std::string Line(const ProgressSnapshot &snapshot)
{
    char line[PROGRESS_LINE_CAPACITY];
    FormatProgressLine(&snapshot, line, sizeof line);
    return line;
}

TEST(Progress, LineSaysWhatIsDoneOrWhatTheRunWaitsFor)
{
    struct LineCase {
        unsigned long done, total;
        bool totalKnown;
        int waiting;
        bool cancelled;
        const char *name, *expected;
    };
    static const LineCase cases[] = {
        { 1234, 5020, true, PROGRESS_NOT_WAITING, false, "core.h", "Installing Lumenar: 1,234 of 5,020 files" },
        { 0, 1, true, PROGRESS_NOT_WAITING, false, "", "Installing Lumenar: 0 of 1 file" },
        { 999, 1000, true, PROGRESS_NOT_WAITING, false, "", "Installing Lumenar: 999 of 1,000 files" },
        { 1234567, 12345678, true, PROGRESS_NOT_WAITING, false, "", "Installing Lumenar: 1,234,567 of 12,345,678 files" },
        { 1, 0, false, PROGRESS_NOT_WAITING, false, "", "Installing Lumenar: 1 file" },
        { 12, 0, false, PROGRESS_NOT_WAITING, false, "", "Installing Lumenar: 12 files" },
        { 0, 0, false, PROGRESS_WAITING_FOR_LOCK, false, "", "Waiting for another Lumenar installer in this folder" },
        { 3, 9, true, PROGRESS_WAITING_FOR_HOLDER, false, "core.h", "Waiting for core.h, which another program has open" },
        { 3, 9, true, PROGRESS_WAITING_FOR_HOLDER, true, "core.h", "Cancelling: the install stops at its next safe step" },
    };
    for (const LineCase &c : cases) {
        ProgressSnapshot snapshot = {};
        snapshot.filesDone = c.done;
        snapshot.filesTotal = c.total;
        snapshot.totalKnown = c.totalKnown;
        snapshot.waiting = c.waiting;
        snapshot.cancelled = c.cancelled;
        snprintf(snapshot.name, sizeof snapshot.name, "%s", c.name);
        EXPECT_EQ(Line(snapshot), c.expected);
    }
}

TEST(Progress, CountersGoThroughToTheSnapshot)
{
    ResetProgress();
    EXPECT_FALSE(ProgressTotalWanted());
    WantProgressTotal();
    EXPECT_TRUE(ProgressTotalWanted());
    SetProgressTotal(4, 4ull << 30);
    EXPECT_FALSE(ProgressTotalWanted()) << "a total is counted once";
    // Bytes below a whole KiB add up across files.
    for (int i = 0; i < 3; i++)
        AddProgressDone(1, 512);
    AddProgressDone(1, (1ull << 30) - 1536);
    SetProgressName(std::string(400, 'n').c_str());
    ProgressSnapshot snapshot;
    ReadProgress(&snapshot);
    EXPECT_EQ(snapshot.filesDone, 4u);
    EXPECT_EQ(snapshot.kibDone, 1u << 20);
    EXPECT_EQ(snapshot.kibTotal, 4u << 20);
    EXPECT_EQ(ProgressPermille(&snapshot), 250u);
    EXPECT_EQ(std::string(snapshot.name), std::string(PROGRESS_NAME_CAPACITY - 1, 'n'));
    EXPECT_FALSE(snapshot.cancelled);
    CancelProgress();
    EXPECT_TRUE(ProgressCancelled());
    ResetProgress();
    EXPECT_FALSE(ProgressCancelled());
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "fileops/words/operationerror.h"
#include "selection/joinlist.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// The join list as its rules describe it, kept apart from the program's code:
// a table of paths that grows as files are added, a count, and the rows
// shown, each with the slot it shows (-1: a split's bare name). Slots past
// the count may hold stale paths, which nothing reads.
// Joins and splits see the files through `existing`, the names that are on disk.
struct ReferenceList {
    std::vector<std::string> slots;
    int count = 0;
    std::vector<std::string> rows;
    std::vector<int> rowSlots;

    void Add(const std::string& path)
    {
        if (path.empty())
            return;
        if (count == static_cast<int>(slots.size()))
            slots.push_back(path);
        else
            slots[count] = path;
        rows.push_back(std::to_string(count) + ": " + path);
        rowSlots.push_back(count);
        ++count;
    }

    // A split's row goes alone. A file's row empties the slot it shows,
    // then keeps the listed paths that are not empty, in order, numbered
    // afresh; the slot after them is emptied. No row on show (none
    // selected, or past the rows): nothing.
    void Remove(int row)
    {
        if (row < 0 || row >= static_cast<int>(rows.size()))
            return;
        if (rowSlots[row] < 0) {
            rows.erase(rows.begin() + row);
            rowSlots.erase(rowSlots.begin() + row);
            return;
        }
        slots[rowSlots[row]] = "";
        std::vector<std::string> listed(slots.begin(), slots.begin() + count);
        std::erase(listed, "");
        std::copy(listed.begin(), listed.end(), slots.begin());
        count = static_cast<int>(listed.size());
        if (count < static_cast<int>(slots.size()))
            slots[count] = "";
        rows.clear();
        rowSlots.clear();
        for (std::size_t i = 0; i < listed.size(); ++i) {
            rows.push_back(std::to_string(i) + ": " + listed[i]);
            rowSlots.push_back(static_cast<int>(i));
        }
    }

    // Returns whether the join fails. A listed file that is gone stops it:
    // the slots before stay emptied, that one and the later ones keep their paths.
    bool Join(const std::string& output, std::set<std::string>& existing)
    {
        if (output.empty())
            return true;
        existing.insert(output);  // opening the output makes it
        for (int i = 0; i < count; ++i) {
            if (slots[i] == output || slots[i].empty())
                continue;
            if (!existing.count(slots[i]))
                return true;
            slots[i] = "";
        }
        return false;
    }

    // Returns whether the split fails. It adds the row of the bare name first,
    // unless there is no first file at all. The files are too small for more
    // than piece 0, which a split makes once: a second split of a base name
    // finds it there and fails.
    bool Split(const std::set<std::string>& existing, std::set<std::string>& splitBefore)
    {
        if (count == 0 || slots[0].empty())
            return true;
        const std::string base = slots[0].substr(slots[0].rfind('/') + 1);
        rows.push_back(base);
        rowSlots.push_back(-1);
        return !existing.count(slots[0]) || !splitBefore.insert(base).second;
    }
};

unsigned Seed()
{
    const char* chosen = std::getenv("ZORVAKU_MODEL_SEED");
    return chosen ? static_cast<unsigned>(std::strtoul(chosen, nullptr, 10)) : 20261211u;
}

TEST(JoinListModel, TheProgramsListFollowsItsRulesThroughRandomUse)
{
    const unsigned seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set ZORVAKU_MODEL_SEED to repeat another)");
    std::mt19937 random(seed);
    const auto pick = [&random](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };

    TempDir dir;
    ::mkdir((dir / "pieces").c_str(), 0755);
    InDirectory inPieces(dir / "pieces");  // the splits' pieces land here
    std::vector<std::string> files;
    std::set<std::string> existing, splitBefore;
    for (int i = 0; i < 5; ++i) {
        files.push_back(dir / ("f" + std::to_string(i)));
        WriteFile(files.back(), "x");
        existing.insert(files.back());
    }

    JoinList list;
    ReferenceList model;
    for (int step = 0; step < 4000; ++step) {
        std::string what;
        bool failed = false, expectFailure = false;
        const auto attempt = [&](const std::function<void()>& action) {
            if (FailureOf(action))
                failed = true;
        };
        const int choice = pick(100);
        if (choice < 45) {
            const std::string path = pick(10) == 0 ? std::string() : files[pick(5)];
            what = "add " + path;
            attempt([&] { AddFile(list, path); });
            model.Add(path);
        } else if (choice < 65) {
            const int rows = static_cast<int>(model.rows.size());
            const int row = pick(8) == 0 ? std::vector<int>{-1, rows, rows + 3}[pick(3)] : pick(rows + 2) - 1;
            what = "remove row " + std::to_string(row);
            RemoveSelectedRow(list, row);
            model.Remove(row);
        } else if (choice < 77) {
            const int kind = pick(3);
            const std::string output = kind == 0 ? (model.count > 0 ? model.slots[0] : std::string()) : kind == 1 ? dir / "out" : files[pick(5)];
            what = "join onto " + output;
            attempt([&] { JoinListed(list, output); });
            expectFailure = model.Join(output, existing);
            for (const std::string& file : existing)  // joins onto listed files would grow them without end
                WriteFile(file, "x");
        } else if (choice < 87) {
            what = "split";
            attempt([&] { SplitFirst(list); });
            expectFailure = model.Split(existing, splitBefore);
        } else if (choice < 95) {
            const std::string& file = files[pick(5)];
            if (existing.count(file)) {
                what = "remove file " + file;
                ::unlink(file.c_str());
                existing.erase(file);
            } else {
                what = "make file " + file;
                WriteFile(file, "x");
                existing.insert(file);
            }
        } else {
            what = "add many";
            for (int i = 0; i <= 150; ++i) {
                attempt([&] { AddFile(list, files[0]); });
                model.Add(files[0]);
            }
        }

        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
        ASSERT_EQ(failed, expectFailure);
        ASSERT_EQ(list.FileCount, model.count);
        ASSERT_EQ(list.FileSlots, std::vector<std::string>(model.slots.begin(), model.slots.begin() + model.count));
        ASSERT_EQ(list.Rows, model.rows);
    }
}

}  // namespace
